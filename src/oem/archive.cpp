#include "oem/archive.h"

#include "base/library.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace oem {

bool MemoryArchive::ReadAt(uint64_t offset, void* buf, size_t len) const
{
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
    // that could overflow. With size_ 100 and offset 90, a len of 20 exceeds the 10 bytes left and
    // nothing is copied; offset 100 with len 0 succeeds.
    if (offset > size_ || len > size_ - offset)
        return false;
    // An empty vector may hand in a null buffer, which memcpy must not get even for zero bytes.
    if (len > 0)
        std::memcpy(buf, data_ + offset, len);
    return true;
}

namespace {

// Record signatures and sizes of the zip format.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xffff;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008; // sizes follow the data
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kUnicodePathTag = 0x7075; // a second, UTF-8 name some unpackers prefer
constexpr uint32_t kTypeMask = 0170000;      // unix file type in the external attributes' high half
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kRiskyModes = 04000 | 02000 | 00002; // set-uid, set-gid, written by others
constexpr size_t kShownName = 96;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or
    // more shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Entry {
    std::string name;
    uint64_t localOffset;
    uint32_t compressedSize;
    uint32_t plainSize;
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
    uint32_t mode;       // unix type and permissions, from the external attributes
    uint64_t dataAt = 0; // its data's first byte, after its local header
};

// zlib's functions the unpacking calls, opened with the first archive.
#define ZLIB_FUNCTIONS(F, t) \
    F(t, inflateInit2_) \
    F(t, inflate) \
    F(t, inflateEnd) \
    F(t, crc32)
SYS_LIB_TABLE(ZLIB_API_S, g_zlib, kZlibSymbols, ZLIB_FUNCTIONS);
#undef ZLIB_FUNCTIONS
sys::Library g_libz(SYS_LIB_LIBZ, kZlibSymbols);
SYS_LIB_NOTE(kZlibNote, SYS_LIB_LIBZ, "customisation", "unpacking the customisation archive of a package");

int Refuse(ArchiveReason* reason, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Gives -1 in every case, so a caller can return the call itself; the format attribute lets the
// compiler check the arguments against the text.
int Refuse(ArchiveReason* reason, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    UPDATE_FormatTextV(reason->data(), ArchiveReason::kCapacity, fmt, ap);
    va_end(ap);
    return -1;
}

// The name as it may appear in a message: cut, unprintable bytes as '?'.
FixedText<kShownName + 4> Shown(const std::string& name)
{
    FixedText<kShownName + 4> text;
    text.Clear();
    size_t n = 0;
    for (; n < name.size() && n < kShownName; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        text.sz[n] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    // A name of exactly 96 bytes is shown whole; only a longer one gets the dots.
    if (n < name.size())
        UPDATE_AppendText(text.sz, sizeof(text.sz), "...");
    return text;
}

bool IsSeparator(char c) { return c == '/'; }

// The components of an entry's name, without empty and "." ones.
std::vector<std::string_view> NameParts(const std::string& name)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i]))
            continue;
        const std::string_view part(name.data() + start, i - start);
        start = i + 1;
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return parts;
}

// Where an entry of this name lands, relative to the directory unpacked into.
const char* NameFault(const std::string& name, const char* top)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return "has an empty name or one with a zero byte";
    // One unpacker reads it as a separator, another as part of the name.
    if (name.find('\\') != std::string::npos)
        return "has a backslash in its name";
    if (IsSeparator(name[0]))
        return "has an absolute path";
    const std::vector<std::string_view> parts = NameParts(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return "has a \"..\" component";
    if (parts.size() > UPDATE_ARCHIVE_MAX_DEPTH + 1)
        return "is nested deeper than the folders an archive may hold";
    // The folder itself may be listed, as a directory.
    if (parts.empty() || parts.front() != top || (parts.size() == 1 && !IsSeparator(name.back())))
        return "lies outside the archive's top folder";
    return nullptr;
}

// The names carried in an extra field block (the Unicode path field); the
// first faulty one, if any.
const char* ExtraFault(const uint8_t* extra, size_t len, const char* top, std::string* shownName)
{
    size_t pos = 0;
    while (pos + 4 <= len) {
        const uint16_t tag = Le16(extra + pos);
        const uint16_t size = Le16(extra + pos + 2);
        if (pos + 4 + size > len)
            break;
        // version (1 byte) and the checksum of the plain name (4 bytes), then the name
        if (tag == kUnicodePathTag && size >= 5) {
            // The name starts 9 bytes in: 4 of tag and size, then the 5 before it. A field of size
            // 12 holds a 7-byte name; size 5 yields an empty one, which NameFault rejects.
            const std::string name(reinterpret_cast<const char*>(extra + pos + 9), size - 5);
            if (const char* fault = NameFault(name, top)) {
                *shownName = name;
                return fault;
            }
        }
        pos += 4 + size;
    }
    return nullptr;
}

