// A writer of small zip archives (stored or deflated) for the custom
// archive's tests: ordinary entries, directories and symbolic links, and the
// forged forms an archive from outside may take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace update_test {

struct ZipEntry {
    std::string name;
    std::string data;          // a symbolic link's target for a link
    uint32_t mode = 0100644;   // unix file type and permissions
    bool descriptor = false;   // sizes in a data descriptor after the data
    std::string localName;     // the local header's own name, when it is to differ
    std::string unicodeName;   // a Unicode path extra field with this name
    std::string after;         // bytes placed after the entry
    bool deflate = false;      // compressed with deflate (method 8), else stored
    int64_t statedSize = -1;   // the size both headers (and the descriptor) give, when not the data's own
};

ZipEntry ZipFile(const std::string& name, const std::string& data);
ZipEntry ZipDir(const std::string& name); // name ends with "/"
ZipEntry ZipLink(const std::string& name, const std::string& target);

// The archive's bytes: local entries in order, the central directory, the end record.
std::string MakeZip(const std::vector<ZipEntry>& entries, const std::string& comment = "");

} // namespace update_test
