// The listing of a custom archive, read from its bytes before anything of it
// is unpacked. The archive comes from the package and is unpacked as root into
// "/tmp"; an entry that would land outside its top folder (an absolute path, a
// ".." component, a symbolic link, a name outside the folder) could overwrite
// what the updater runs next, so such an archive is refused as a whole.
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

// 0 when the archive is a plain zip file (one volume, no zip64 records, its
// local entries back to back from its start and each the one its central
// directory names) whose every entry lies inside the folder pszTop (its
// name, with "." and empty components left out, starts with that folder, has
// no ".." component, no backslash, and is not absolute), no entry is a
// symbolic link or has a set-uid, set-gid or world-writable mode, and whose
// entries expand to at most ullMaxExpanded bytes as the listing gives their
// sizes. Otherwise -1 and the reason, with the entry's name shown with
// unprintable bytes as '?'.
int CheckArchive(const ArchiveBytes& archive, const char* pszTop, uint64_t ullMaxExpanded, ArchiveReason* pReason);

} // namespace oem