// Called for the central and the local copy of an entry, since each carries its own extra block
// and the two can differ.
int CheckNames(const std::string& name, const uint8_t* extra, size_t extraLen, const char* top, ArchiveReason* reason)
{
    if (const char* fault = NameFault(name, top))
        return Refuse(reason, "entry '%s' %s", Shown(name).c_str(), fault);
    std::string other;
    if (const char* fault = ExtraFault(extra, extraLen, top, &other))
        return Refuse(reason, "entry '%s' carries the name '%s', which %s", Shown(name).c_str(), Shown(other).c_str(),
                      fault);
    return 0;
}

// The end record: the one whose comment reaches exactly to the end of the file.
int FindEnd(const ArchiveBytes& archive, uint64_t* pEndAt, std::vector<uint8_t>* pRecord, ArchiveReason* reason)
{
    const uint64_t size = archive.Size();
    if (size < kEndSize)
        return Refuse(reason, "not a zip archive (%" PRIu64 " bytes)", size);
    // The comment length is a 16-bit field, so the record starts within the last 22 + 65535 =
    // 65557 bytes; a smaller file is searched whole.
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
    std::vector<uint8_t> buf(tail);
    if (!archive.ReadAt(size - tail, buf.data(), tail))
        return Refuse(reason, "cannot read the archive");
    size_t found = 0;
    size_t at = 0;
    for (size_t i = 0; i + kEndSize <= tail; ++i) {
        // In a 30-byte tail, a record at 0 with a comment length of 8 matches, as 0 + 22 + 8 = 30.
        // The loop bound keeps the length field inside the buffer.
        if (Le32(&buf[i]) == kEndSig && i + kEndSize + Le16(&buf[i + 20]) == tail) {
            at = i;
            ++found;
        }
    }
    if (found == 0)
        return Refuse(reason, "not a zip archive (no end of central directory record)");
    // A comment can itself contain a fitting record, and readers that search from different ends
    // would then pick different directories.
    if (found > 1)
        return Refuse(reason, "the archive has more than one end of central directory record");
    *pEndAt = size - tail + at;
    pRecord->assign(buf.begin() + static_cast<std::ptrdiff_t>(at), buf.begin() + static_cast<std::ptrdiff_t>(at + kEndSize));
    return 0;
}

