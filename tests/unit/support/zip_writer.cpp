/*
 * Serialises zip archives into a string, so a test needs no zip program and can state facts that
 * disagree with the data. Each entry is appended to one buffer as local header, name, extra field
 * and data, while its directory record grows in a second buffer; the second follows the first at
 * the end, before the end record. The entry builders only fill in a ZipEntry, and nothing checks
 * it, so contradictory sizes and names reach the archive as given.
 */
#include "support/zip_writer.h"

#include <zlib.h>

namespace update_test {
namespace {

// Zip numbers are little-endian: 0x1234 goes out as 34 12. Bits above the low 16 are dropped, so a
// longer name or count would wrap without notice.
void Put16(std::string* out, uint32_t v)
{
    out->push_back(static_cast<char>(v & 0xff));
    out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void Put32(std::string* out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The field's length counts a version byte, a four-byte CRC and the name, so a 3-byte name states
// 8. The CRC is that of entry.name even when localName differs.
std::string UnicodeExtra(const ZipEntry& entry)
{
    std::string extra;
    if (entry.unicodeName.empty())
        return extra;
    Put16(&extra, 0x7075);
    Put16(&extra, static_cast<uint32_t>(5 + entry.unicodeName.size()));
    extra.push_back(1);
    Put32(&extra, Crc(entry.name));
    extra += entry.unicodeName;
    return extra;
}

// The data as a raw deflate stream, as zip entries of method 8 hold it.
std::string Deflated(const std::string& data)
{
    z_stream zs{};
    // Negative window bits leave out the zlib header and trailer, which a zip entry must not
    // contain.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, the single deflate call with Z_FINISH below can end the
    // stream; the buffer is cut to total_out afterwards.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The high byte, 3, says the entry was made on Unix, which makes readers take the upper half of
// the external attributes as a file mode.
constexpr uint32_t kMadeByUnix = 0x031e;
constexpr uint32_t kNeeded = 20;
constexpr uint32_t kDosDate = 0x21; // 1980-01-01

} // namespace

ZipEntry ZipFile(const std::string& name, const std::string& data)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

ZipEntry ZipDir(const std::string& name)
{
    ZipEntry entry;
    entry.name = name;
    entry.mode = 040755;
    return entry;
}

ZipEntry ZipLink(const std::string& name, const std::string& target)
{
    ZipEntry entry;
    entry.name = name;
    entry.data = target;
    entry.mode = 0120777;
    return entry;
}

std::string MakeZip(const std::vector<ZipEntry>& entries, const std::string& comment)
{
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        // Taken before the header is written, so it also counts the extra bytes placed after
        // earlier entries.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc(e.data);
        // Only the uncompressed size can be misstated; the packed size and the CRC are those of
        // the real data.
        const uint32_t size = e.statedSize >= 0 ? static_cast<uint32_t>(e.statedSize) : static_cast<uint32_t>(e.data.size());
        const std::string packed = e.deflate ? Deflated(e.data) : e.data;
        const uint32_t packedSize = static_cast<uint32_t>(packed.size());
        const uint32_t method = e.deflate ? 8 : 0;
        // Bit 3 tells readers that the local header's CRC and sizes are zero and that the real
        // ones follow the data. The directory record has them in either case.
        const uint32_t flags = e.descriptor ? 0x0008 : 0;
        const std::string extra = UnicodeExtra(e);
        const std::string& localName = e.localName.empty() ? e.name : e.localName;

        Put32(&out, 0x04034b50);
        Put16(&out, kNeeded);
        Put16(&out, flags);
        Put16(&out, method);
        Put16(&out, 0);
        Put16(&out, kDosDate);
        Put32(&out, e.descriptor ? 0 : crc);
        Put32(&out, e.descriptor ? 0 : packedSize);
        Put32(&out, e.descriptor ? 0 : size);
        Put16(&out, static_cast<uint32_t>(localName.size()));
        Put16(&out, static_cast<uint32_t>(extra.size()));
        out += localName;
        out += extra;
        out += packed;
        if (e.descriptor) {
            Put32(&out, 0x08074b50);
            Put32(&out, crc);
            Put32(&out, packedSize);
            Put32(&out, size);
        }
        out += e.after;

        Put32(&central, 0x02014b50);
        Put16(&central, kMadeByUnix);
        Put16(&central, kNeeded);
        Put16(&central, flags);
        Put16(&central, method);
        Put16(&central, 0);
        Put16(&central, kDosDate);
        Put32(&central, crc);
        Put32(&central, packedSize);
        Put32(&central, size);
        Put16(&central, static_cast<uint32_t>(e.name.size()));
        Put16(&central, static_cast<uint32_t>(extra.size()));
        Put16(&central, 0); // comment
        Put16(&central, 0); // disk
        Put16(&central, 0); // internal attributes
        const bool dir = (e.mode & 0170000) == 040000;
        // The mode fills the upper 16 bits and 0x10 is the DOS directory bit: mode 040755 gives
        // 0x41ed0010.
        Put32(&central, e.mode << 16 | (dir ? 0x10 : 0));
        Put32(&central, offset);
        central += e.name;
        central += extra;
    }
    const uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    Put32(&out, 0x06054b50);
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put32(&out, static_cast<uint32_t>(central.size()));
    Put32(&out, centralAt);
    Put16(&out, static_cast<uint32_t>(comment.size()));
    out += comment;
    return out;
}

} // namespace update_test
