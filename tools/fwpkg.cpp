// fwpkg: makes and checks firmware packages ("Program.bin") on the host.
//
//   fwpkg create  <manifest> <package>
//   fwpkg list    [--json] <package>
//   fwpkg verify  [--key <public.pem>] [--board <n>] <package>
//   fwpkg extract <package> <index> <output>
//   fwpkg sign    --key <private.pem> <package>
//
// Exit status 0 on success (also for --help), 1 when the input is wrong or a
// check fails, 2 for a wrong command line.
#include "base/text.h"
#include "board_check.h"
#include "flash/layout.h"
#include "manifest.h"
#include "package/builder.h"
#include "package/signature.h"
#include "package/signer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The usage text: asked for on standard output, after a wrong command line
// on standard error, after what was wrong with it.
int Usage(FILE* stream = stderr, const std::string& wrong = std::string())
{
    if (!wrong.empty())
        std::fprintf(stream, "fwpkg: %s\n", wrong.c_str());
    std::fprintf(stream,
                 "usage: fwpkg create <manifest> <package>\n"
                 "       fwpkg list [--json] <package>\n"
                 "       fwpkg verify [--key <public.pem>] [--board <n>] <package>\n"
                 "       fwpkg extract <package> <index> <output>\n"
                 "       fwpkg sign --key <private.pem> <package>\n"
                 "       fwpkg --help\n");
    // The stream decides the status: standard output means the text was asked for and gives 0, any
    // other stream gives 2.
    return stream == stdout ? 0 : kUsage;
}

// Hands back the failure status, so that a caller can report and leave in one return statement.
int Fail(const std::string& what)
{
    std::fprintf(stderr, "fwpkg: %s\n", what.c_str());
    return kFailed;
}

// "a/m.txt" gives "a", "/m.txt" gives "/", and a bare "m.txt" gives an empty string.
std::string DirName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // Cutting at a slash in position 0 would leave an empty string, the same answer as for a path
    // without a directory.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// On false the text is left untouched, and the callers build their message from errno. An empty
// file counts as read and gives an empty text.
bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::ostringstream all;
    all << file.rdbuf();
    *text = all.str();
    return true;
}

std::string Hex(uint32_t v)
{
    // "0x", eight digits and the terminator take 11 of the 16 bytes; 255 comes out as 0x000000ff.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08" PRIx32, v);
    return text;
}

int Create(const std::string& manifestPath, const std::string& packagePath)
{
    std::string text;
    if (!ReadText(manifestPath, &text))
        return Fail("cannot read manifest " + manifestPath + ": " + std::strerror(errno));

    package::Manifest manifest;
    // The manifest's own directory goes along with its text, as the parser is given no other hint
    // of where the manifest lies. An empty string means success here and for Build.
    std::string err = tools::ParseManifest(text, DirName(manifestPath), &manifest);
    if (!err.empty())
        return Fail(manifestPath + ": " + err);
    package::Built built;
    err = package::Build(manifest, packagePath, &built);
    if (!err.empty())
        return Fail(packagePath + ": " + err);
    std::printf("%s: %zu entries, %" PRIu64 " bytes, checksum %" PRIu32 " (%s)\n", packagePath.c_str(), built.table.size(),
                built.size, built.crc, Hex(built.crc).c_str());
    return 0;
}

// Prints every problem; the status of a check.
int Verdict(const std::string& packagePath, const package::Inspection& in)
{
    // Problems go to standard error, which keeps the output of "list --json" pure JSON even for a
    // package that fails.
    for (const std::string& problem : in.problems)
        std::fprintf(stderr, "fwpkg: %s: %s\n", packagePath.c_str(), problem.c_str());
    return in.problems.empty() ? 0 : kFailed;
}

// Texts of the package are shown escaped: a name cannot drive the terminal.
std::string EntryName(const UPDATE_SUBIMG_S& e) { return UPDATE_LogText(e.FileName, sizeof(e.FileName)).c_str(); }