int ReadCentral(const ArchiveBytes& archive, const char* top, std::vector<Entry>* pEntries, uint64_t* pCentralAt,
                uint64_t* pExpanded, ArchiveReason* reason)
{
    uint64_t endAt = 0;
    std::vector<uint8_t> end;
    if (FindEnd(archive, &endAt, &end, reason) != 0)
        return -1;
    const uint16_t disk = Le16(&end[4]);
    const uint16_t centralDisk = Le16(&end[6]);
    const uint16_t entriesHere = Le16(&end[8]);
    const uint16_t entries = Le16(&end[10]);
    const uint32_t centralSize = Le32(&end[12]);
    const uint32_t centralAt = Le32(&end[16]);
    if (disk != 0 || centralDisk != 0 || entriesHere != entries)
        return Refuse(reason, "split archives are not supported");
    uint8_t locator[4] = {};
    if (entries == 0xffff || centralSize == 0xffffffff || centralAt == 0xffffffff ||
        (endAt >= kZip64LocatorSize && archive.ReadAt(endAt - kZip64LocatorSize, locator, sizeof(locator)) &&
         Le32(locator) == kZip64LocatorSig))
        return Refuse(reason, "zip64 archives are not supported");
    if (static_cast<uint64_t>(centralAt) + centralSize != endAt)
        return Refuse(reason, "the central directory does not end where its end record begins");

    std::vector<uint8_t> dir(centralSize);
    if (!archive.ReadAt(centralAt, dir.data(), dir.size()))
        return Refuse(reason, "cannot read the central directory");
    size_t pos = 0;
    for (unsigned n = 0; n < entries; ++n) {
        if (pos + kCentralSize > dir.size() || Le32(&dir[pos]) != kCentralSig)
            return Refuse(reason, "central directory entry %u is damaged", n);
        const uint8_t* h = &dir[pos];
        const size_t nameLen = Le16(h + 28);
        const size_t extraLen = Le16(h + 30);
        const size_t commentLen = Le16(h + 32);
        if (pos + kCentralSize + nameLen + extraLen + commentLen > dir.size())
            return Refuse(reason, "central directory entry %u is damaged", n);
        Entry entry{std::string(reinterpret_cast<const char*>(h + kCentralSize), nameLen),
                    Le32(h + 42),
                    Le32(h + 20),
                    Le32(h + 24),
                    Le32(h + 16),
                    Le16(h + 10),
                    Le16(h + 8),
                    Le32(h + 38) >> 16};
        if (CheckNames(entry.name, h + kCentralSize + nameLen, extraLen, top, reason) != 0)
            return -1;
        if ((entry.mode & kTypeMask) == kTypeLink)
            return Refuse(reason, "entry '%s' is a symbolic link", Shown(entry.name).c_str());
        // Unpacked as root, such a mode would give others the file.
        if ((entry.mode & kRiskyModes) != 0)
            return Refuse(reason, "entry '%s' has the mode %04o (set-uid, set-gid or world-writable)",
                          Shown(entry.name).c_str(), static_cast<unsigned>(entry.mode & 07777));
        *pExpanded += entry.plainSize;
        if (Le16(h + 34) != 0)
            return Refuse(reason, "split archives are not supported");
        if (entry.compressedSize == 0xffffffff || entry.plainSize == 0xffffffff || entry.localOffset == 0xffffffff)
            return Refuse(reason, "zip64 archives are not supported");
        if ((entry.flags & kFlagEncrypted) != 0)
            return Refuse(reason, "entry '%s' is encrypted", Shown(entry.name).c_str());
        if (entry.method != kMethodStored && entry.method != kMethodDeflated)
            return Refuse(reason, "entry '%s' is compressed with method %u, which is not supported",
                          Shown(entry.name).c_str(), static_cast<unsigned>(entry.method));
        if (entry.method == kMethodStored && entry.compressedSize != entry.plainSize)
            return Refuse(reason, "entry '%s' is stored, but its headers give two sizes", Shown(entry.name).c_str());
        if (entry.name.back() == '/' && entry.plainSize != 0)
            return Refuse(reason, "entry '%s' is a folder with data", Shown(entry.name).c_str());
        pEntries->push_back(std::move(entry));
        pos += kCentralSize + nameLen + extraLen + commentLen;
    }
    if (pos != dir.size())
        return Refuse(reason, "the central directory holds more than its %u entries", static_cast<unsigned>(entries));
    *pCentralAt = centralAt;
    return 0;
}

// The data descriptor between dataEnd and next: with or without its
// signature, 32- or 64-bit sizes. Its length (0 when none fits) and what it
// says.
struct DESCRIPTOR_S {
    uint64_t length = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t plainSize = 0;
};

DESCRIPTOR_S ReadDescriptor(const ArchiveBytes& archive, uint64_t dataEnd, uint64_t next)
{
    DESCRIPTOR_S d;
    uint8_t sig[4] = {};
    const uint64_t withSig = archive.ReadAt(dataEnd, sig, sizeof(sig)) && Le32(sig) == kDescriptorSig ? 4 : 0;
    for (const uint64_t sizes : {12u, 20u}) {
        uint8_t b[20] = {};
        if (dataEnd + withSig + sizes != next || !archive.ReadAt(dataEnd + withSig, b, static_cast<size_t>(sizes)))
            continue;
        const bool wide = sizes == 20;
        d.length = withSig + sizes;
        d.crc = Le32(b);
        d.compressedSize = wide ? Le32(b + 4) | uint64_t{Le32(b + 8)} << 32 : Le32(b + 4);
        d.plainSize = wide ? Le32(b + 12) | uint64_t{Le32(b + 16)} << 32 : Le32(b + 8);
        return d;
    }
    return d;
}

