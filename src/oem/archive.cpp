/*
 * Accepts a zip archive only if its end record, central directory and local headers agree on the
 * same entries and every name stays within one given top folder. CheckArchive runs two passes:
 * ReadCentral finds the end record, walks the central directory and gathers an Entry for each
 * file, then CheckLocal follows those entries through the file from byte 0 up to the directory.
 * The second pass needs the first one's list and directory offset, and the size limit is tested
 * between them. Nothing is decompressed, so sizes are those the headers declare. The first rule
 * broken ends the check, with its reason written by Refuse.
 */
#include "oem/archive.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
// The sizes cover the fixed part of each record only; names, extra fields and comments follow it
// with lengths of their own.
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xffff;
constexpr uint16_t kFlagDescriptor = 0x0008; // sizes follow the data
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

// What CheckLocal needs from the central directory to find an entry and compare it with its local
// header.
struct Entry {
    std::string name;
    uint64_t localOffset;
    uint32_t compressedSize;
};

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

// Where an entry of this name lands, relative to the directory unpacked into.
const char* NameFault(const std::string& name, const char* top)
{
    // Zip names are stored with a length, so one can hold a zero byte, where a reader using C
    // strings would stop and see a shorter path.
    if (name.empty() || name.find('\0') != std::string::npos)
        return "has an empty name or one with a zero byte";
    // One unpacker reads it as a separator, another as part of the name.
    if (name.find('\\') != std::string::npos)
        return "has a backslash in its name";
    if (IsSeparator(name[0]))
        return "has an absolute path";
    size_t parts = 0;
    bool inTop = false;
    size_t start = 0;
    // Runs one step past the last character so that a final part without a separator is examined
    // too.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i]))
            continue;
        const std::string_view part(name.data() + start, i - start);
        start = i + 1;
        // These parts do not move the path and are not counted, so "./top/x" still has "top" as
        // its first part.
        if (part.empty() || part == ".")
            continue;
        // Refused wherever it stands, even in "top/a/../b", which would stay inside the folder.
        if (part == "..")
            return "has a \"..\" component";
        if (parts++ == 0)
            inTop = part == top;
    }
    // The folder itself may be listed, as a directory.
    if (!inTop || (parts == 1 && !IsSeparator(name.back())))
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

// Adds to pExpanded without resetting it, so the caller must start it at zero. The outputs are
// complete only when the result is 0.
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
    // All-ones fields mean that the real value sits in a zip64 record. The locator is looked for
    // as well, because it can be present without them; the endAt test keeps the offset from
    // wrapping.
    if (entries == 0xffff || centralSize == 0xffffffff || centralAt == 0xffffffff ||
        (endAt >= kZip64LocatorSize && archive.ReadAt(endAt - kZip64LocatorSize, locator, sizeof(locator)) &&
         Le32(locator) == kZip64LocatorSig))
        return Refuse(reason, "zip64 archives are not supported");
    // Summed in 64 bits so that it cannot wrap. It also bounds centralSize by the file's own
    // length before the buffer below is allocated.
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
        // The fixed part was checked above, which made these three lengths readable; now the
        // variable parts must fit before the name is taken.
        if (pos + kCentralSize + nameLen + extraLen + commentLen > dir.size())
            return Refuse(reason, "central directory entry %u is damaged", n);
        Entry entry{std::string(reinterpret_cast<const char*>(h + kCentralSize), nameLen), Le32(h + 42), Le32(h + 20)};
        // Added up in 64 bits: at most 65534 entries of under 4 GiB each cannot overflow the
        // total.
        const uint32_t plainSize = Le32(h + 24);
        const uint32_t attributes = Le32(h + 38);
        if (CheckNames(entry.name, h + kCentralSize + nameLen, extraLen, top, reason) != 0)
            return -1;
        const uint32_t mode = attributes >> 16;
        // A mode of 0120777 masks to 0120000, a link. Attributes with a zero high half pass this
        // test and the next.
        if ((mode & kTypeMask) == kTypeLink)
            return Refuse(reason, "entry '%s' is a symbolic link", Shown(entry.name).c_str());
        // Unpacked as root, such a mode would give others the file.
        if ((mode & kRiskyModes) != 0)
            return Refuse(reason, "entry '%s' has the mode %04o (set-uid, set-gid or world-writable)",
                          Shown(entry.name).c_str(), static_cast<unsigned>(mode & 07777));
        *pExpanded += plainSize;
        if (Le16(h + 34) != 0)
            return Refuse(reason, "split archives are not supported");
        if (entry.compressedSize == 0xffffffff || plainSize == 0xffffffff || entry.localOffset == 0xffffffff)
            return Refuse(reason, "zip64 archives are not supported");
        pEntries->push_back(std::move(entry));
        pos += kCentralSize + nameLen + extraLen + commentLen;
    }
    // Bytes left over could be further entries to a reader that goes by the directory's size
    // instead of its count.
    if (pos != dir.size())
        return Refuse(reason, "the central directory holds more than its %u entries", static_cast<unsigned>(entries));
    *pCentralAt = centralAt;
    return 0;
}

