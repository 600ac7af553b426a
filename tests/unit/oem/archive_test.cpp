#include "oem/archive.h"

#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace update_test;

// The default room is the largest uint64_t, so a test that passes none is not limited by the
// expanded size.
int Check(const std::string& bytes, std::string* reason = nullptr, uint64_t room = UINT64_MAX)
{
    const oem::MemoryArchive archive(bytes.data(), bytes.size());
    oem::ArchiveReason why;
    const int ret = oem::CheckArchive(archive, "oem", room, &why);
    if (reason != nullptr)
        *reason = why.c_str();
    return ret;
}

ZipEntry WithDescriptor(ZipEntry entry)
{
    entry.descriptor = true;
    return entry;
}

// What a package's custom archive holds.
std::vector<ZipEntry> Branding()
{
    // Later tests rely on this content: the room limit on the 24 bytes of file data, the patched
    // local header on the directory entry coming first.
    return {ZipDir("oem/"), ZipFile("oem/manuinfo.txt", "VENDOR:X\n"), ZipFile("oem/cfginfo.txt", "@@\r\n$$\r\n"),
            ZipFile("oem/bootlogo_non.gz", "LOGO"), ZipFile("oem/res.zip", "RES")};
}

TEST(ArchiveListing, EntriesInsideTheTopFolderPass)
{
    const std::vector<std::vector<ZipEntry>> archives = {
        Branding(),
        {},                                                           // nothing to unpack
        {ZipFile("./oem/a", "1"), ZipFile("oem//b", "2"), ZipFile("oem/./c", "3")},
        {ZipDir("oem/sub/"), ZipFile("oem/sub/deep/file", "x")},      // folders made on the way
        {WithDescriptor(ZipFile("oem/a", "streamed")), ZipFile("oem/b", "after it")},
        {ZipFile("oem/..hidden", "a name that only starts with dots")},
    };
    for (const auto& entries : archives) {
        std::string reason;
        EXPECT_EQ(Check(MakeZip(entries), &reason), 0) << reason;
    }
    // The comment follows the end record, so that record is no longer the last 22 bytes and has to
    // be searched for.
    EXPECT_EQ(Check(MakeZip(Branding(), "an archive comment")), 0);
}

