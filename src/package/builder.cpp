#include "package/builder.h"

#include "base/fd.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace package {

namespace {

using base::ReadFull;
using base::UniqueFd;
using base::WriteFull;

// Keeps the error texts short at the call sites.
std::string Str(uint64_t v) { return std::to_string(v); }
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string ImageLabel(const SubImage& image)
{
    return "sub-image " + Str(image.index) + (image.name.empty() ? "" : " (" + image.name + ")");
}

// What is wrong with the manifest, at the line that says it.
class Complaint {
public:
    explicit Complaint(const ManifestOrigin& origin) : origin_(origin) {}
    std::string At(unsigned line, const std::string& text) const { return ManifestPlace(origin_, line, text); }
    std::string Of(const SubImage& image, const std::string& text) const { return At(image.line, text); }

private:
    const ManifestOrigin& origin_;
};

unsigned LineOf(const std::vector<unsigned>& lines, size_t i) { return i < lines.size() ? lines[i] : 0; }

std::string CheckHeadField(const char* what, const std::string& value, size_t max, bool required)
{
    if (required && value.empty())
        return std::string("the version head needs ") + what;
    if (value.size() > max)
        return std::string(what) + " " + Quoted(value) + " is " + Str(value.size()) + " characters; at most " + Str(max);
    // A "$" inside a value would split it in two and shift the fields after it, so SplitFields
    // would no longer give the checksum as the 4th.
    if (value.find(UPDATE_PACKAGE_SEPARATOR) != std::string::npos)
        return std::string(what) + " " + Quoted(value) + " contains \"$\", the field separator";
    return std::string();
}

// The head text for a given checksum; also used before the checksum is
// known, with the longest one, to refuse a head that could not hold it.
std::string HeadText(const Manifest& m, uint32_t crc)
{
    if (m.versionHead)
        return *m.versionHead;
    const std::string crcText = m.crcField ? *m.crcField : Str(crc);
    return m.innerVersion + "$" + m.secondField + "$" + m.pubVersion + "$" + crcText;
}

std::string CheckHead(const Manifest& m, const Complaint& say)
{
    const ManifestOrigin& o = m.origin;
    if (!m.versionHead) {
        const struct {
            std::string err;
            unsigned line;
        } fields[] = {
            {CheckHeadField("an inner version", m.innerVersion, UPDATE_HEAD_INNER_MAX, true), o.inner},
            {CheckHeadField("the second field", m.secondField, UPDATE_HEAD_SECOND_MAX, false), o.second},
            {CheckHeadField("a public version", m.pubVersion, UPDATE_HEAD_PUBLIC_MAX, true), o.pub},
        };
        for (const auto& field : fields)
            if (!field.err.empty())
                return say.At(field.line, field.err);
    }
    const size_t len = HeadText(m, UINT32_MAX).size();
    if (len >= UPDATE_VERSION_HEAD_SIZE)
        return say.At(std::max({o.inner, o.second, o.pub}), "the version head would be " + Str(len) +
                                                              " characters; it holds at most " +
                                                              Str(UPDATE_VERSION_HEAD_SIZE - 1));
    return std::string();
}

std::string CompatText(const std::vector<std::string>& boards)
{
    std::string text;
    for (size_t i = 0; i < boards.size(); ++i)
        text += (i > 0 ? "$" : "") + boards[i];
    return text;
}

std::string CheckBoards(const Manifest& m, const Complaint& say)
{
    const std::vector<std::string>& boards = m.boards;
    if (boards.size() > kMaxBoards)
        return say.At(LineOf(m.origin.boards, kMaxBoards), Str(boards.size()) +
                                                               " compatible boards; the updater examines only the first " +
                                                               Str(kMaxBoards));
    size_t len = 0;
    for (size_t i = 0; i < boards.size(); ++i) {
        const unsigned line = LineOf(m.origin.boards, i);
        if (boards[i].find(UPDATE_PACKAGE_SEPARATOR) != std::string::npos)
            return say.At(line, "board " + Quoted(boards[i]) + " contains \"$\", the separator");
        len += (i > 0 ? 1 : 0) + boards[i].size();
        if (len >= UPDATE_COMPAT_LIST_SIZE)
            return say.At(line, "the board list is " + Str(CompatText(boards).size()) + " characters; it holds at most " +
                                    Str(UPDATE_COMPAT_LIST_SIZE - 1));
    }
    return std::string();
}

uint32_t TableCount(const Manifest& m)
{
    if (m.count != 0)
        return m.count;
    // The count reaches to the highest index: images 0 and 4 give 5 entries, with 1 to 3 left
    // zeroed. Index 4294967295 would wrap to 0 here, and CheckTable then refuses it as past the
    // end or, with a count of 0, as an empty table.
    uint32_t count = 0;
    for (const SubImage& image : m.images)
        if (image.index >= count)
            count = image.index + 1;
    return count;
}

std::string CheckTable(const Manifest& m, uint32_t count, const Complaint& say)
{
    if (count == 0)
        return say.At(0, "the sub-image table needs at least one entry");
    if (count > kMaxCount)
        return say.At(m.origin.count, "a table of " + Str(count) + " entries; fwpkg builds at most " + Str(kMaxCount));
    std::set<uint32_t> seen;
    for (const SubImage& image : m.images) {
        if (image.index >= count)
            return say.Of(image, ImageLabel(image) + " is past the end of the table of " + Str(count) + " entries");
        if (!seen.insert(image.index).second)
            return say.Of(image, "sub-image index " + Str(image.index) + " is given twice");
        if (image.name.size() >= UPDATE_SUBIMG_NAME_SIZE)
            return say.Of(image, ImageLabel(image) + ": the name is " + Str(image.name.size()) + " characters; at most " +
                                     Str(UPDATE_SUBIMG_NAME_SIZE - 1));
    }
    return std::string();
}

std::string SourceLength(const SubImage& image, uint64_t* length, const Complaint& say)
{
    if (image.path.empty()) {
        *length = image.data.size();
        return std::string();
    }
    struct stat st {};
    if (::stat(image.path.c_str(), &st) != 0)
        return say.Of(image, ImageLabel(image) + ": cannot read " + image.path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return say.Of(image, ImageLabel(image) + ": " + image.path + " is not a regular file");
    *length = static_cast<uint64_t>(st.st_size);
    return std::string();
}

// Writes the output and folds every byte from offset 4096 on into the checksum.
class PackageWriter {
public:
    explicit PackageWriter(int fd) : fd_(fd) {}
    uint64_t Position() const { return pos_; }
    uint32_t Crc() const { return crc_; }

    // Calls must come in file order, since position and checksum both run on from the last one;
    // the descriptor's own offset is what places the bytes.
    bool Write(const void* data, size_t len)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        if (pos_ + len > UPDATE_PACKAGE_DATA_OFFSET) {
            // A write of 200 bytes at position 4000 skips 96 and folds in the other 104; one that
            // ends at 4096 or earlier does not get here.
            const size_t skip = pos_ >= UPDATE_PACKAGE_DATA_OFFSET ? 0 : static_cast<size_t>(UPDATE_PACKAGE_DATA_OFFSET - pos_);
            crc_ = UPDATE_PackageCrcUpdate(p + skip, len - skip, crc_);
        }
        pos_ += len;
        return WriteFull(fd_, p, len) == len;
    }

private:
    int fd_;
    uint64_t pos_ = 0;
    uint32_t crc_ = UPDATE_PACKAGE_CRC_INIT;
};

std::string WriteFailed(const std::string& outPath) { return "cannot write " + outPath + ": " + std::strerror(errno); }

std::string CopyImage(const SubImage& image, uint64_t length, PackageWriter& out, uint8_t* buffer,
                      const std::string& outPath, const Complaint& say)
{
    if (image.path.empty())
        return out.Write(image.data.data(), image.data.size()) ? std::string() : WriteFailed(outPath);
    const UniqueFd in = base::OpenFile(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!in.Valid())
        return say.Of(image, ImageLabel(image) + ": cannot read " + image.path + ": " + std::strerror(errno));
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ReadFull(in, buffer, UPDATE_PACKAGE_BUFFER_SIZE);
        if (got < 0)
            return say.Of(image, ImageLabel(image) + ": cannot read " + image.path + ": " + std::strerror(errno));
        if (got == 0)
            break;
        if (!out.Write(buffer, static_cast<size_t>(got)))
            return WriteFailed(outPath);
        copied += static_cast<uint64_t>(got);
    }
    if (copied != length)
        return say.Of(image, ImageLabel(image) + ": " + image.path + " changed while it was copied");
    return std::string();
}