// A JSON string of a package text: control characters, quotes and the
// backslash escaped, and bytes above 126 as the code point of that byte, so
// that any package gives valid JSON and no byte is lost.
std::string Json(const char* text, size_t max = static_cast<size_t>(-1))
{
    std::string out = "\"";
    // The limit is tested before the byte is read, so a fixed-size field filled to its end without
    // a terminator is not read past it. With the default limit the text must be terminated.
    for (size_t i = 0; i < max && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            // A backslash, 'u', four hex digits and the terminator need 7 bytes.
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
std::string Json(const std::string& text) { return Json(text.c_str(), text.size()); }

// The four head fields by name; null for one the head lacks.
std::string JsonHeadField(const package::Inspection& in, size_t i)
{
    return i < in.headFields.size() ? Json(in.headFields[i]) : "null";
}

// Writes the object piece by piece. List separators are printed before each element except the
// first, so an empty list comes out as valid JSON without a special case.
void PrintJson(const std::string& packagePath, const package::Inspection& in)
{
    std::printf("{\n  \"package\": %s,\n  \"size\": %" PRIu64 ",\n", Json(packagePath).c_str(), in.size);
    std::printf("  \"version_head\": %s,\n", Json(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE).c_str());
    const char* const fieldNames[] = {"inner_version", "second_field", "public_version", "checksum_field"};
    // The four keys are printed even when the head has fewer fields, so a reader can rely on them;
    // fields after the fourth appear in the plain listing but not here.
    for (size_t i = 0; i < 4; ++i)
        std::printf("  \"%s\": %s,\n", fieldNames[i], JsonHeadField(in, i).c_str());
    std::printf("  \"boards\": [");
    for (size_t i = 0; i < in.boards.size(); ++i)
        std::printf("%s%s", i == 0 ? "" : ", ", Json(in.boards[i]).c_str());
    std::printf("],\n  \"count\": %" PRIu32 ",\n  \"sub_images\": [", in.table.Count());
    for (uint32_t i = 0; i < in.table.Count(); ++i) {
        const UPDATE_SUBIMG_S& e = *in.table.At(i);
        std::printf("%s\n    {\"index\": %" PRIu32 ", \"present\": %s, \"name\": %s, \"length\": %" PRIu32
                    ", \"offset\": %" PRIu32 ", \"flash_offset\": %" PRIu32 ", \"reserved\": %" PRIu32 "}",
                    i == 0 ? "" : ",", i, e.FileLength != 0 ? "true" : "false",
                    Json(e.FileName, sizeof(e.FileName)).c_str(), e.FileLength, e.FileOffset, e.FlashOffset,
                    e.Reserved);
    }
    // Kept as text so that a missing checksum can be shown as null rather than as a number that
    // might be real.
    const std::string stored = in.hasStoredCrc ? std::to_string(in.storedCrc) : "null";
    const std::string computed = in.hasComputedCrc ? std::to_string(in.computedCrc) : "null";
    std::printf("%s],\n  \"checksum\": {\"stored\": %s, \"computed\": %s},\n  \"problems\": [", in.table.Empty() ? "" : "\n  ",
                stored.c_str(), computed.c_str());
    for (size_t i = 0; i < in.problems.size(); ++i)
        std::printf("%s%s", i == 0 ? "" : ", ", Json(in.problems[i]).c_str());
    // Taken from the same list as Verdict's status: "sound" is true exactly when the command exits
    // with 0.
    std::printf("],\n  \"sound\": %s\n}\n", in.problems.empty() ? "true" : "false");
}

int List(const std::string& packagePath, bool json)
{
    package::Inspection in;
    // A returned error ends the command, while defects collected in in.problems do not: such a
    // package is still listed, and Verdict turns them into status 1 at the end.
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    if (json) {
        PrintJson(packagePath, in);
        // Standard output may be buffered while standard error is not; flushing first keeps the
        // listing ahead of the problems when both go to one place.
        std::fflush(stdout);
        return Verdict(packagePath, in);
    }

    const char* const fieldNames[] = {"inner version", "second field", "public version", "checksum field"};
    std::printf("package %s, %" PRIu64 " bytes\n", packagePath.c_str(), in.size);
    std::printf("version head: \"%s\"\n", UPDATE_LogText(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE).c_str());
    // Unlike the JSON output, this walks the fields that are there: a head with two shows two
    // lines, and one with six marks the last two as ignored.
    for (size_t i = 0; i < in.headFields.size(); ++i)
        std::printf("  %-15s %s\n", i < 4 ? fieldNames[i] : "(ignored)", UPDATE_LogText(in.headFields[i].c_str()).c_str());
    std::printf("compatible boards: %zu\n", in.boards.size());
    for (size_t i = 0; i < in.boards.size(); ++i)
        std::printf("  %2zu %s\n", i, UPDATE_LogText(in.boards[i].c_str()).c_str());

    if (!in.table.Empty()) {
        std::printf("sub-images: %" PRIu32 " table entries\n", in.table.Count());
        std::printf("  %5s %10s %10s %10s %10s  %s\n", "index", "length", "offset", "flash", "reserved", "name");
        for (uint32_t i = 0; i < in.table.Count(); ++i) {
            const UPDATE_SUBIMG_S& e = *in.table.At(i);
            // The short row is for entries with neither length nor name. An entry of length 0 that
            // still has a name keeps its full row, with "(absent)" at the end, so its other values
            // stay visible.
            if (e.FileLength == 0 && e.FileName[0] == '\0')
                std::printf("  %5" PRIu32 " %10s\n", i, "absent");
            else
                std::printf("  %5" PRIu32 " %10" PRIu32 " %10s %10s %10s  %s%s\n", i, e.FileLength, Hex(e.FileOffset).c_str(),
                            Hex(e.FlashOffset).c_str(), Hex(e.Reserved).c_str(), EntryName(e).c_str(),
                            e.FileLength == 0 ? " (absent)" : "");
        }
    }

    const std::string stored = in.hasStoredCrc ? std::to_string(in.storedCrc) + " (" + Hex(in.storedCrc) + ")" : "none";
    const std::string computed = in.hasComputedCrc ? std::to_string(in.computedCrc) + " (" + Hex(in.computedCrc) + ")" : "none";
    // A checksum missing on either side counts as a difference, so "none" is not reported as
    // agreeing with "none".
    const bool agree = in.hasStoredCrc && in.hasComputedCrc && in.storedCrc == in.computedCrc;
    std::printf("checksum: stored %s, computed %s: %s\n", stored.c_str(), computed.c_str(), agree ? "agree" : "DIFFER");
    std::fflush(stdout);
    return Verdict(packagePath, in);
}

// The places the board's updater writes the sub-images to; its problems
// join the package's.
void CheckAgainstBoard(uint32_t boardId, package::Inspection* in)
{
    if (in->table.Empty())
        return; // the table's own problem is reported already
    tools::BoardCheck board;
    // The result can be passed over because main has already run ParseBoard, which turns away a
    // number without a layout or an MTD table.
    tools::CheckBoard(boardId, in->table, &board);
    std::printf("%s:\n", board.board.c_str());
    for (const std::string& line : board.placements)
        std::printf("  %s\n", line.c_str());
    // Added to the list instead of printed here, so that Verdict reports them like the others and
    // they count towards the exit status.
    in->problems.insert(in->problems.end(), board.problems.begin(), board.problems.end());
}

// With a public key, the package's signature ("PACKAGE.sig") is checked too,
// as an updater built with that key checks it; with a board, the package
// against that board's layout.
int Verify(const std::string& packagePath, const std::string* keyPath, const uint32_t* boardId)
{
    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    // Has to run before Verdict, which reads the problem list once; problems added later would not
    // reach the status.
    if (boardId != nullptr)
        CheckAgainstBoard(*boardId, &in);
    std::fflush(stdout);
    int status = Verdict(packagePath, in);
    std::string signature;
    // The signature is examined even when the package already has problems, so one run reports
    // both. A bad signature turns the status into a failure, but a good one does not clear an
    // earlier failure.
    if (keyPath != nullptr) {
        std::string pem;
        if (!ReadText(*keyPath, &pem))
            return Fail("cannot read key " + *keyPath + ": " + std::strerror(errno));
        const std::string sigPath = packagePath + UPDATE_SIGNATURE_SUFFIX;
        const UPDATE_SIGNATURE_E result =
            UPDATE_VerifyPackageSignature(packagePath.c_str(), sigPath.c_str(), pem.c_str());
        if (result != UPDATE_SIGNATURE_E::kGood)
            status = Fail(sigPath + ": signature " + UPDATE_SignatureProblem(result));
        else
            signature = ", signature good";
    }
    // Names the signature and the board just when they were asked for. The temporary strings
    // behind the c_str() calls live until printf has returned, so they must stay inside this one
    // statement.
    if (status == 0)
        std::printf("%s: OK, checksum %" PRIu32 " (%s)%s%s\n", packagePath.c_str(), in.computedCrc,
                    Hex(in.computedCrc).c_str(), signature.c_str(),
                    boardId != nullptr ? (", fits board " + std::to_string(*boardId)).c_str() : "");
    return status;
}

int Sign(const std::string& keyPath, const std::string& packagePath)
{
    // Verify builds the same path from the package name, so both commands have to use the same
    // suffix.
    const std::string sigPath = packagePath + UPDATE_SIGNATURE_SUFFIX;
    const std::string err = package::SignPackage(packagePath, keyPath, sigPath);
    if (!err.empty())
        return Fail(err);
    std::printf("%s: signature of %s\n", sigPath.c_str(), packagePath.c_str());
    return 0;
}

int Extract(const std::string& packagePath, const std::string& indexText, const std::string& outputPath)
{
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an older value
    // would make a good index look bad.
    errno = 0;
    const unsigned long index = std::strtoul(indexText.c_str(), &end, 10);
    // strtoul accepts a minus sign and negates, so "-1" is refused by its first character; "3x" is
    // caught by the character left at end. The upper limit matters where unsigned long has 64
    // bits: 4294967296 would become index 0 in the cast below.
    if (indexText.empty() || *end != '\0' || errno != 0 || indexText[0] == '-' || index > UINT32_MAX)
        return Fail("bad sub-image index \"" + indexText + "\"");

    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    // Prints the problems found by Inspect first, since they say why there is no table.
    if (in.table.Empty()) {
        Verdict(packagePath, in);
        return Fail(packagePath + ": the sub-image table cannot be read");
    }
    // With 5 entries the last valid index is 4; index 5 gives a null pointer.
    const UPDATE_SUBIMG_S* entry = in.table.At(static_cast<uint32_t>(index));
    if (entry == nullptr)
        return Fail(packagePath + ": index " + indexText + " is past the end of the table (" + std::to_string(in.table.Count()) +
                    " entries)");
    const UPDATE_SUBIMG_S e = *entry;
    if (e.FileLength == 0)
        return Fail(packagePath + ": sub-image " + indexText + " is absent (length 0)");
    // Just the wanted entry is checked here. Problems elsewhere in the package neither stop the
    // extraction nor get printed.
    const std::string problem = package::EntryProblem(e, in.table.Count(), in.size);
    if (!problem.empty())
        return Fail(packagePath + ": sub-image " + indexText + " (" + EntryName(e) + ")" + problem);

    // Written beside the output and renamed over it, so the package that is
    // read cannot be the file that is written.
    struct stat pkg {}, out {};
    // Device and inode identify the file itself, so another spelling of the path, a symbolic link
    // or a hard link is recognised too. When the output does not exist yet, the second stat fails
    // and the comparison is skipped.
    if (::stat(packagePath.c_str(), &pkg) == 0 && ::stat(outputPath.c_str(), &out) == 0 && pkg.st_dev == out.st_dev &&
        pkg.st_ino == out.st_ino)
        return Fail(outputPath + " is the package " + packagePath + " itself; extract to another file");
    package::ReplacementFile file(outputPath, 0666);
    if (!file.Valid())
        return Fail(file.Error());
    // A failure returns before Commit, so a partly written sub-image is not put under the output
    // name.
    if (UPDATE_ExtractSubImageTo(packagePath.c_str(), e.FileOffset, e.FileLength, file.Fd()) != 0)
        return Fail("cannot extract sub-image " + indexText + " to " + outputPath);
    const std::string committed = file.Commit();
    if (!committed.empty())
        return Fail(committed);
    std::printf("%s: sub-image %s (%s), %" PRIu32 " bytes\n", outputPath.c_str(), indexText.c_str(), EntryName(e).c_str(),
                e.FileLength);
    return 0;
}

// The command line: a command, its options (words that begin with "--";
// "--" alone ends them) and its operands.
struct COMMAND_S {
    const char* name;
    size_t operands;
    unsigned options; // OPTION_E bits it takes
    // Must be a subset of options; otherwise the parser would refuse an option and then demand it.
    unsigned needed;  // of those, the ones it cannot go without
};
// Each value is a separate bit, because the sets are combined with | and tested with &. The next
// new option takes 8.
enum OPTION_E : unsigned { kKey = 1, kBoard = 2, kJson = 4 };
constexpr COMMAND_S kCommands[] = {
    {"create", 2, 0, 0}, {"list", 1, kJson, 0}, {"verify", 1, kKey | kBoard, 0},
    {"extract", 3, 0, 0}, {"sign", 1, kKey, kKey},
};
struct OPTION_S {
    const char* word;
    OPTION_E bit;
    // The text also completes the parser's message, as in "--key needs a key file".
    const char* value; // what its value is; nullptr: it takes none
};
constexpr OPTION_S kOptions[] = {
    {"--key", kKey, "a key file"}, {"--board", kBoard, "a board number"}, {"--json", kJson, nullptr},
};

// The command pointer refers to a row of kCommands. Whether key and board were given is told by
// the bits in given, not by the strings, as an empty argument is possible.
struct REQUEST_S {
    const COMMAND_S* command = nullptr;
    unsigned given = 0;
    std::string key;
    std::string board;
    std::vector<std::string> operands;
};

// "" and the request, or what is wrong with the command line.
std::string ParseCommandLine(int argc, char** argv, REQUEST_S* req)
{
    // Relies on main having checked that argv[1] exists. The command must be the first word:
    // "fwpkg --json list p" fails with unknown command "--json".
    for (const COMMAND_S& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0)
            req->command = &c;
    if (req->command == nullptr)
        return std::string("unknown command \"") + argv[1] + "\"";
    const std::string name = req->command->name;
    bool optionsEnd = false;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        // A word with a single dash, such as "-x", is an operand; after "--", so is "--json".
        if (optionsEnd || word.compare(0, 2, "--") != 0) {
            req->operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnd = true;
            continue;
        }
        const OPTION_S* option = nullptr;
        for (const OPTION_S& o : kOptions)
            if (word == o.word)
                option = &o;
        if (option == nullptr)
            return "unknown option " + word;
        // The order of the checks picks the message: an option that exists but does not belong to
        // the command, as in "list --key k p", gets "list takes no --key" before its value is
        // looked at.
        if ((req->command->options & option->bit) == 0)
            return name + " takes no " + word;
        if ((req->given & option->bit) != 0)
            return word + " is given twice";
        req->given |= option->bit;
        if (option->value == nullptr)
            continue;
        // The next word is taken as the value whatever it looks like, and the increment below
        // keeps the loop from seeing it again as an operand. Values go to key for --key and to
        // board otherwise, so another option with a value needs a field of its own.
        if (i + 1 >= argc)
            return word + " needs " + option->value;
        (option->bit == kKey ? req->key : req->board) = argv[++i];
    }
    // The message can name --key outright because it is the one option that a row of kCommands
    // requires.
    if ((req->given & req->command->needed) != req->command->needed)
        return name + " needs --key";
    // The exact count is what lets main index the operands without checking: two for create, three
    // for extract, one for the others.
    if (req->operands.size() != req->command->operands)
        return name + " takes " + std::to_string(req->command->operands) + " file or index argument(s), not " +
               std::to_string(req->operands.size());
    return std::string();
}

// "" and the board id, or why the text names no board the updater has a layout for.
std::string ParseBoard(const std::string& text, uint32_t* boardId)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(text.c_str(), &end, 10);
    // Requiring a digit first rules out the blanks and signs that strtoul would skip or accept,
    // such as " 7" or "+7".
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || id > UINT32_MAX)
        return "--board takes a board number, not \"" + text + "\"";
    // Both lookups must succeed: a board that has a layout but no MTD table is refused as well.
    if (UPDATE_FindBoardLayout(static_cast<uint32_t>(id)) == nullptr ||
        UPDATE_FindMtdTable(static_cast<uint32_t>(id)) == nullptr)
        return "the updater has no layout for board " + text + " (it has boards 0 to " +
               std::to_string(UPDATE_BOARD_COUNT - 1) + ")";
    *boardId = static_cast<uint32_t>(id);
    return std::string();
}

} // namespace

