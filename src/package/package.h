// The firmware package "Program.bin": a text head with the image versions and
// the checksum, the list of boards it fits, a table of sub-images and their
// data. This module only reads the file; the byte layout itself is in
// "package/format.h".
#pragma once

#include "flash/compare.h"
#include "package/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

constexpr const char* UPDATE_PACKAGE_NAME = "Program.bin";

// Checksum and extraction stream the package through one buffer of this size:
// packages are tens of megabytes and the recorder has little memory.
constexpr size_t UPDATE_PACKAGE_BUFFER_SIZE = 256 * 1024;

// Statistics types of the RAM file systems a package may be used from in place.
constexpr uint32_t UPDATE_TMPFS_MAGIC = 0x01021994;
constexpr uint32_t UPDATE_RAMFS_MAGIC = 0x858458F6;

// The sub-image table of one package: exactly ulSubImgCount entries, of
// which only those the file holds are kept in memory; the rest, cut off by
// the end of the file, read as zero (absent) entries. So a count far beyond
// the file costs no more memory than the file's own size.
// Lookups by index are checked here so that no caller reads past the table.
class UPDATE_SUBIMG_TABLE_S {
public:
    UPDATE_SUBIMG_TABLE_S() = default;

    // A table of ulCount entries, ulHeld of them in memory and zeroed; an
    // empty table when the memory cannot be had (also when ulHeld x 144
    // bytes cannot be addressed). ulHeld is at most ulCount.
    static UPDATE_SUBIMG_TABLE_S Allocate(uint32_t ulCount, uint32_t ulHeld);

    bool Empty() const { return ulSubImgCount_ == 0; }
    uint32_t Count() const { return ulSubImgCount_; }
    // Entries kept in memory, from index 0.
    uint32_t Held() const { return ulHeld_; }
    // nullptr for an index at or beyond the count; an absent entry for one
    // that the file did not hold.
    const UPDATE_SUBIMG_S* At(uint32_t ulIndex) const;
    // The entries kept in memory, for filling them.
    UPDATE_SUBIMG_S* HeldBlock() { return pstFileStruct_.get(); }

private:
    struct FreeBlock {
        void operator()(UPDATE_SUBIMG_S* p) const { std::free(p); }
    };
    std::unique_ptr<UPDATE_SUBIMG_S, FreeBlock> pstFileStruct_;
    uint32_t ulSubImgCount_ = 0;
    uint32_t ulHeld_ = 0;
};

// Why a sub-image entry cannot be written out of its package.
enum class UPDATE_ENTRY_ERR_E {
    kNone,
    kAbsent,  // FileLength 0
    kWraps,   // FileOffset + FileLength passes 4 GiB
    kInHead,  // starts before 4096 or before the end of the table
    kPastEnd, // ends past the end of the package file
};

// Where sub-image data may start in a package whose table has ulCount
// entries: offset 4096, or the end of a table that runs past it.
uint64_t UPDATE_SubImageDataStart(uint32_t ulCount);
// The entry against its package: a file of ullFileSize bytes whose table
// has ulCount entries. Every byte it names must be sub-image data.
UPDATE_ENTRY_ERR_E UPDATE_CheckSubImageEntry(const UPDATE_SUBIMG_S* pstEntry, uint32_t ulCount, uint64_t ullFileSize);
// The reason in words, to follow the entry in a message ("is absent", ...).
const char* UPDATE_EntryErrText(UPDATE_ENTRY_ERR_E eErr);
// The size of the package file: 0, or -1 when it cannot be had.
int UPDATE_GetPackageSize(const char* pszPackage, uint64_t* pullSize);

// Why reading the table of an open package failed.
enum class UPDATE_TABLE_ERR_E {
    kNone,
    kSeek,      // offset 2048 cannot be reached
    kNoCount,   // the count cannot be read, the file ends before 2052, or it is 0
    kAlloc,     // no memory for the entries the file holds
    kReadTable, // the read of the table failed
};

// The two steps of reading the table, without messages (the package tool
// words its own). The count is read at offset 2048; the table of that many
// entries from 2052. A table cut short by the end of the file leaves the
// missing entries zero, that is absent; only the entries the file holds are
// allocated, so the count is weighed against the file's size first.
UPDATE_TABLE_ERR_E UPDATE_ReadSubImageCount(int iFd, uint32_t* pulCount);
UPDATE_TABLE_ERR_E UPDATE_ReadSubImageTable(int iFd, uint32_t ulCount, UPDATE_SUBIMG_TABLE_S* pstTable);