// The problems of the check at the manifest's lines, one a line.
std::string TableCheckProblems(const Manifest& m, const std::vector<UPDATE_SUBIMG_S>& entries, const TableCheck& check,
                               const Complaint& say)
{
    UPDATE_SUBIMG_TABLE_S table =
        UPDATE_SUBIMG_TABLE_S::Allocate(static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size()));
    if (table.Empty())
        return "no memory for the table of " + Str(entries.size()) + " entries";
    std::memcpy(table.HeldBlock(), entries.data(), entries.size() * sizeof(UPDATE_SUBIMG_S));
    std::string all;
    for (const Problem& problem : check(table)) {
        unsigned line = m.origin.count;
        if (problem.index)
            for (const SubImage& image : m.images)
                if (image.index == *problem.index)
                    line = image.line;
        all += (all.empty() ? "" : "\n") + say.At(line, problem.text);
    }
    return all;
}

std::string WritePackage(const Manifest& m, uint32_t count, const std::vector<uint64_t>& lengths, int fd,
                         const std::string& outPath, const TableCheck& check, Built* built)
{
    const Complaint say(m.origin);
    const uint64_t dataStart = UPDATE_SubImageDataStart(count);

    std::vector<UPDATE_SUBIMG_S> table(count);
    std::memset(table.data(), 0, table.size() * sizeof(UPDATE_SUBIMG_S));
    uint64_t cursor = dataStart;
    for (size_t i = 0; i < m.images.size(); ++i) {
        const SubImage& image = m.images[i];
        if (cursor + lengths[i] > UINT32_MAX)
            return say.Of(image, ImageLabel(image) + " would end past 4 GiB, beyond what a 32-bit offset reaches");
        UPDATE_SUBIMG_S& entry = table[image.index];
        UPDATE_CopyText(entry.FileName, sizeof(entry.FileName), image.name.c_str());
        entry.FileLength = image.fileLength.value_or(static_cast<uint32_t>(lengths[i]));
        entry.FileOffset = image.fileOffset.value_or(static_cast<uint32_t>(cursor));
        entry.FlashOffset = image.flashOffset;
        entry.Reserved = image.reserved;
        cursor += lengths[i];
    }
    if (check) {
        const std::string refused = TableCheckProblems(m, table, check, say);
        if (!refused.empty())
            return refused;
    }

    // Head block with the count and the table; the version head follows once
    // the checksum is known (a long table reaches into the checksummed part).
    std::vector<uint8_t> front(static_cast<size_t>(dataStart), 0);
    UPDATE_PutLe32(front.data() + UPDATE_SUBIMG_COUNT_OFFSET, count);
    for (uint32_t i = 0; i < count; ++i)
        UPDATE_EncodeSubImage(&table[i], front.data() + UPDATE_SUBIMG_TABLE_OFFSET + size_t{i} * UPDATE_SUBIMG_SIZE);
    PackageWriter out(fd);
    if (!out.Write(front.data(), front.size()))
        return WriteFailed(outPath);

    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[UPDATE_PACKAGE_BUFFER_SIZE]);
    if (buffer == nullptr)
        return "no memory for the copy buffer";
    for (size_t i = 0; i < m.images.size(); ++i) {
        const std::string err = CopyImage(m.images[i], lengths[i], out, buffer.get(), outPath, say);
        if (!err.empty())
            return err;
    }

    UPDATE_PKG_HEAD_S head{};
    const std::string headText = HeadText(m, out.Crc());
    std::memcpy(head.szVersionHead, headText.data(), headText.size());
    const std::string compat = CompatText(m.boards);
    std::memcpy(head.szCompatList, compat.data(), compat.size());
    head.ulSubImgCount = count;
    uint8_t raw[UPDATE_SUBIMG_TABLE_OFFSET];
    UPDATE_EncodePkgHead(&head, raw);
    if (::pwrite(fd, raw, sizeof(raw), 0) != static_cast<ssize_t>(sizeof(raw)))
        return WriteFailed(outPath);

    if (built != nullptr) {
        built->crc = out.Crc();
        built->size = out.Position();
        built->table = std::move(table);
    }
    return std::string();
}

} // namespace