TEST(ArchiveListing, AnyEntryLandingOutsideRefusesTheWholeArchive)
{
    // The listed name is inside the folder, the second one is not. A reader that prefers the
    // Unicode name would write elsewhere, so both have to pass.
    ZipEntry renamed = ZipFile("oem/x", "data");
    renamed.unicodeName = "../busybox";
    // The name with a zero byte is given its length, 14, because a plain C string would end at
    // "oem/a" and be accepted. Control characters in a name come back as '?' in the reason.
    const struct {
        ZipEntry bad;
        const char* reason;
    } cases[] = {
        {ZipFile("/tmp/busybox", "x"), "entry '/tmp/busybox' has an absolute path"},
        {ZipFile("oem/../busybox", "x"), "entry 'oem/../busybox' has a \"..\" component"},
        {ZipFile("../busybox", "x"), "has a \"..\" component"},
        {ZipFile("oem/a/../../busybox", "x"), "has a \"..\" component"},
        // busybox unzip makes "/tmp/oem\\busybox" of the first one
        {ZipFile("oem\\busybox", "x"), "entry 'oem\\busybox' has a backslash in its name"},
        {ZipFile("oem\\..\\..\\busybox", "x"), "has a backslash in its name"},
        {ZipFile("\\tmp\\busybox", "x"), "has a backslash in its name"},
        {ZipFile("busybox", "x"), "entry 'busybox' lies outside the archive's top folder"},
        {ZipFile("oemx/file", "x"), "lies outside"},
        {ZipFile("./", "x"), "lies outside"},
        {ZipFile("oem", "a file where the folder goes"), "entry 'oem' lies outside"},
        {ZipFile(std::string("oem/a\0/../../b", 14), "x"), "a zero byte"},
        {ZipFile("oem/../\n\x1b[2J", "x"), "entry 'oem/../??[2J' has"},
        {ZipLink("oem/link", "/tmp"), "entry 'oem/link' is a symbolic link"},
        {ZipLink("oem/rel", "../.."), "is a symbolic link"},
        {[] {
             ZipEntry e = ZipFile("oem/run", "x");
             // 0100000 marks a regular file, 04000 is set-uid and 0755 the permissions; the reason
             // leaves out the file type and prints 4755.
             e.mode = 0104755;
             return e;
         }(),
         "entry 'oem/run' has the mode 4755 (set-uid, set-gid or world-writable)"},
        {[] {
             ZipEntry e = ZipFile("oem/group", "x");
             e.mode = 0102755;
             return e;
         }(),
         "has the mode 2755"},
        {[] {
             ZipEntry e = ZipDir("oem/open/");
             e.mode = 040777;
             return e;
         }(),
         "entry 'oem/open/' has the mode 0777"},
        {renamed, "entry 'oem/x' carries the name '../busybox', which has a \"..\" component"},
    };
    for (const auto& c : cases) {
        // the faulty entry among good ones, first and last
        for (const bool first : {true, false}) {
            std::vector<ZipEntry> entries = Branding();
            entries.insert(first ? entries.begin() : entries.end(), c.bad);
            std::string reason;
            EXPECT_EQ(Check(MakeZip(entries), &reason), -1) << c.reason;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

// What the listing says the entries expand to must fit the room there is:
// a small archive that expands to much more than it holds is refused before
// anything is unpacked.
TEST(ArchiveListing, ExpandedSizeIsBoundedByTheRoom)
{
    const std::string zip = MakeZip(Branding()); // 9 + 8 + 4 + 3 bytes of data
    std::string reason;
    // The limit is inclusive: 24 bytes fit into a room of 24, and one byte less refuses the
    // archive.
    EXPECT_EQ(Check(zip, &reason, 24), 0) << reason;
    EXPECT_EQ(Check(zip, &reason, 23), -1);
    EXPECT_NE(reason.find("it expands to 24 bytes, more than the 23 there is room for"), std::string::npos) << reason;
}

// Archives whose central directory and local headers could be read as two
// different listings, and broken ones: refused whatever their names.
TEST(ArchiveListing, ArchivesThatReadersCouldSeeDifferentlyAreRefused)
{
    const std::string good = MakeZip(Branding());
    ZipEntry renamed = ZipFile("oem/x", "data");
    renamed.localName = "../bsybox";
    // a whole local entry hidden between two listed ones
    ZipEntry hiding = ZipFile("oem/a", "data");
    // A local entry is a 30-byte fixed header, the name (10 bytes here) and the data (4 bytes).
    // Cutting after 44 keeps these and drops the central directory and the end record.
    hiding.after = MakeZip({ZipFile("../busybox", "evil")}).substr(0, 30 + 10 + 4);
    const std::string streamed = MakeZip({WithDescriptor(ZipFile("oem/a", "data"))});

    std::string zip64 = good;
    // Without a comment the end record is the last 22 bytes, with the total entry count 12 bytes
    // from the end and this disk's count 14. Both get 0xffff, the value that points readers to
    // zip64 records.
    zip64[zip64.size() - 12] = '\xff'; // entry count 0xffff in the end record
    zip64[zip64.size() - 11] = '\xff';
    zip64[zip64.size() - 14] = '\xff';
    zip64[zip64.size() - 13] = '\xff';
    std::string resized = good;
    // Offset 18 is the low byte of the compressed size. The central directory keeps its own value,
    // so the two disagree.
    resized[18] = 9; // the size in the first local header, of the directory entry "oem/"
    std::string withoutItsDescriptor = streamed;
    // The name "oem/a" takes 5 bytes and "data" 4, so the descriptor starts at offset 39.
    withoutItsDescriptor.replace(30 + 5 + 4, 4, "XXXX"); // no descriptor signature: 12 or 20 bytes would follow

    // Four bytes in front shift the content while the stored offsets stay as they were. An archive
    // without entries is just an end record, so using it as the comment yields a second one.
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"local name differs", MakeZip({renamed}), "entry 'oem/x' has another name in its local header"},
        {"local size differs", resized, "has another size in its local header"},
        {"hidden local entry", MakeZip({hiding, ZipFile("oem/b", "x")}), "entry 'oem/b' does not follow"},
        {"trailing hidden entry", MakeZip({hiding}), "data between its last entry and its central directory"},
        {"bytes before the first entry", "PK\x03\x04" + good, "central directory does not end where"},
        {"descriptor missing", withoutItsDescriptor, "entry 'oem/a' is not followed by its data descriptor"},
        {"not an archive", "CUSTOM-ZIP", "not a zip archive (10 bytes)"},
        {"end record cut off", good.substr(0, good.size() - 1), "no end of central directory record"},
        {"no data at all", "", "not a zip archive (0 bytes)"},
        {"zip64", zip64, "zip64 archives are not supported"},
        {"a second end record in the comment", MakeZip(Branding(), MakeZip({})), "more than one end"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(Check(c.bytes, &reason), -1) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

// What an archive unpacks to, in memory.
class MemorySink final : public oem::ArchiveSink {
public:
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> files; // in the order made
    std::vector<unsigned> modes;
    size_t written = 0;

    bool MakeDir(const char* pszPath) override
    {
        dirs.emplace_back(pszPath);
        return true;
    }
    bool BeginFile(const char* pszPath, unsigned uMode) override
    {
        files.emplace_back(pszPath, "");
        modes.push_back(uMode);
        return true;
    }
    bool WriteFile(const void* pData, size_t ulLength) override
    {
        files.back().second.append(static_cast<const char*>(pData), ulLength);
        written += ulLength;
        return true;
    }
    bool EndFile() override { return true; }
};

int Unpack(const std::string& bytes, MemorySink* sink, std::string* reason = nullptr, uint64_t room = UINT64_MAX,
           bool* written = nullptr)
{
    const oem::MemoryArchive archive(bytes.data(), bytes.size());
    oem::ArchiveReason why;
    bool wrote = false;
    const int ret = oem::UnpackArchive(archive, "oem", room, sink, &why, &wrote);
    if (reason != nullptr)
        *reason = why.c_str();
    if (written != nullptr)
        *written = wrote;
    return ret;
}

ZipEntry Deflated(ZipEntry entry)
{
    entry.deflate = true;
    return entry;
}

TEST(ArchiveUnpacking, EveryEntryLandsBelowTheTopFolderAsItWasPacked)
{
    const std::string text = "a line that deflate makes shorter, a line that deflate makes shorter\n";
    ZipEntry script = ZipFile("oem/bin/run.sh", "#!/bin/sh\n");
    script.mode = 0100775;
    const std::string zip = MakeZip({ZipDir("oem/"), ZipFile("oem/manuinfo.txt", "VENDOR:X\n"),
                                     Deflated(ZipFile("oem/res/deep/res.txt", text)),
                                     WithDescriptor(Deflated(ZipFile("./oem//streamed", std::string(70000, 's')))),
                                     ZipDir("oem/empty/"), ZipFile("oem/nothing", ""), script});
    MemorySink sink;
    std::string reason;
    ASSERT_EQ(Unpack(zip, &sink, &reason), 0) << reason;
    EXPECT_EQ(sink.dirs, std::vector<std::string>{"empty"});
    const std::vector<std::pair<std::string, std::string>> files = {{"manuinfo.txt", "VENDOR:X\n"},
                                                                    {"res/deep/res.txt", text},
                                                                    {"streamed", std::string(70000, 's')},
                                                                    {"nothing", ""},
                                                                    {"bin/run.sh", "#!/bin/sh\n"}};
    EXPECT_EQ(sink.files, files);
    // what others could write is not kept
    EXPECT_EQ(sink.modes, (std::vector<unsigned>{0644, 0644, 0644, 0644, 0755}));
}

// Headers that understate what an entry inflates to cannot make it take more
// room than they give: it is cut off at their size as it is unpacked and the
// archive refused. Every other lie about an entry's data is refused too.
TEST(ArchiveUnpacking, AnEntryIsCutOffAtTheSizeItsHeadersGive)
{
    const std::string zeros(2 << 20, '\0'); // deflates to about 2 KiB
    ZipEntry bomb = Deflated(ZipFile("oem/bomb", zeros));
    bomb.statedSize = 1000;
    ZipEntry streamedBomb = WithDescriptor(bomb);
    ZipEntry overstated = Deflated(ZipFile("oem/short", std::string(100, 'x')));
    overstated.statedSize = 300;
    ZipEntry storedLie = ZipFile("oem/stored", std::string(100, 'x'));
    storedLie.statedSize = 50;
    std::string badCrc = MakeZip({Deflated(ZipFile("oem/a", "checked data"))});
    for (const size_t at : {size_t{14}, badCrc.size() - 22 - 46 - 5 + 16}) // the crc in both headers
        badCrc[at] = static_cast<char>(badCrc[at] ^ 1);
    std::string damaged = MakeZip({Deflated(ZipFile("oem/a", std::string(5000, 'q')))});
    damaged[30 + 5] = '\xff'; // the first byte of the deflate stream: an invalid block type

    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
        size_t atMost; // bytes the sink may have been given
    } cases[] = {
        {"understated", MakeZip({ZipFile("oem/first", "kept"), bomb}),
         "entry 'oem/bomb' inflates to more than the 1000 bytes its headers give", 4 + 1000},
        {"understated in its descriptor", MakeZip({streamedBomb}), "inflates to more than the 1000 bytes", 1000},
        {"overstated", MakeZip({overstated}), "entry 'oem/short' inflates to 100 bytes, not the 300 its headers give",
         100},
        {"stored with two sizes", MakeZip({storedLie}), "entry 'oem/stored' is stored, but its headers give two sizes",
         0},
        {"wrong checksum", badCrc, "entry 'oem/a' fails its checksum", 12},
        {"damaged data", damaged, "entry 'oem/a' holds damaged compressed data", 5000},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        std::string reason;
        EXPECT_EQ(Unpack(c.bytes, &sink, &reason), -1) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        EXPECT_LE(sink.written, c.atMost) << c.what;
    }
}

// The room is weighed against what the headers give before anything is
// unpacked; a refusal tells whether the sink had been given anything.
TEST(ArchiveUnpacking, TheRoomAndTheRefusalsThatWriteNothing)
{
    const std::string zip = MakeZip({ZipFile("oem/a", "12345"), Deflated(ZipFile("oem/b", "678"))});
    MemorySink fits;
    EXPECT_EQ(Unpack(zip, &fits, nullptr, 8), 0);
    MemorySink tight;
    std::string reason;
    bool written = true;
    EXPECT_EQ(Unpack(zip, &tight, &reason, 7, &written), -1);
    EXPECT_NE(reason.find("it expands to 8 bytes, more than the 7 there is room for"), std::string::npos) << reason;
    EXPECT_FALSE(written);
    EXPECT_TRUE(tight.files.empty());

    ZipEntry bomb = Deflated(ZipFile("oem/b", std::string(4096, '\0')));
    bomb.statedSize = 3;
    MemorySink cut;
    EXPECT_EQ(Unpack(MakeZip({ZipFile("oem/a", "12345"), bomb}), &cut, &reason, 8, &written), -1);
    EXPECT_TRUE(written);
    EXPECT_LE(cut.written, 8u);
}

// Local headers and data descriptors that say otherwise than the central
// directory: one reader would take other bytes than the other.
TEST(ArchiveUnpacking, LocalHeadersThatDisagreeRefuseTheArchive)
{
    const std::string good = MakeZip({Deflated(ZipFile("oem/a", std::string(300, 'd')))});
    std::string method = good;
    method[8] = 0; // stored in the local header, deflated in the central directory
    std::string crc = good;
    crc[14] = static_cast<char>(crc[14] ^ 1);
    std::string plain = good;
    plain[22] = static_cast<char>(plain[22] + 1);
    ZipEntry streamed = WithDescriptor(Deflated(ZipFile("oem/a", std::string(300, 'd'))));
    std::string descriptor = MakeZip({streamed});
    const size_t descriptorAt = descriptor.find(std::string("PK\x07\x08", 4));
    ASSERT_NE(descriptorAt, std::string::npos);
    descriptor[descriptorAt + 12] = static_cast<char>(descriptor[descriptorAt + 12] + 1); // its plain size

    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"method", method, "entry 'oem/a' is packed otherwise in its local header"},
        {"checksum", crc, "entry 'oem/a' has another size in its local header"},
        {"plain size", plain, "entry 'oem/a' has another size in its local header"},
        {"descriptor", descriptor, "entry 'oem/a' has another size in its data descriptor"},
    };
    MemorySink sink;
    std::string reason;
    ASSERT_EQ(Unpack(good, &sink, &reason), 0) << reason;
    for (const auto& c : cases) {
        MemorySink refused;
        EXPECT_EQ(Unpack(c.bytes, &refused, &reason), -1) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        EXPECT_TRUE(refused.files.empty()) << c.what;
    }
}

} // namespace