// An unpacker may walk the local headers from the start of the file instead of
// reading the central directory: they must be the same entries, back to back,
// with the same method, checksum and sizes, so that no entry is seen by one
// reader and not by the other, or read as other bytes.
int CheckLocal(const ArchiveBytes& archive, std::vector<Entry>* pEntries, uint64_t centralAt, const char* top,
               ArchiveReason* reason)
{
    std::vector<Entry>& entries = *pEntries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    uint64_t expected = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (entry.localOffset != expected)
            return Refuse(reason, "entry '%s' does not follow the one before it (at %" PRIu64 ", expected %" PRIu64 ")",
                          Shown(entry.name).c_str(), entry.localOffset, expected);
        uint8_t h[kLocalSize];
        if (!archive.ReadAt(entry.localOffset, h, sizeof(h)) || Le32(h) != kLocalSig)
            return Refuse(reason, "the local header of entry '%s' is damaged", Shown(entry.name).c_str());
        const uint16_t flags = Le16(h + 6);
        const size_t nameLen = Le16(h + 26);
        const size_t extraLen = Le16(h + 28);
        std::vector<uint8_t> rest(nameLen + extraLen);
        if (!archive.ReadAt(entry.localOffset + kLocalSize, rest.data(), rest.size()))
            return Refuse(reason, "the local header of entry '%s' is damaged", Shown(entry.name).c_str());
        if (nameLen != entry.name.size() || std::memcmp(rest.data(), entry.name.data(), nameLen) != 0)
            return Refuse(reason, "entry '%s' has another name in its local header", Shown(entry.name).c_str());
        if (CheckNames(entry.name, rest.data() + nameLen, extraLen, top, reason) != 0)
            return -1;
        const bool descriptor = (flags & kFlagDescriptor) != 0;
        if ((flags & (kFlagEncrypted | kFlagDescriptor)) != (entry.flags & (kFlagEncrypted | kFlagDescriptor)) ||
            Le16(h + 8) != entry.method)
            return Refuse(reason, "entry '%s' is packed otherwise in its local header", Shown(entry.name).c_str());
        if (!descriptor && (Le32(h + 18) != entry.compressedSize || Le32(h + 22) != entry.plainSize ||
                            Le32(h + 14) != entry.crc))
            return Refuse(reason, "entry '%s' has another size in its local header", Shown(entry.name).c_str());
        entry.dataAt = entry.localOffset + kLocalSize + nameLen + extraLen;
        const uint64_t dataEnd = entry.dataAt + entry.compressedSize;
        const uint64_t next = i + 1 < entries.size() ? entries[i + 1].localOffset : centralAt;
        if (dataEnd > next)
            return Refuse(reason, "entry '%s' overlaps what follows it", Shown(entry.name).c_str());
        expected = dataEnd;
        if (descriptor) {
            const DESCRIPTOR_S d = ReadDescriptor(archive, dataEnd, next);
            if (d.length == 0)
                return Refuse(reason, "entry '%s' is not followed by its data descriptor", Shown(entry.name).c_str());
            if (d.crc != entry.crc || d.compressedSize != entry.compressedSize || d.plainSize != entry.plainSize)
                return Refuse(reason, "entry '%s' has another size in its data descriptor", Shown(entry.name).c_str());
            expected += d.length;
        }
    }
    if (expected != centralAt)
        return Refuse(reason, "the archive holds data between its last entry and its central directory");
    return 0;
}

// The entries of an archive that CheckArchive accepts, in the archive's order.
int ListArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, std::vector<Entry>* pEntries,
                ArchiveReason* pReason)
{
    pReason->Clear();
    uint64_t centralAt = 0;
    uint64_t expanded = 0;
    if (ReadCentral(archive, pszTop, pEntries, &centralAt, &expanded, pReason) != 0)
        return -1;
    if (expanded > ullMaxExpanded)
        return Refuse(pReason, "it expands to %" PRIu64 " bytes, more than the %" PRIu64 " there is room for", expanded,
                      ullMaxExpanded);
    return CheckLocal(archive, pEntries, centralAt, pszTop, pReason);
}

// The entry's path below the top folder: its components without the top
// one and without "." and empty ones ("" for the top folder itself).
std::string PathBelowTop(const std::string& name)
{
    std::string path;
    const std::vector<std::string_view> parts = NameParts(name);
    for (size_t i = 1; i < parts.size(); ++i) {
        if (!path.empty())
            path += '/';
        path += parts[i];
    }
    return path;
}

// A file's permissions as the archive gives them, without what others could
// write; plain read and write for the owner when it gives none.
unsigned FileMode(uint32_t mode)
{
    const unsigned permissions = mode & 0777 & ~022u;
    return permissions != 0 ? permissions : 0644;
}

struct InflateEnd {
    void operator()(z_stream* zs) const { g_zlib.inflateEnd(zs); }
};