// Reads the sub-image table of the package; an empty table on failure, with
// the reason reported.
UPDATE_SUBIMG_TABLE_S UPDATE_OpenPackage(const char* pszPackage);

// Copies ulLength bytes from ulOffset of the package (stopping early at its
// end) into pszOutput, which is created or truncated. 0, or -1.
int UPDATE_ExtractSubImage(const char* pszPackage, uint32_t ulOffset, uint32_t ulLength, const char* pszOutput);
// The same into a file the caller has opened for writing.
int UPDATE_ExtractSubImageTo(const char* pszPackage, uint32_t ulOffset, uint32_t ulLength, int iOutFd);

// 0 when the checksum of the package equals ulExpected, else -1.
int UPDATE_CheckPackageCrc(uint32_t ulExpected, const char* pszPackage);
// The checksum of everything from offset 4096 to the end of the open file: 0, or -1.
int UPDATE_CalcPackageCrc(int iFd, uint32_t* pulCrc);
// The log line of a checksum test ("Read head crc"): 0 when the computed
// checksum is the expected one, else -1.
int UPDATE_TestPackageCrc(uint32_t ulExpected, uint32_t ulComputed);

// A region of the package as the pass that verified it saw it: a digest of
// each UPDATE_PACKAGE_DIGEST_CHUNK bytes (CRC-32/MPEG-2, each from
// UPDATE_PACKAGE_CRC_INIT). A package that may change after its check is
// read back against these, never against a second read of the file.
constexpr uint32_t UPDATE_PACKAGE_DIGEST_CHUNK = 4096;
struct UPDATE_PKG_REGION_S {
    uint32_t ulOffset = 0; // in the package file, inside its checksummed part
    uint32_t ulLength = 0;
    std::vector<uint32_t> digests;
};
// The region's bytes for the flash compare, as its digests give them.
UPDATE_FLASH_IMAGE_S UPDATE_RegionImage(const UPDATE_PKG_REGION_S* pstRegion);
// One pass over the open package: with pulCrc, the checksum of everything
// from offset 4096 to its end; the digests of the ulCount regions, which
// must lie in that part, in the same reads. 0, or -1 (also when the file
// ends before a region does).
int UPDATE_ScanPackage(int iFd, uint32_t* pulCrc, UPDATE_PKG_REGION_S* pstRegions, size_t ulCount);
// UPDATE_CheckPackageCrc with the regions' digests made in the same pass;
// bTest false makes only the digests (the checksum is neither computed nor
// tested). 0, or -1.
int UPDATE_CheckPackageCrcWith(uint32_t ulExpected, const char* pszPackage, bool bTest, UPDATE_PKG_REGION_S* pstRegions,
                               size_t ulCount);
// Folds ulLength bytes into the running CRC-32/MPEG-2 value ulCrc (start with
// UPDATE_PACKAGE_CRC_INIT; the final value is used as it is).
uint32_t UPDATE_PackageCrcUpdate(const void* pData, size_t ulLength, uint32_t ulCrc);

// 1 when the file lies on tmpfs or ramfs, else 0.
int UPDATE_IsFileInRamFs(const char* pszPath);
// 1 when the package must be copied to "/tmp/Program.bin" before the updater
// can be relaunched from it, else 0.
int UPDATE_NeedRelocatePackage(const char* pszPackage);

// The file system's answer for a path, asked without a report, so that a
// plan can decide early and the run report the same answer when it acts.
struct UPDATE_RAMFS_PROBE_S {
    int iErrno;      // 0: the file system answered
    uint32_t ulType; // its statistics type
};
UPDATE_RAMFS_PROBE_S UPDATE_ProbeFileSystem(const char* pszPath);
// UPDATE_NeedRelocatePackage's answer for a probe made earlier (none is
// needed for "/tmp/Program.bin"); bReport gives its reports.
int UPDATE_NeedRelocatePackageAs(const char* pszPackage, const UPDATE_RAMFS_PROBE_S* pstProbe, bool bReport);
// The directory part of the package path, up to the first "Program.bin" and
// with its trailing slash ("." for the bare name): 0, or -1.
int UPDATE_GetPackageDir(const char* pszPackage, char* pszDir, size_t ulSize);
