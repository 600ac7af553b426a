// The custom archive of a package: its listing, read from its bytes before
// anything of it is unpacked, and the unpacking itself. The archive comes from
// the package and is unpacked as root into "/tmp"; an entry that would land
// outside its top folder (an absolute path, a ".." component, a symbolic link,
// a name outside the folder) could overwrite what the updater runs next, so
// such an archive is refused as a whole. Its entries are inflated here, each
// counted as it comes, so that an archive whose headers understate what it
// holds cannot fill "/tmp".
#pragma once

#include "base/text.h"

#include <cstddef>
#include <cstdint>

namespace oem {

// Random access to the archive's bytes.
class ArchiveBytes {
public:
    virtual ~ArchiveBytes() = default;
    virtual uint64_t Size() const = 0;
    // Exactly len bytes from offset, or false.
    virtual bool ReadAt(uint64_t offset, void* buf, size_t len) const = 0;
};

class MemoryArchive final : public ArchiveBytes {
public:
    MemoryArchive(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buf, size_t len) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

using ArchiveReason = FixedText<256>;

// 0 when the archive is a plain zip file (one volume, no zip64 records, no
// encryption, entries stored or deflated, its local entries back to back
// from its start and each the one its central directory names, with the
// same method, checksum and sizes in both headers) whose every entry lies
// inside the folder pszTop (its name, with "." and empty components left
// out, starts with that folder, has no ".." component, no backslash, is not
// absolute and is nested at most UPDATE_ARCHIVE_MAX_DEPTH folders deep), no
// entry is a symbolic link or has a set-uid, set-gid or world-writable mode,
// and whose entries expand to at most ullMaxExpanded bytes as the listing
// gives their sizes. Otherwise -1 and the reason, with the entry's name
// shown with unprintable bytes as '?'.
int CheckArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveReason* pReason);

constexpr unsigned UPDATE_ARCHIVE_MAX_DEPTH = 16;

// Where the entries of an archive go, each path relative to the top folder:
// components separated by '/', none of them empty, "." or "..".
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    // A directory, made with those above it that are not there yet.
    virtual bool MakeDir(const char* pszPath) = 0;
    // A file of its own (never one that is there already), then its bytes,
    // then its end. False with errno set when it cannot be done.
    virtual bool BeginFile(const char* pszPath, unsigned uMode) = 0;
    virtual bool WriteFile(const void* pData, size_t ulLength) = 0;
    virtual bool EndFile() = 0;
};

// Checks the archive as CheckArchive does, then unpacks every entry into the
// sink, in the archive's order, its top folder left out. Each entry is cut
// off at the size its headers give, counted as it inflates: an entry whose
// data comes to more bytes (or fewer, or other ones: its checksum) is refused
// there, so that the archive never takes more than ullMaxExpanded bytes
// whatever its headers say. 0 when all is unpacked; otherwise -1 with the
// reason, and *pbWritten saying whether the sink had been given anything.
int UnpackArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveSink* pSink,
                  ArchiveReason* pReason, bool* pbWritten);

} // namespace oem
