/*
 * Loads the sub-image table of a package, copies single sub-images out of it and checks its data
 * against a CRC. Numbers in a table entry are raw file data until UPDATE_CheckSubImageEntry has
 * weighed them against the table and the file size; the copy and the scan take offsets and lengths
 * as given. Copying and scanning both stream through one heap buffer, and one scan can yield the
 * package checksum and the chunk digests of several regions together. Functions that take a
 * descriptor seek to an absolute offset first, so they can follow one another on the same open
 * file.
 */
#include "package/package.h"

#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>


using base::ReadFull;
using base::UniqueFd;
using base::WriteFull;

namespace {

// Does not throw: a failed allocation gives null, which each caller has to test and report.
std::unique_ptr<uint8_t[]> AllocCopyBuffer() { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[UPDATE_PACKAGE_BUFFER_SIZE]); }

// The package must be an ordinary file: a FIFO or a device in its place
// would hold the run or feed it endless bytes.
UniqueFd OpenReadOnly(const char* pszPath)
{
    // The flag only adds a message; callers judge the result by the descriptor's Valid() alone.
    bool notRegular = false;
    UniqueFd fd = base::OpenRegularFile(pszPath, &notRegular);
    if (notRegular)
        UPDATE_LOG("%s is not a regular file", UPDATE_LogText(pszPath).c_str());
    return fd;
}

} // namespace

UPDATE_SUBIMG_TABLE_S UPDATE_SUBIMG_TABLE_S::Allocate(uint32_t ulCount, uint32_t ulHeld)
{
    // Stays empty until the memory is there, so Empty() is the one test for every failure below.
    UPDATE_SUBIMG_TABLE_S table;
    // On the 32-bit recorder the bytes of a large count do not fit in size_t.
    const uint64_t bytes = uint64_t{ulHeld} * sizeof(UPDATE_SUBIMG_S);
    // The round trip through size_t shows a product that does not fit: with a 32-bit size_t,
    // 29826162 entries need 4294967328 bytes, which would be cut to 32.
    if (ulCount == 0 || ulHeld > ulCount || bytes != static_cast<size_t>(bytes))
        return table;
    // Holding no entry is valid while the count is not 0. It must not reach calloc, whose null for
    // zero bytes would look like a lack of memory.
    if (ulHeld > 0) {
        // Zeroed memory makes an entry that is never filled read as FileLength 0, that is absent.
        // FreeBlock releases the block with std::free, so it has to come from the C allocator.
        table.pstFileStruct_.reset(static_cast<UPDATE_SUBIMG_S*>(std::calloc(ulHeld, sizeof(UPDATE_SUBIMG_S))));
        if (table.pstFileStruct_ == nullptr)
            return table;
    }
    table.ulSubImgCount_ = ulCount;
    table.ulHeld_ = ulHeld;
    return table;
}

// With a count of 10 and 3 entries held, indexes 0 to 2 point into the block, 3 to 9 give the
// shared absent entry and 10 gives nullptr. A pointer into the block is valid only as long as the
// table owns it.
const UPDATE_SUBIMG_S* UPDATE_SUBIMG_TABLE_S::At(uint32_t ulIndex) const
{
    static const UPDATE_SUBIMG_S kAbsent{};
    if (ulIndex >= ulSubImgCount_)
        return nullptr;
    return ulIndex < ulHeld_ ? &pstFileStruct_.get()[ulIndex] : &kAbsent;
}

uint64_t UPDATE_SubImageDataStart(uint32_t ulCount)
{
    // Computed in 64 bits because a count read from the file may be as large as 32 bits allow. 14
    // entries end at 4068, so data starts at 4096; 15 end at 4212, and data starts there.
    const uint64_t tableEnd = UPDATE_SUBIMG_TABLE_OFFSET + uint64_t{ulCount} * UPDATE_SUBIMG_SIZE;
    return tableEnd > UPDATE_PACKAGE_DATA_OFFSET ? tableEnd : UPDATE_PACKAGE_DATA_OFFSET;
}