std::string ManifestPlace(const ManifestOrigin& origin, unsigned line, const std::string& text)
{
    if (!origin.file.empty())
        return origin.file + (line != 0 ? ":" + Str(line) : std::string()) + ": " + text;
    return line != 0 ? "line " + Str(line) + ": " + text : text;
}

std::string Build(const Manifest& manifest, const std::string& outPath, Built* built, const TableCheck& check)
{
    const Complaint say(manifest.origin);
    const uint32_t count = TableCount(manifest);
    for (const std::string& err : {CheckHead(manifest, say), CheckBoards(manifest, say), CheckTable(manifest, count, say)})
        if (!err.empty())
            return err;
    std::vector<uint64_t> lengths(manifest.images.size());
    for (size_t i = 0; i < manifest.images.size(); ++i) {
        const std::string err = SourceLength(manifest.images[i], &lengths[i], say);
        if (!err.empty())
            return err;
    }

    // Built beside the target and renamed at the end, so that a failure
    // leaves no half package and an older one stays as it was.
    ReplacementFile out(outPath, 0644);
    if (!out.Valid())
        return out.Error();
    const std::string err = WritePackage(manifest, count, lengths, out.Fd(), outPath, check, built);
    return err.empty() ? out.Commit() : err;
}

ReplacementFile::ReplacementFile(const std::string& target, mode_t mode) : target_(target)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%08x", static_cast<unsigned>(random()));
        temp_ = target + suffix;
        // O_EXCL refuses a name that exists, a link included, and only that case (EEXIST) is worth
        // another random suffix. The name extends the target's, so both lie in the same directory
        // and the rename need not cross file systems.
        fd_ = base::OpenFile(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_.Valid() || errno != EEXIST)
            break;
    }
    if (!fd_.Valid()) {
        error_ = "cannot create " + temp_ + " to write " + target + ": " + std::strerror(errno);
        // After a failed creation the name may belong to someone else's file, which the destructor
        // must not unlink.
        temp_.clear();
    }
}