// Settles the whole command line, board number included, before a command runs, so a usage error
// exits with 2 without a package having been opened.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr, "no command");
    // Help is looked for ahead of parsing, so it is shown even beside an unknown command or
    // missing operands. The scan stops at "--", which leaves "--help" usable as a file name after
    // it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0)
            return Usage(stdout);
    }
    REQUEST_S req;
    const std::string wrong = ParseCommandLine(argc, argv, &req);
    if (!wrong.empty())
        return Usage(stderr, wrong);
    uint32_t boardId = 0;
    if ((req.given & kBoard) != 0) {
        const std::string badBoard = ParseBoard(req.board, &boardId);
        if (!badBoard.empty())
            return Usage(stderr, badBoard);
    }
    const std::vector<std::string>& op = req.operands;
    const std::string command = req.command->name;
    if (command == "create")
        return Create(op[0], op[1]);
    if (command == "list")
        return List(op[0], (req.given & kJson) != 0);
    // Null pointers stand for options not given; the number itself could not say so, since 0 is a
    // valid board. Both targets live in main and outlast the call.
    if (command == "verify")
        return Verify(op[0], (req.given & kKey) != 0 ? &req.key : nullptr, (req.given & kBoard) != 0 ? &boardId : nullptr);
    if (command == "sign")
        return Sign(req.key, op[0]);
    // What remains is extract, as the other four commands have returned above. A new row in
    // kCommands needs its own branch before this line, or it would run as extract.
    return Extract(op[0], op[1], op[2]);
}