// The length of the data descriptor between dataEnd and next: with or without
// its signature, 32- or 64-bit sizes. 0 when none fits.
uint64_t DescriptorLength(const ArchiveBytes& archive, uint64_t dataEnd, uint64_t next)
{
    uint8_t sig[4] = {};
    const uint64_t withSig = archive.ReadAt(dataEnd, sig, sizeof(sig)) && Le32(sig) == kDescriptorSig ? 4 : 0;
    // A 4-byte checksum plus two sizes of 4 or 8 bytes gives 12 or 20. With dataEnd 500 and a
    // signature, next must be 516 or 524.
    for (const uint64_t sizes : {12u, 20u})
        if (dataEnd + withSig + sizes == next)
            return withSig + sizes;
    return 0;
}

// An unpacker may walk the local headers from the start of the file instead of
// reading the central directory: they must be the same entries, back to back,
// so that no entry is seen by one reader and not by the other.
int CheckLocal(const ArchiveBytes& archive, std::vector<Entry>* pEntries, uint64_t centralAt, const char* top,
               ArchiveReason* reason)
{
    std::vector<Entry>& entries = *pEntries;
    // The directory may list entries in any order, but the walk below needs each entry's successor
    // in the file. Two entries sharing an offset end up adjacent, and the second fails the offset
    // test.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.localOffset < b.localOffset; });
    uint64_t expected = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // Expected starts at 0, so nothing may precede the first local header.
        if (entry.localOffset != expected)
            return Refuse(reason, "entry '%s' does not follow the one before it (at %" PRIu64 ", expected %" PRIu64 ")",
                          Shown(entry.name).c_str(), entry.localOffset, expected);
        uint8_t h[kLocalSize];
        if (!archive.ReadAt(entry.localOffset, h, sizeof(h)) || Le32(h) != kLocalSig)
            return Refuse(reason, "the local header of entry '%s' is damaged", Shown(entry.name).c_str());
        const uint16_t flags = Le16(h + 6);
        const uint32_t localSize = Le32(h + 18);
        const size_t nameLen = Le16(h + 26);
        const size_t extraLen = Le16(h + 28);
        std::vector<uint8_t> rest(nameLen + extraLen);
        if (!archive.ReadAt(entry.localOffset + kLocalSize, rest.data(), rest.size()))
            return Refuse(reason, "the local header of entry '%s' is damaged", Shown(entry.name).c_str());
        if (nameLen != entry.name.size() || std::memcmp(rest.data(), entry.name.data(), nameLen) != 0)
            return Refuse(reason, "entry '%s' has another name in its local header", Shown(entry.name).c_str());
        if (CheckNames(entry.name, rest.data() + nameLen, extraLen, top, reason) != 0)
            return -1;
        // With the descriptor flag set the size is given after the data, so the central
        // directory's value is used instead.
        if ((flags & kFlagDescriptor) == 0 && localSize != entry.compressedSize)
            return Refuse(reason, "entry '%s' has another size in its local header", Shown(entry.name).c_str());
        // An entry at 0 with a 7-byte name, no extra block and 100 compressed bytes ends at 0 + 30
        // + 7 + 100 = 137, where the next header or its descriptor must begin.
        const uint64_t dataEnd = entry.localOffset + kLocalSize + nameLen + extraLen + entry.compressedSize;
        const uint64_t next = i + 1 < entries.size() ? entries[i + 1].localOffset : centralAt;
        if (dataEnd > next)
            return Refuse(reason, "entry '%s' overlaps what follows it", Shown(entry.name).c_str());
        expected = dataEnd;
        // Without the flag, a gap after the data is caught by the next entry's offset test or, for
        // the last entry, by the test after the loop.
        if ((flags & kFlagDescriptor) != 0) {
            const uint64_t len = DescriptorLength(archive, dataEnd, next);
            if (len == 0)
                return Refuse(reason, "entry '%s' is not followed by its data descriptor", Shown(entry.name).c_str());
            expected += len;
        }
    }
    // With no entries expected is still 0, so an empty archive passes only if its directory offset
    // is 0.
    if (expected != centralAt)
        return Refuse(reason, "the archive holds data between its last entry and its central directory");
    return 0;
}

} // namespace

int CheckArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveReason* pReason)
{
    pReason->Clear();
    std::vector<Entry> entries;
    uint64_t centralAt = 0;
    uint64_t expanded = 0;
    if (ReadCentral(archive, pszTop, &entries, &centralAt, &expanded, pReason) != 0)
        return -1;
    // A total equal to the limit is accepted.
    if (expanded > ullMaxExpanded)
        return Refuse(pReason, "it expands to %" PRIu64 " bytes, more than the %" PRIu64 " there is room for", expanded,
                      ullMaxExpanded);
    return CheckLocal(archive, &entries, centralAt, pszTop, pReason);
}

} // namespace oem