// The data of one entry into the sink's open file, cut off where it would
// pass the size the headers give: 0, or -1 with the reason.
int CopyEntry(const ArchiveBytes& archive, const Entry& entry, ArchiveSink* sink, ArchiveReason* reason)
{
    constexpr size_t kChunk = 32 * 1024;
    std::vector<uint8_t> in(kChunk);
    std::vector<uint8_t> out(kChunk);
    z_stream zs{};
    std::unique_ptr<z_stream, InflateEnd> stream;
    const bool deflated = entry.method == kMethodDeflated;
    if (deflated) {
        if (g_zlib.inflateInit2_(&zs, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof(zs))) != Z_OK)
            return Refuse(reason, "cannot inflate entry '%s': no memory", Shown(entry.name).c_str());
        stream.reset(&zs);
    }
    uint64_t at = entry.dataAt;
    uint64_t left = entry.compressedSize;
    uint64_t produced = 0;
    uLong crc = g_zlib.crc32(0L, Z_NULL, 0);
    for (bool ended = false; !ended;) {
        size_t got = 0;
        if (!deflated) {
            got = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            if (!archive.ReadAt(at, out.data(), got))
                return Refuse(reason, "cannot read entry '%s'", Shown(entry.name).c_str());
            at += got;
            left -= got;
            ended = left == 0;
        } else {
            if (zs.avail_in == 0 && left > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
                if (!archive.ReadAt(at, in.data(), n))
                    return Refuse(reason, "cannot read entry '%s'", Shown(entry.name).c_str());
                at += n;
                left -= n;
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int ret = g_zlib.inflate(&zs, Z_NO_FLUSH);
            got = out.size() - zs.avail_out;
            ended = ret == Z_STREAM_END;
            if (!ended && ret != Z_OK && !(ret == Z_BUF_ERROR && (zs.avail_in > 0 || left > 0)))
                return Refuse(reason, "entry '%s' holds damaged compressed data", Shown(entry.name).c_str());
            if (ended && (zs.avail_in > 0 || left > 0))
                return Refuse(reason, "entry '%s' has more compressed data than it inflates from",
                              Shown(entry.name).c_str());
        }
        // Counted as it comes: the headers may understate what the data holds.
        if (got > entry.plainSize - produced)
            return Refuse(reason, "entry '%s' inflates to more than the %" PRIu32 " bytes its headers give",
                          Shown(entry.name).c_str(), entry.plainSize);
        produced += got;
        crc = g_zlib.crc32(crc, out.data(), static_cast<uInt>(got));
        if (got > 0 && !sink->WriteFile(out.data(), got))
            return Refuse(reason, "cannot write entry '%s': %s", Shown(entry.name).c_str(), std::strerror(errno));
    }
    if (produced != entry.plainSize)
        return Refuse(reason, "entry '%s' inflates to %" PRIu64 " bytes, not the %" PRIu32 " its headers give",
                      Shown(entry.name).c_str(), produced, entry.plainSize);
    if (static_cast<uint32_t>(crc) != entry.crc)
        return Refuse(reason, "entry '%s' fails its checksum", Shown(entry.name).c_str());
    return 0;
}

} // namespace

int CheckArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveReason* pReason)
{
    std::vector<Entry> entries;
    return ListArchive(archive, pszTop, ullMaxExpanded, &entries, pReason);
}

int UnpackArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveSink* pSink,
                  ArchiveReason* pReason, bool* pbWritten)
{
    *pbWritten = false;
    std::vector<Entry> entries;
    if (ListArchive(archive, pszTop, ullMaxExpanded, &entries, pReason) != 0)
        return -1;
    if (!entries.empty() && !UPDATE_LoadLibrary(&g_libz, "the customisation archive"))
        return Refuse(pReason, "%s cannot be loaded to unpack it", SYS_LIB_LIBZ);
    for (const Entry& entry : entries) {
        const std::string path = PathBelowTop(entry.name);
        if (entry.name.back() == '/') {
            *pbWritten = *pbWritten || !path.empty();
            if (!path.empty() && !pSink->MakeDir(path.c_str()))
                return Refuse(pReason, "cannot make the folder of entry '%s': %s", Shown(entry.name).c_str(),
                              std::strerror(errno));
            continue;
        }
        *pbWritten = true;
        if (!pSink->BeginFile(path.c_str(), FileMode(entry.mode)))
            return Refuse(pReason, "cannot make the file of entry '%s': %s", Shown(entry.name).c_str(),
                          std::strerror(errno));
        const int ret = CopyEntry(archive, entry, pSink, pReason);
        if (!pSink->EndFile() && ret == 0)
            return Refuse(pReason, "cannot write entry '%s': %s", Shown(entry.name).c_str(), std::strerror(errno));
        if (ret != 0)
            return -1;
    }
    return 0;
}

} // namespace oem