ReplacementFile::~ReplacementFile()
{
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

std::string ReplacementFile::Commit()
{
    std::string err;
    // The data is forced to storage before the name changes; otherwise a crash could leave the
    // target naming a file whose contents never arrived.
    if (::fsync(fd_.Get()) != 0)
        err = "cannot write " + temp_ + ": " + std::strerror(errno);
    fd_.Reset();
    if (err.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
        err = "cannot rename " + temp_ + " to " + target_ + ": " + std::strerror(errno);
    // Only a successful rename clears the name; in the other cases the destructor deletes the
    // file. Since the descriptor is closed by now, Commit is to be called once.
    if (err.empty())
        temp_.clear();
    return err;
}

// "A$$B" gives "A", "" and "B", and "A$" gives "A" and "": empty fields are kept so that the
// positions stay true. An empty block gives no fields at all.
std::vector<std::string> SplitFields(const char* text, size_t blockSize)
{
    std::vector<std::string> fields;
    // strnlen keeps the read inside the block when no zero byte ends it.
    const std::string all(text, strnlen(text, blockSize));
    if (all.empty())
        return fields;
    size_t start = 0;
    for (;;) {
        const size_t sep = all.find(UPDATE_PACKAGE_SEPARATOR, start);
        fields.push_back(all.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos)
            return fields;
        start = sep + 1;
    }
}

bool ParseCrcField(const std::string& text, uint32_t* crc)
{
    if (text.empty() || text.size() > UPDATE_HEAD_CRC_MAX)
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so the value is at most 4294967295 before the next step, and
        // ten times that plus 9 stays far inside 64 bits.
        if (value > UINT32_MAX)
            return false;
    }
    *crc = static_cast<uint32_t>(value);
    return true;
}

// The text starts with a blank or is empty, as CheckTable appends it to the entry's label.
std::string EntryProblem(const UPDATE_SUBIMG_S& entry, uint32_t count, uint64_t size)
{
    // Added in 64 bits so that the message shows the true end: offset 4294967000 and length 1000
    // give 4294968000 rather than a wrapped 704.
    const uint64_t end = uint64_t{entry.FileOffset} + entry.FileLength;
    switch (UPDATE_CheckSubImageEntry(&entry, count, size)) {
    case UPDATE_ENTRY_ERR_E::kNone:
    case UPDATE_ENTRY_ERR_E::kAbsent:
        return std::string();
    case UPDATE_ENTRY_ERR_E::kWraps:
        return " ends at " + Str(end) + ", past the 4 GiB a 32-bit offset reaches";
    case UPDATE_ENTRY_ERR_E::kInHead:
        return " starts at " + Str(entry.FileOffset) + ", inside the head or the table (data starts at " +
               Str(UPDATE_SubImageDataStart(count)) + ")";
    case UPDATE_ENTRY_ERR_E::kPastEnd:
        return " ends at " + Str(end) + ", past the end of the file (" + Str(size) + " bytes)";
    }
    return " is not valid";
}

namespace {

void Add(Inspection& in, const char* code, const std::string& text, std::optional<uint32_t> index = std::nullopt)
{
    in.problems.push_back(Problem{code, text, index});
}

void CheckHeadTexts(Inspection& in)
{
    if (strnlen(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE) == UPDATE_VERSION_HEAD_SIZE)
        Add(in, "head-unterminated", "the version head is not terminated within its 256 bytes");
    if (strnlen(in.head.szCompatList, UPDATE_COMPAT_LIST_SIZE) == UPDATE_COMPAT_LIST_SIZE)
        Add(in, "boards-unterminated", "the board list is not terminated within its 1792 bytes");
    if (in.boards.empty())
        Add(in, "boards-empty", "the board list is empty: no board admits the package");
    else if (in.boards.size() > kMaxBoards)
        Add(in, "boards-too-many",
            Str(in.boards.size()) + " compatible boards; the updater examines only the first " + Str(kMaxBoards));

    const char* const names[] = {"inner version", "second field", "public version", "checksum field"};
    const size_t limits[] = {UPDATE_HEAD_INNER_MAX, UPDATE_HEAD_SECOND_MAX, UPDATE_HEAD_PUBLIC_MAX, UPDATE_HEAD_CRC_MAX};
    for (size_t i = 0; i < 4 && i < in.headFields.size(); ++i)
        if (in.headFields[i].size() > limits[i])
            Add(in, "head-field-too-long", std::string("the ") + names[i] + " is " + Str(in.headFields[i].size()) +
                                               " characters; the updater keeps " + Str(limits[i]));
    if (in.headFields.size() < 4) {
        Add(in, "head-fields-missing",
            "the version head has " + Str(in.headFields.size()) + " field(s); the checksum is the 4th");
        return;
    }
    in.hasStoredCrc = ParseCrcField(in.headFields[3], &in.storedCrc);
    if (!in.hasStoredCrc)
        Add(in, "checksum-field-invalid",
            "the checksum field " + Quoted(in.headFields[3]) + " is not an unsigned 32-bit decimal number");
}

// The code of what the updater finds wrong with an entry.
const char* EntryCode(UPDATE_ENTRY_ERR_E err)
{
    switch (err) {
    case UPDATE_ENTRY_ERR_E::kWraps:
        return "entry-past-4gib";
    case UPDATE_ENTRY_ERR_E::kInHead:
        return "entry-in-head";
    case UPDATE_ENTRY_ERR_E::kPastEnd:
        return "entry-past-end";
    case UPDATE_ENTRY_ERR_E::kNone:
    case UPDATE_ENTRY_ERR_E::kAbsent:
        break;
    }
    return "entry-invalid";
}

void CheckTable(int fd, Inspection& in)
{
    uint32_t count = 0;
    if (UPDATE_ReadSubImageCount(fd, &count) != UPDATE_TABLE_ERR_E::kNone) {
        if (in.size < UPDATE_SUBIMG_TABLE_OFFSET)
            Add(in, "file-too-short", "the file ends before the sub-image count at 2048");
        else
            Add(in, "count-zero", "the sub-image count is 0");
        return;
    }
    const uint64_t tableEnd = UPDATE_SUBIMG_TABLE_OFFSET + uint64_t{count} * UPDATE_SUBIMG_SIZE;
    if (tableEnd > in.size) {
        Add(in, "table-past-end", "the table of " + Str(count) + " entries ends at " + Str(tableEnd) +
                                      ", past the end of the file (" + Str(in.size) + " bytes)");
        return;
    }
    if (UPDATE_ReadSubImageTable(fd, count, &in.table) != UPDATE_TABLE_ERR_E::kNone) {
        Add(in, "table-unreadable", "the table of " + Str(count) + " entries cannot be read");
        return;
    }
    // Every present entry as the updater checks it before it writes.
    for (uint32_t i = 0; i < in.table.Count(); ++i) {
        const UPDATE_SUBIMG_S& e = *in.table.At(i);
        const std::string label = "entry " + Str(i) + " (" + UPDATE_LogText(e.FileName, sizeof(e.FileName)).c_str() + ")";
        if (strnlen(e.FileName, sizeof(e.FileName)) == sizeof(e.FileName))
            Add(in, "entry-name-unterminated", label + ": the name is not terminated within its 128 bytes", i);
        const std::string problem = EntryProblem(e, count, in.size);
        if (!problem.empty())
            Add(in, EntryCode(UPDATE_CheckSubImageEntry(&e, count, in.size)), label + problem, i);
    }
}

} // namespace

std::string Inspect(const std::string& path, Inspection* inspection)
{
    Inspection& in = *inspection;
    in = Inspection();
    const UniqueFd fd = base::OpenFile(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    in.size = static_cast<uint64_t>(st.st_size);

    uint8_t raw[UPDATE_SUBIMG_TABLE_OFFSET] = {};
    if (ReadFull(fd, raw, sizeof(raw)) < 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    UPDATE_DecodePkgHead(raw, &in.head);
    in.headFields = SplitFields(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE);
    in.boards = SplitFields(in.head.szCompatList, UPDATE_COMPAT_LIST_SIZE);

    CheckHeadTexts(in);
    CheckTable(fd.Get(), in);
    if (in.size < UPDATE_PACKAGE_DATA_OFFSET)
        Add(in, "data-missing", "the file is " + Str(in.size) + " bytes; sub-image data starts at 4096");
    in.hasComputedCrc = UPDATE_CalcPackageCrc(fd.Get(), &in.computedCrc) == 0;
    if (!in.hasComputedCrc)
        Add(in, "checksum-unreadable", "the checksum cannot be computed");
    else if (in.hasStoredCrc && in.storedCrc != in.computedCrc)
        Add(in, "checksum-mismatch",
            "the stored checksum " + Str(in.storedCrc) + " differs from the computed " + Str(in.computedCrc));
    return std::string();
}

} // namespace package