// The order of the tests decides which reason is given when several apply.
UPDATE_ENTRY_ERR_E UPDATE_CheckSubImageEntry(const UPDATE_SUBIMG_S* pstEntry, uint32_t ulCount, uint64_t ullFileSize)
{
    // Widened before the addition, so that offset plus length cannot wrap to a small, plausible
    // end.
    const uint64_t offset = pstEntry->FileOffset;
    const uint64_t end = offset + pstEntry->FileLength;
    // Comes first because the offset of an absent entry names no bytes and must not be judged.
    if (pstEntry->FileLength == 0)
        return UPDATE_ENTRY_ERR_E::kAbsent;
    // The end is exclusive and may be exactly 4 GiB: offset 0xFFFFFFFF with length 1 passes this
    // test, with length 2 it does not.
    if (end > UINT32_MAX + uint64_t{1})
        return UPDATE_ENTRY_ERR_E::kWraps;
    if (offset < UPDATE_SubImageDataStart(ulCount))
        return UPDATE_ENTRY_ERR_E::kInHead;
    if (end > ullFileSize)
        return UPDATE_ENTRY_ERR_E::kPastEnd;
    return UPDATE_ENTRY_ERR_E::kNone;
}

const char* UPDATE_EntryErrText(UPDATE_ENTRY_ERR_E eErr)
{
    switch (eErr) {
    case UPDATE_ENTRY_ERR_E::kNone:
        return "lies inside the package";
    case UPDATE_ENTRY_ERR_E::kAbsent:
        return "is absent (length 0)";
    case UPDATE_ENTRY_ERR_E::kWraps:
        return "runs past the 4 GiB a 32-bit offset reaches";
    case UPDATE_ENTRY_ERR_E::kInHead:
        return "starts inside the package head or its sub-image table";
    case UPDATE_ENTRY_ERR_E::kPastEnd:
        return "ends past the end of the package";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new reason lacks its text.
    return "is not valid";
}

int UPDATE_GetPackageSize(const char* pszPackage, uint64_t* pullSize)
{
    struct stat st {};
    // Other file types are refused because st_size gives a content length only for an ordinary
    // file. *pullSize is left alone on failure.
    if (::stat(pszPackage, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    *pullSize = static_cast<uint64_t>(st.st_size);
    return 0;
}

UPDATE_TABLE_ERR_E UPDATE_ReadSubImageCount(int iFd, uint32_t* pulCount)
{
    *pulCount = 0;
    // Absolute, so it does not matter where earlier reads left the descriptor.
    if (::lseek(iFd, UPDATE_SUBIMG_COUNT_OFFSET, SEEK_SET) < 0)
        return UPDATE_TABLE_ERR_E::kSeek;
    uint8_t raw[4] = {};
    if (ReadFull(iFd, raw, sizeof(raw)) != static_cast<ssize_t>(sizeof(raw)))
        return UPDATE_TABLE_ERR_E::kNoCount;
    *pulCount = UPDATE_GetLe32(raw);
    // A count of 0 is reported like a file that ends too early: neither has a table to read.
    return *pulCount != 0 ? UPDATE_TABLE_ERR_E::kNone : UPDATE_TABLE_ERR_E::kNoCount;
}

// Builds the table in a local and moves it out only at the end, so on any error the caller holds
// an empty table and never a half-read one.
UPDATE_TABLE_ERR_E UPDATE_ReadSubImageTable(int iFd, uint32_t ulCount, UPDATE_SUBIMG_TABLE_S* pstTable)
{
    *pstTable = UPDATE_SUBIMG_TABLE_S();
    struct stat st {};
    if (::fstat(iFd, &st) != 0)
        return UPDATE_TABLE_ERR_E::kReadTable;
    // Entries wholly or partly inside the file; a cut entry keeps what it has.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Rounded up to count a cut entry: a file of 2252 bytes has 200 after offset 2052, and (200 +
    // 143) / 144 gives 2. The comparison keeps the unsigned subtraction from wrapping for a file
    // that ends at or before the table.
    const uint64_t inFile = size > UPDATE_SUBIMG_TABLE_OFFSET
                                ? (size - UPDATE_SUBIMG_TABLE_OFFSET + UPDATE_SUBIMG_SIZE - 1) / UPDATE_SUBIMG_SIZE
                                : 0;
    // The smaller of the two limits the allocation; the cast is exact because inFile is then below
    // a 32-bit count.
    const uint32_t held = inFile < ulCount ? static_cast<uint32_t>(inFile) : ulCount;
    UPDATE_SUBIMG_TABLE_S table = UPDATE_SUBIMG_TABLE_S::Allocate(ulCount, held);
    // A count of 0 also ends here, since Allocate answers it with an empty table.
    if (table.Empty())
        return UPDATE_TABLE_ERR_E::kAlloc;
    if (::lseek(iFd, UPDATE_SUBIMG_TABLE_OFFSET, SEEK_SET) < 0)
        return UPDATE_TABLE_ERR_E::kReadTable;
    // The file's bytes go straight into the block and are then decoded entry
    // by entry in place; what the file does not hold stays zero.
    uint8_t* block = reinterpret_cast<uint8_t*>(table.HeldBlock());
    // With nothing held there is no block, so nothing is read. The read may still come up short if
    // the file shrank after fstat.
    const ssize_t got = held > 0 ? ReadFull(iFd, block, static_cast<size_t>(held) * sizeof(UPDATE_SUBIMG_S)) : 0;
    if (got < 0)
        return UPDATE_TABLE_ERR_E::kReadTable;
    // Counts entries that got at least one byte, so a partly read one is decoded too. Entries
    // after them are zero already and need no decoding.
    const size_t filled = (static_cast<size_t>(got) + sizeof(UPDATE_SUBIMG_S) - 1) / sizeof(UPDATE_SUBIMG_S);
    // Source and target are the same 144 bytes, so UPDATE_DecodeSubImage has to work when both
    // overlap completely.
    for (size_t i = 0; i < filled; ++i)
        UPDATE_DecodeSubImage(block + i * sizeof(UPDATE_SUBIMG_S), table.HeldBlock() + i);
    *pstTable = std::move(table);
    return UPDATE_TABLE_ERR_E::kNone;
}

// The descriptor closes on return; the table keeps its own copy of the entries and does not need
// the file again.
UPDATE_SUBIMG_TABLE_S UPDATE_OpenPackage(const char* pszPackage)
{
    UPDATE_SUBIMG_TABLE_S table;
    UniqueFd fd = OpenReadOnly(pszPackage);
    if (!fd.Valid()) {
        UPDATE_LOG("Get patifition failed. BinFile:%s", UPDATE_LogText(pszPackage).c_str());
        return table;
    }
    uint32_t count = 0;
    // A failed seek is told apart from the other errors only for the wording of the message; both
    // return the empty table.
    const UPDATE_TABLE_ERR_E countErr = UPDATE_ReadSubImageCount(fd.Get(), &count);
    if (countErr == UPDATE_TABLE_ERR_E::kSeek) {
        UPDATE_LOG("lseek image file failed. BinFile:%s", UPDATE_LogText(pszPackage).c_str());
        return table;
    }
    if (countErr != UPDATE_TABLE_ERR_E::kNone) {
        UPDATE_LOG("Read image file failed. BinFile:%s", UPDATE_LogText(pszPackage).c_str());
        return table;
    }
    UPDATE_LOG("sub image count %lu", static_cast<unsigned long>(count));
    // On an error the table has already been reset, so every case falls through to the same
    // return.
    switch (UPDATE_ReadSubImageTable(fd.Get(), count, &table)) {
    case UPDATE_TABLE_ERR_E::kAlloc:
        UPDATE_LOG("malloc pstFileStruct failed.");
        break;
    case UPDATE_TABLE_ERR_E::kNone:
        break;
    default:
        UPDATE_LOG("Read image file failed.");
        break;
    }
    return table;
}

namespace {

// The copy of a sub-image: buffer, package and its seek first, so that
// their failures are told before the output is touched; then openOutput()
// gives the descriptor to write (or -1 after its own message).
template <class OpenOutput>
int CopySubImage(const char* pszPackage, uint32_t ulOffset, uint32_t ulLength, OpenOutput openOutput)
{
    const std::unique_ptr<uint8_t[]> buffer = AllocCopyBuffer();
    if (buffer == nullptr) {
        UPDATE_Print("malloc head memery failed!\n");
        return -1;
    }
    // Opened by path for each copy, so the position of any descriptor the caller holds is not
    // disturbed.
    const UniqueFd in = OpenReadOnly(pszPackage);
    if (!in.Valid()) {
        UPDATE_LOG("Get Binfile: %s failed", UPDATE_LogText(pszPackage).c_str());
        return -1;
    }
    if (::lseek(in.Get(), static_cast<off_t>(ulOffset), SEEK_SET) < 0) {
        UPDATE_LOG("lseek image file failed. BinFile:%s", UPDATE_LogText(pszPackage).c_str());
        return -1;
    }
    // The descriptor is borrowed: whoever opened it closes it, after this function has returned.
    const int out = openOutput();
    if (out < 0)
        return -1;
    // A length reaching past the end of the package copies up to its end.
    uint32_t left = ulLength;
    // A length of 600 KiB is copied as 256, 256 and 88 KiB. A length of 0 copies nothing and
    // succeeds, with the output already opened.
    while (left > 0) {
        const size_t want = left < UPDATE_PACKAGE_BUFFER_SIZE ? left : UPDATE_PACKAGE_BUFFER_SIZE;
        const ssize_t got = ReadFull(in, buffer.get(), want);
        if (got < 0) {
            UPDATE_LOG("read bin file fail");
            return -1;
        }
        // End of the package, not an error. The caller gets 0 here and cannot tell a shortened
        // copy from a full one by the result.
        if (got == 0)
            break;
        // Anything less than the full piece counts as failure, for instance when the target file
        // system is full.
        if (WriteFull(out, buffer.get(), static_cast<size_t>(got)) != static_cast<size_t>(got)) {
            UPDATE_LOG("write new file fail");
            return -1;
        }
        // Subtracts what was read rather than what was asked for; got is at most want, so left
        // cannot wrap.
        left -= static_cast<uint32_t>(got);
    }
    return 0;
}

} // namespace

int UPDATE_ExtractSubImage(const char* pszPackage, uint32_t ulOffset, uint32_t ulLength, const char* pszOutput)
{
    // Declared outside the lambda so that the file stays open while CopySubImage writes to it, and
    // closes when this function returns.
    UniqueFd out;
    return CopySubImage(pszPackage, ulOffset, ulLength, [&]() {
        // A file of its own, never one planted at the name in "/tmp".
        out = base::CreateAfresh(pszOutput, O_RDWR, 0777);
        if (!out.Valid())
            UPDATE_LOG("open pszUnpackFileName file:%s. fail", UPDATE_LogText(pszOutput).c_str());
        return out.Get();
    });
}

int UPDATE_ExtractSubImageTo(const char* pszPackage, uint32_t ulOffset, uint32_t ulLength, int iOutFd)
{
    // Writes from the descriptor's current position and leaves it open for the caller.
    return CopySubImage(pszPackage, ulOffset, ulLength, [&]() { return iOutFd; });
}

namespace {

// Goes to the flash compare as pfnDigest. It must stay the same computation as in DigestPiece, or
// the flash bytes would be held against digests of another kind.
uint32_t DigestOf(const void* pData, size_t ulLength, uint32_t ulState)
{
    return UPDATE_PackageCrcUpdate(pData, ulLength, ulState);
}

// Folds the bytes of one read, at offset at of the file, into the digests
// of the regions they overlap.
void DigestPiece(const uint8_t* p, size_t n, uint64_t at, UPDATE_PKG_REGION_S* pstRegions, size_t ulCount,
                 std::vector<uint32_t>* pStates)
{
    // Each region is treated on its own, so regions may overlap and may be given in any order. The
    // reads themselves must arrive in file order without gaps, because a running state continues
    // where the last read stopped.
    for (size_t r = 0; r < ulCount; ++r) {
        UPDATE_PKG_REGION_S& region = pstRegions[r];
        // The part of the region inside this read. A read of 262144 bytes at 4096 and a region of
        // 5000 bytes at 10000 give 10000 to 15000; without overlap begin is not below end and the
        // loop does not run.
        const uint64_t begin = std::max<uint64_t>(at, region.ulOffset);
        const uint64_t end = std::min<uint64_t>(at + n, uint64_t{region.ulOffset} + region.ulLength);
        // Kept between calls, since a chunk can start in one read and end in the next.
        uint32_t& state = (*pStates)[r];
        for (uint64_t pos = begin; pos < end;) {
            const uint64_t inRegion = pos - region.ulOffset;
            // Chunks are counted from the start of the region, not of the file, and each starts
            // from a fresh CRC.
            if (inRegion % UPDATE_PACKAGE_DIGEST_CHUNK == 0)
                state = UPDATE_PACKAGE_CRC_INIT;
            // Up to the next chunk border or the end of the overlap. At 5000 bytes into the
            // region, 904 into the second chunk, it goes 3192 further, to 8192.
            const uint64_t chunkEnd =
                std::min<uint64_t>(end, pos + UPDATE_PACKAGE_DIGEST_CHUNK - inRegion % UPDATE_PACKAGE_DIGEST_CHUNK);
            state = UPDATE_PackageCrcUpdate(p + (pos - at), static_cast<size_t>(chunkEnd - pos), state);
            // A digest is stored when its chunk is full or the region ends. The region of 5000
            // bytes gives two, for 4096 and 904 bytes; a chunk cut only by the end of the read
            // stays in state.
            if ((chunkEnd - region.ulOffset) % UPDATE_PACKAGE_DIGEST_CHUNK == 0 ||
                chunkEnd == uint64_t{region.ulOffset} + region.ulLength)
                region.digests.push_back(state);
            pos = chunkEnd;
        }
    }
}

} // namespace

// The image borrows the digests: the region must outlive it, and its vector must not change
// meanwhile.
UPDATE_FLASH_IMAGE_S UPDATE_RegionImage(const UPDATE_PKG_REGION_S* pstRegion)
{
    UPDATE_FLASH_IMAGE_S image;
    image.ulLength = pstRegion->ulLength;
    image.pulDigests = pstRegion->digests.data();
    image.ulChunk = UPDATE_PACKAGE_DIGEST_CHUNK;
    image.pfnDigest = DigestOf;
    image.ulDigestInit = UPDATE_PACKAGE_CRC_INIT;
    return image;
}

int UPDATE_ScanPackage(int iFd, uint32_t* pulCrc, UPDATE_PKG_REGION_S* pstRegions, size_t ulCount)
{
    const std::unique_ptr<uint8_t[]> buffer = AllocCopyBuffer();
    if (buffer == nullptr) {
        UPDATE_Print("malloc head memery failed!\n");
        return -1;
    }
    // Without the checksum only the regions are read.
    uint64_t from = UPDATE_PACKAGE_DATA_OFFSET;
    // Open-ended: the loop below stops when a read returns nothing.
    uint64_t to = UINT64_MAX;
    // Spans from the lowest start to the highest end, gaps included: regions of 100 bytes at 5000
    // and 200 at 9000 are read as 5000 to 9200.
    if (pulCrc == nullptr) {
        from = UINT64_MAX;
        to = 0;
        for (size_t r = 0; r < ulCount; ++r) {
            from = std::min<uint64_t>(from, pstRegions[r].ulOffset);
            to = std::max<uint64_t>(to, uint64_t{pstRegions[r].ulOffset} + pstRegions[r].ulLength);
        }
        // Without regions from stays above to, and there is nothing to read.
        if (from >= to)
            return 0;
    }
    if (::lseek(iFd, static_cast<off_t>(from), SEEK_SET) < 0) {
        UPDATE_Print("lseek packet file failed!\n");
        return -1;
    }
    std::vector<uint32_t> states(ulCount, UPDATE_PACKAGE_CRC_INIT);
    // DigestPiece appends, so digests of an earlier scan would otherwise remain in front.
    for (size_t r = 0; r < ulCount; ++r)
        pstRegions[r].digests.clear();
    uint32_t crc = UPDATE_PACKAGE_CRC_INIT;
    for (uint64_t at = from; at < to;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(UPDATE_PACKAGE_BUFFER_SIZE, to - at));
        const ssize_t got = ReadFull(iFd, buffer.get(), want);
        if (got < 0) {
            UPDATE_Print("read head file failed!\n");
            return -1;
        }
        // The end of the file is normal for the checksum; a region it cut short is found by the
        // count of digests below.
        if (got == 0)
            break;
        const size_t n = static_cast<size_t>(got);
        crc = UPDATE_PackageCrcUpdate(buffer.get(), n, crc);
        DigestPiece(buffer.get(), n, at, pstRegions, ulCount, &states);
        at += n;
    }
    for (size_t r = 0; r < ulCount; ++r) {
        // Rounded up for a shorter last chunk: 5000 bytes need 2 digests. Fewer mean that the file
        // ended before the region did.
        const uint32_t chunks = (pstRegions[r].ulLength + UPDATE_PACKAGE_DIGEST_CHUNK - 1) / UPDATE_PACKAGE_DIGEST_CHUNK;
        if (pstRegions[r].digests.size() != chunks)
            return -1;
    }
    // Written only after everything succeeded, so a failed scan leaves the caller's value as it
    // was.
    if (pulCrc != nullptr)
        *pulCrc = crc;
    return 0;
}

int UPDATE_CalcPackageCrc(int iFd, uint32_t* pulCrc) { return UPDATE_ScanPackage(iFd, pulCrc, nullptr, 0); }

int UPDATE_TestPackageCrc(uint32_t ulExpected, uint32_t ulComputed)
{
    UPDATE_LOGFILE("Read head crc: %" PRIu32 ", count file crc: %" PRIu32 ".", ulExpected, ulComputed);
    return ulExpected == ulComputed ? 0 : -1;
}

int UPDATE_CheckPackageCrcWith(uint32_t ulExpected, const char* pszPackage, bool bTest, UPDATE_PKG_REGION_S* pstRegions,
                               size_t ulCount)
{
    uint32_t crc = 0;
    {
        const UniqueFd fd = OpenReadOnly(pszPackage);
        if (!fd.Valid()) {
            UPDATE_LOGFILE("open file %s failed!", UPDATE_LogText(pszPackage).c_str());
            return -1;
        }
        // A null checksum pointer is what tells the scan to read just the regions.
        if (UPDATE_ScanPackage(fd.Get(), bTest ? &crc : nullptr, pstRegions, ulCount) != 0) {
            UPDATE_LOGFILE("Count crc failed!");
            return -1;
        }
    }
    // Without the test ulExpected is ignored, and success means only that the digests are
    // complete.
    return bTest ? UPDATE_TestPackageCrc(ulExpected, crc) : 0;
}

int UPDATE_CheckPackageCrc(uint32_t ulExpected, const char* pszPackage)
{
    return UPDATE_CheckPackageCrcWith(ulExpected, pszPackage, true, nullptr, 0);
}

UPDATE_RAMFS_PROBE_S UPDATE_ProbeFileSystem(const char* pszPath)
{
    struct statfs fs {};
    // An iErrno of 0 means that the file system answered, so a failure must never carry 0; EIO
    // stands in for a missing errno.
    if (::statfs(pszPath, &fs) != 0)
        return UPDATE_RAMFS_PROBE_S{errno != 0 ? errno : EIO, 0};
    // f_type is a signed word of the host's width; the magic numbers are 32-bit.
    return UPDATE_RAMFS_PROBE_S{0, static_cast<uint32_t>(fs.f_type)};
}

namespace {

// A probe that failed counts as not in RAM, which makes UPDATE_NeedRelocatePackageAs ask for a
// copy.
int RamFsAnswer(const char* pszPath, const UPDATE_RAMFS_PROBE_S& probe, bool bReport)
{
    if (probe.iErrno != 0) {
        if (bReport)
            UPDATE_LOG("update check fs of file %s error %s.", UPDATE_LogText(pszPath).c_str(),
                       std::strerror(probe.iErrno));
        return 0;
    }
    if (probe.ulType == UPDATE_TMPFS_MAGIC || probe.ulType == UPDATE_RAMFS_MAGIC)
        return 1;
    if (bReport)
        UPDATE_LOG("update file %s in fs 0x%lx (neither 0x%lx nor 0x%lx).", UPDATE_LogText(pszPath).c_str(),
                   static_cast<unsigned long>(probe.ulType), static_cast<unsigned long>(UPDATE_TMPFS_MAGIC),
                   static_cast<unsigned long>(UPDATE_RAMFS_MAGIC));
    return 0;
}

} // namespace

int UPDATE_IsFileInRamFs(const char* pszPath) { return RamFsAnswer(pszPath, UPDATE_ProbeFileSystem(pszPath), true); }

int UPDATE_NeedRelocatePackageAs(const char* pszPackage, const UPDATE_RAMFS_PROBE_S* pstProbe, bool bReport)
{
    // Tested before the probe is touched, so pstProbe may be null for this path.
    if (std::strcmp(pszPackage, UPDATE_DOWNLOADED_PACKAGE) == 0)
        return 0;
    return RamFsAnswer(pszPackage, *pstProbe, bReport) == 1 ? 0 : 1;
}

int UPDATE_NeedRelocatePackage(const char* pszPackage)
{
    // Repeated here so that the file system is not asked when the path alone settles the answer.
    if (std::strcmp(pszPackage, UPDATE_DOWNLOADED_PACKAGE) == 0)
        return 0;
    const UPDATE_RAMFS_PROBE_S probe = UPDATE_ProbeFileSystem(pszPackage);
    return UPDATE_NeedRelocatePackageAs(pszPackage, &probe, true);
}

int UPDATE_GetPackageDir(const char* pszPackage, char* pszDir, size_t ulSize)
{
    // The shortest result, ".", needs two bytes.
    if (ulSize <= 1)
        return -1;
    // For "/mnt/usb/Program.bin" the name is found at 9, and the directory is "/mnt/usb/".
    const char* name = std::strstr(pszPackage, UPDATE_PACKAGE_NAME);
    if (name == nullptr) {
        UPDATE_LOG("update invalid bin file %s (no %s).", UPDATE_LogText(pszPackage).c_str(), UPDATE_PACKAGE_NAME);
        return -1;
    }
    const size_t len = static_cast<size_t>(name - pszPackage);
    // Equality is refused as well, because the terminator needs a byte: those 9 characters need a
    // buffer of at least 10.
    if (len >= ulSize) {
        UPDATE_LOG("update invalid bin file %s (unexpected size %u, max %u).", UPDATE_LogText(pszPackage).c_str(),
                   static_cast<unsigned>(len),
                   static_cast<unsigned>(ulSize - 1));
        return -1;
    }
    if (len == 0)
        UPDATE_CopyText(pszDir, ulSize, ".");
    else
        UPDATE_CopyTextN(pszDir, ulSize, pszPackage, len);
    return 0;
}
