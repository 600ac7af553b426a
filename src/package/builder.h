// Building and inspecting firmware packages on the host: the code behind the
// package tool "fwpkg", and what tests call to make their fixture packages.
// Not part of the updater itself.
#pragma once

#include "base/fd.h"
#include "package/package.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace package {

struct SubImage {
    uint32_t index = 0;    // its entry in the table
    std::string name;      // FileName, at most 127 characters
    std::string data;      // the bytes of the sub-image, unless path is set
    std::string path;      // a file whose contents are the sub-image
    uint32_t flashOffset = 0;
    uint32_t reserved = 0;
    // For broken layouts on purpose: the entry claims this offset or length
    // instead of where its bytes were put.
    std::optional<uint32_t> fileOffset;
    std::optional<uint32_t> fileLength;
    unsigned line = 0;     // its line in the manifest file (0: not from one)
};

// Where a manifest came from, so that what is wrong with its content is
// named by file and line ("Program.manifest:7: ..."). Empty for a manifest
// made in code: messages then name no place.
struct ManifestOrigin {
    std::string file;
    unsigned inner = 0, second = 0, pub = 0, count = 0; // lines of those settings
    std::vector<unsigned> boards;                       // of each board, in order
};

// The text at its place: "FILE:LINE: text", "FILE: text" without a line,
// "line LINE: text" without a file, or the text alone.
std::string ManifestPlace(const ManifestOrigin& origin, unsigned line, const std::string& text);

struct Manifest {
    std::string innerVersion;  // head field 1, at most 128 characters
    std::string secondField;   // head field 2, at most 32 characters; the updater ignores it
    std::string pubVersion;    // head field 3, at most 128 characters
    std::vector<std::string> boards; // compatible boards, at most 64, 1791 characters joined
    uint32_t count = 0;        // table entries; 0 means one more than the highest index
    std::vector<SubImage> images;    // placed from offset 4096 on, in this order
    // For broken heads on purpose: the checksum field or the whole head text
    // written instead of the composed one (the checksum is still computed).
    std::optional<std::string> crcField;
    std::optional<std::string> versionHead;
    ManifestOrigin origin;
};

// The limits of what Build makes.
constexpr size_t kMaxBoards = 64;
constexpr uint32_t kMaxCount = 65536;

struct Built {
    uint32_t crc = 0;          // of everything from offset 4096 to the end
    uint64_t size = 0;
    std::vector<UPDATE_SUBIMG_S> table; // the table as written, by index
};

// Output that replaces a file once it is complete: a new file beside the
// target under a fresh name, created with O_EXCL | O_NOFOLLOW, so that
// nothing planted there (a symlink to another file) is written through.
// Commit moves it over the target, which replaces a symlink at the target
// instead of following it; without a commit it is removed.
class ReplacementFile {
public:
    ReplacementFile(const std::string& target, mode_t mode);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool Valid() const { return fd_.Valid(); }
    int Fd() const { return fd_.Get(); }
    // Why the file could not be made (when not Valid).
    const std::string& Error() const { return error_; }
    // Flushes, closes and renames it over the target: "" or what failed.
    std::string Commit();

private:
    std::string target_;
    std::string temp_;
    base::UniqueFd fd_;
    std::string error_;
};

// A problem found in a package or in what it asks of a board: a stable code
// that programs compare (listed in tools/README.md) and the text for people.
struct Problem {
    std::string code;
    std::string text;
    std::optional<uint32_t> index; // the sub-image it is about
};

// Asked of the table a manifest makes before anything is written: no
// problem to go on, else why the package must not be made (the package tool
// checks it against a board). A problem's sub-image names the manifest line
// it is reported at; one without, the "count" line.
using TableCheck = std::function<std::vector<Problem>(const UPDATE_SUBIMG_TABLE_S& table)>;

// Writes the package. Returns an empty string, or what is wrong with the
// manifest or the files (then no package is left at outPath, and a file
// that was there stays as it was). A problem of the manifest's content is
// named by its origin's file and line; one of writing, by the output file.
std::string Build(const Manifest& manifest, const std::string& outPath, Built* built = nullptr,
                  const TableCheck& check = nullptr);

// Head and board texts as the package stores them: fields split at "$", the
// text ending at its first zero byte or at the end of its block.
std::vector<std::string> SplitFields(const char* text, size_t blockSize);

// The checksum field as the tool writes it: unsigned decimal digits only, a
// 32-bit value. Anything else (signs, blanks, letters, overflow) is refused.
bool ParseCrcField(const std::string& text, uint32_t* crc);

// What the updater finds wrong with an entry of a package of size bytes
// whose table has count entries, in words that follow the entry's name: ""
// when it lies inside the package, and for an absent one.
std::string EntryProblem(const UPDATE_SUBIMG_S& entry, uint32_t count, uint64_t size);

struct Inspection {
    uint64_t size = 0;
    UPDATE_PKG_HEAD_S head{};
    std::vector<std::string> headFields;
    std::vector<std::string> boards;
    bool hasStoredCrc = false;
    uint32_t storedCrc = 0;
    bool hasComputedCrc = false;
    uint32_t computedCrc = 0;
    UPDATE_SUBIMG_TABLE_S table;  // empty when it could not be read
    std::vector<Problem> problems; // empty: the package is sound
};

// Reads and checks the package at path: its head, table, entries and
// checksum. Returns an empty string, or why the file cannot be read at all.
std::string Inspect(const std::string& path, Inspection* inspection);

} // namespace package
