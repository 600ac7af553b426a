// fwpkg: makes and checks firmware packages ("Program.bin") on the host.
//
//   fwpkg create  [--board <n>] <manifest> <package>
//   fwpkg list    [--json] <package>
//   fwpkg verify  [--json] [--key <public.pem>] [--board <n>] [--board-type <name>]... <package>
//   fwpkg extract <package> <index> <output>
//   fwpkg sign    --key <private.pem> [--pass env:VAR|file:PATH] <package>
//
// Exit status 0 on success (also for --help and --version), 1 when the input
// is wrong or a check fails, 2 for a wrong command line.
#include "base/build_config.h"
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
#include <unistd.h>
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
                 "usage: fwpkg create [--board <n>] <manifest> <package>\n"
                 "       fwpkg list [--json] <package>\n"
                 "       fwpkg verify [--json] [--key <public.pem>] [--board <n>] [--board-type <name>]... <package>\n"
                 "       fwpkg extract <package> <index> <output>\n"
                 "       fwpkg sign --key <private.pem> [--pass env:VAR|file:PATH] <package>\n"
                 "       fwpkg --help | --version\n");
    return stream == stdout ? 0 : kUsage;
}

// One message a line; a text of several lines is several messages.
int Fail(const std::string& what)
{
    std::istringstream lines(what);
    for (std::string line; std::getline(lines, line);)
        std::fprintf(stderr, "fwpkg: %s\n", line.c_str());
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

// A signature beside the output signed the package it replaces: left
// there, it would be taken for the new package's and refused by every
// recorder with a key. Removed, and said so; 0, or 1 when it stays.
int RemoveStaleSignature(const std::string& packagePath)
{
    const std::string sigPath = packagePath + UPDATE_SIGNATURE_SUFFIX;
    struct stat st {};
    if (::lstat(sigPath.c_str(), &st) != 0)
        return 0;
    if (::unlink(sigPath.c_str()) != 0)
        return Fail("cannot remove " + sigPath + ", the signature of the package " + packagePath +
                    " replaced: " + std::strerror(errno));
    std::printf("%s: removed: it signed the package this one replaced (sign the new one with fwpkg sign)\n",
                sigPath.c_str());
    return 0;
}

int Create(const std::string& manifestPath, const std::string& packagePath, const uint32_t* boardId)
{
    std::string text;
    if (!ReadText(manifestPath, &text))
        return Fail("cannot read manifest " + manifestPath + ": " + std::strerror(errno));

    package::Manifest manifest;
    std::string err = tools::ParseManifest(text, DirName(manifestPath), &manifest, manifestPath);
    if (!err.empty())
        return Fail(err);
    // With a board, what verify --board would refuse is not made at all.
    package::TableCheck fits;
    if (boardId != nullptr)
        fits = [boardId](const UPDATE_SUBIMG_TABLE_S& table) {
            tools::BoardCheck board;
            tools::CheckBoard(*boardId, table, &board);
            return board.problems;
        };
    package::Built built;
    err = package::Build(manifest, packagePath, &built, fits);
    if (!err.empty())
        return Fail(err);
    std::printf("%s: %zu entries, %" PRIu64 " bytes, checksum %" PRIu32 " (%s)%s\n", packagePath.c_str(),
                built.table.size(), built.size, built.crc, Hex(built.crc).c_str(),
                boardId != nullptr ? (", fits board " + std::to_string(*boardId)).c_str() : "");
    return RemoveStaleSignature(packagePath);
}

// Prints every problem; the status of a check.
int Verdict(const std::string& packagePath, const std::vector<package::Problem>& problems)
{
    for (const package::Problem& problem : problems)
        std::fprintf(stderr, "fwpkg: %s: %s\n", packagePath.c_str(), problem.text.c_str());
    return problems.empty() ? 0 : kFailed;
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

// The form of every JSON object fwpkg prints: a program reads "schema"
// first. The number goes up when a field changes its meaning or goes away;
// fields may be added without it.
constexpr const char* kJsonSchema = "fwpkg/2";

std::string JsonNumberOrNull(bool has, uint64_t v) { return has ? std::to_string(v) : "null"; }

// The four head fields by name; null for one the head lacks.
std::string JsonHeadField(const package::Inspection& in, size_t i)
{
    return i < in.headFields.size() ? Json(in.headFields[i]) : "null";
}

std::string JsonProblems(const std::vector<package::Problem>& problems)
{
    std::string out = "[";
    for (size_t i = 0; i < problems.size(); ++i) {
        const package::Problem& p = problems[i];
        out += std::string(i == 0 ? "\n    " : ",\n    ") + "{\"code\": " + Json(p.code) + ", \"text\": " + Json(p.text);
        if (p.index)
            out += ", \"index\": " + std::to_string(*p.index);
        out += "}";
    }
    return out + (problems.empty() ? "]" : "\n  ]");
}

// The package's own part of the JSON object, every line but the last ending
// in a comma; the caller adds its sections and closes it.
void PrintJsonPackage(const std::string& packagePath, const package::Inspection& in)
{
    std::printf("{\n  \"schema\": %s,\n  \"package\": %s,\n  \"size\": %" PRIu64 ",\n", Json(kJsonSchema).c_str(),
                Json(packagePath).c_str(), in.size);
    std::printf("  \"version_head\": %s,\n", Json(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE).c_str());
    const char* const fieldNames[] = {"inner_version", "second_field", "public_version", "checksum_field"};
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
    std::printf("%s],\n  \"checksum\": {\"stored\": %s, \"computed\": %s},\n", in.table.Empty() ? "" : "\n  ",
                JsonNumberOrNull(in.hasStoredCrc, in.storedCrc).c_str(),
                JsonNumberOrNull(in.hasComputedCrc, in.computedCrc).c_str());
}

void PrintJsonVerdict(const std::vector<package::Problem>& problems)
{
    std::printf("  \"problems\": %s,\n  \"sound\": %s\n}\n", JsonProblems(problems).c_str(),
                problems.empty() ? "true" : "false");
}

int List(const std::string& packagePath, bool json)
{
    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    if (json) {
        PrintJsonPackage(packagePath, in);
        PrintJsonVerdict(in.problems);
        std::fflush(stdout);
        return Verdict(packagePath, in.problems);
    }

    const char* const fieldNames[] = {"inner version", "second field", "public version", "checksum field"};
    std::printf("package %s, %" PRIu64 " bytes\n", packagePath.c_str(), in.size);
    std::printf("version head: \"%s\"\n", UPDATE_LogText(in.head.szVersionHead, UPDATE_VERSION_HEAD_SIZE).c_str());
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
    const bool agree = in.hasStoredCrc && in.hasComputedCrc && in.storedCrc == in.computedCrc;
    std::printf("checksum: stored %s, computed %s: %s\n", stored.c_str(), computed.c_str(), agree ? "agree" : "DIFFER");
    std::fflush(stdout);
    return Verdict(packagePath, in.problems);
}

// What verify was asked to check besides the package itself.
struct VERIFY_ASK_S {
    const uint32_t* boardId;              // nullptr: no board
    std::vector<std::string> boardTypes;  // recorders' board types
    const std::string* keyPath;           // nullptr: the signature is not checked
    bool json;
};

// What verify found of the detached signature beside the package.
struct SIGNATURE_FOUND_S {
    std::string file;
    bool present = false;
    bool checked = false;
    bool good = false;
    std::string keyId; // of the key it was checked against
};

// The code of a signature the check refuses.
const char* SignatureCode(UPDATE_SIGNATURE_E result)
{
    switch (result) {
    case UPDATE_SIGNATURE_E::kMissing:
        return "signature-missing";
    case UPDATE_SIGNATURE_E::kMalformed:
        return "signature-malformed";
    case UPDATE_SIGNATURE_E::kMismatch:
        return "signature-mismatch";
    case UPDATE_SIGNATURE_E::kNotRegular:
        return "signature-not-regular";
    case UPDATE_SIGNATURE_E::kBadKey:
        return "key-invalid";
    case UPDATE_SIGNATURE_E::kGood:
    case UPDATE_SIGNATURE_E::kUnreadable:
    case UPDATE_SIGNATURE_E::kNoLibrary:
        break;
    }
    return "signature-unreadable";
}

// The signature as an updater built with the key checks it; without a key,
// only whether there is one. A key that cannot be read ends verify (1).
bool CheckSignature(const std::string& packagePath, const std::string* keyPath, SIGNATURE_FOUND_S* sig,
                    std::vector<package::Problem>* problems)
{
    sig->file = packagePath + UPDATE_SIGNATURE_SUFFIX;
    struct stat st {};
    sig->present = ::lstat(sig->file.c_str(), &st) == 0;
    if (keyPath == nullptr)
        return true;
    std::string pem;
    if (!ReadText(*keyPath, &pem)) {
        Fail("cannot read key " + *keyPath + ": " + std::strerror(errno));
        return false;
    }
    const std::string idErr = package::PublicKeyId(*keyPath, &sig->keyId);
    if (!idErr.empty()) {
        problems->push_back({"key-invalid", idErr, std::nullopt});
        return true;
    }
    sig->checked = true;
    const UPDATE_SIGNATURE_E result = UPDATE_VerifyPackageSignature(packagePath.c_str(), sig->file.c_str(), pem.c_str());
    sig->good = result == UPDATE_SIGNATURE_E::kGood;
    if (!sig->good)
        problems->push_back({SignatureCode(result),
                             sig->file + ": signature " + UPDATE_SignatureProblem(result) +
                                 (result == UPDATE_SIGNATURE_E::kMismatch ? " " + sig->keyId : std::string()),
                             std::nullopt});
    return true;
}

std::string JsonText(const std::string& text) { return text.empty() ? "null" : Json(text); }

void PrintJsonVerify(const std::string& packagePath, const package::Inspection& in, const VERIFY_ASK_S& ask,
                     const tools::BoardCheck& board, const std::vector<tools::BoardTypeCheck>& types,
                     const SIGNATURE_FOUND_S& sig, const std::vector<package::Problem>& problems)
{
    PrintJsonPackage(packagePath, in);
    if (ask.boardId == nullptr) {
        std::printf("  \"board\": null,\n");
    } else {
        std::printf("  \"board\": {\"id\": %" PRIu32 ", \"layout\": %s, \"placements\": [", *ask.boardId,
                    Json(board.board).c_str());
        for (size_t i = 0; i < board.placements.size(); ++i)
            std::printf("%s\n    {\"index\": %" PRIu32 ", \"text\": %s}", i == 0 ? "" : ",", board.placements[i].index,
                        Json(board.placements[i].text).c_str());
        std::printf("%s]},\n", board.placements.empty() ? "" : "\n  ");
    }
    std::printf("  \"board_types\": [");
    for (size_t i = 0; i < types.size(); ++i)
        std::printf("%s{\"type\": %s, \"admitted\": %s, \"entry\": %s}", i == 0 ? "" : ", ", Json(types[i].type).c_str(),
                    types[i].entry >= 0 ? "true" : "false",
                    types[i].entry >= 0 ? std::to_string(types[i].entry).c_str() : "null");
    std::printf("],\n  \"signature\": {\"file\": %s, \"present\": %s, \"checked\": %s, \"good\": %s, \"key_id\": %s},\n",
                Json(sig.file).c_str(), sig.present ? "true" : "false", sig.checked ? "true" : "false",
                !sig.checked ? "null" : sig.good ? "true" : "false", JsonText(sig.keyId).c_str());
    PrintJsonVerdict(problems);
}

// The package's checks, then with a board the package against that board's
// layout, with board types the recorders of those types, and with a public
// key the signature ("PACKAGE.sig") as an updater built with it checks it.
int Verify(const std::string& packagePath, const VERIFY_ASK_S& ask)
{
    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    std::vector<package::Problem> problems = in.problems;
    tools::BoardCheck board;
    if (ask.boardId != nullptr && !in.table.Empty()) { // else the table's own problem is reported already
        tools::CheckBoard(*ask.boardId, in.table, &board);
        problems.insert(problems.end(), board.problems.begin(), board.problems.end());
    }
    const std::vector<tools::BoardTypeCheck> types = tools::CheckBoardTypes(in.head.szCompatList, ask.boardTypes, &problems);
    SIGNATURE_FOUND_S sig;
    if (!CheckSignature(packagePath, ask.keyPath, &sig, &problems))
        return kFailed;

    if (ask.json) {
        PrintJsonVerify(packagePath, in, ask, board, types, sig, problems);
        std::fflush(stdout);
        return Verdict(packagePath, problems);
    }
    if (!board.board.empty()) {
        std::printf("%s:\n", board.board.c_str());
        for (const tools::Placement& p : board.placements)
            std::printf("  %s\n", p.text.c_str());
    }
    if (!types.empty()) {
        std::printf("board types:\n");
        for (const tools::BoardTypeCheck& t : types)
            std::printf("  %s\n", t.text.c_str());
    }
    if (sig.good)
        std::printf("%s: signature good, key %s\n", sig.file.c_str(), sig.keyId.c_str());
    else if (!sig.checked)
        std::printf("%s\n", sig.present ? (sig.file + ": a signature, not checked (give --key)").c_str()
                                        : (sig.file + ": none, the package is not signed").c_str());
    std::fflush(stdout);
    const int status = Verdict(packagePath, problems);
    if (status == 0)
        std::printf("%s: OK, checksum %" PRIu32 " (%s)%s%s\n", packagePath.c_str(), in.computedCrc,
                    Hex(in.computedCrc).c_str(),
                    ask.boardId != nullptr ? (", fits board " + std::to_string(*ask.boardId)).c_str() : "",
                    types.empty() ? "" : ", admitted by every board type given");
    return status;
}

int Sign(const std::string& keyPath, const std::string& passSource, const std::string& packagePath)
{
    const std::string sigPath = packagePath + UPDATE_SIGNATURE_SUFFIX;
    std::string keyId;
    const std::string err = package::SignPackage(packagePath, keyPath, sigPath, passSource, &keyId);
    if (!err.empty())
        return Fail(err);
    std::printf("%s: signature of %s, key %s\n", sigPath.c_str(), packagePath.c_str(), keyId.c_str());
    return 0;
}

int Extract(const std::string& packagePath, const std::string& indexText, const std::string& outputPath)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long index = std::strtoul(indexText.c_str(), &end, 10);
    if (indexText.empty() || *end != '\0' || errno != 0 || indexText[0] == '-' || index > UINT32_MAX)
        return Fail("bad sub-image index \"" + indexText + "\"");

    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    if (in.table.Empty()) {
        Verdict(packagePath, in.problems);
        return Fail(packagePath + ": the sub-image table cannot be read");
    }
    const UPDATE_SUBIMG_S* entry = in.table.At(static_cast<uint32_t>(index));
    if (entry == nullptr)
        return Fail(packagePath + ": index " + indexText + " is past the end of the table (" + std::to_string(in.table.Count()) +
                    " entries)");
    const UPDATE_SUBIMG_S e = *entry;
    if (e.FileLength == 0)
        return Fail(packagePath + ": sub-image " + indexText + " is absent (length 0)");
    const std::string problem = package::EntryProblem(e, in.table.Count(), in.size);
    if (!problem.empty())
        return Fail(packagePath + ": sub-image " + indexText + " (" + EntryName(e) + ")" + problem);

    // Written beside the output and renamed over it, so the package that is
    // read cannot be the file that is written.
    struct stat pkg {}, out {};
    if (::stat(packagePath.c_str(), &pkg) == 0 && ::stat(outputPath.c_str(), &out) == 0 && pkg.st_dev == out.st_dev &&
        pkg.st_ino == out.st_ino)
        return Fail(outputPath + " is the package " + packagePath + " itself; extract to another file");
    package::ReplacementFile file(outputPath, 0666);
    if (!file.Valid())
        return Fail(file.Error());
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
enum OPTION_E : unsigned { kKey = 1, kBoard = 2, kJson = 4, kBoardType = 8, kPass = 16 };
constexpr COMMAND_S kCommands[] = {
    {"create", 2, kBoard, 0},
    {"list", 1, kJson, 0},
    {"verify", 1, kKey | kBoard | kJson | kBoardType, 0},
    {"extract", 3, 0, 0},
    {"sign", 1, kKey | kPass, kKey},
};
struct OPTION_S {
    const char* word;
    OPTION_E bit;
    const char* value; // what its value is; nullptr: it takes none
    bool repeats;      // may be given more than once, each time with a value
};
constexpr OPTION_S kOptions[] = {
    {"--key", kKey, "a key file", false},
    {"--board", kBoard, "a board number", false},
    {"--json", kJson, nullptr, false},
    {"--board-type", kBoardType, "a board type", true},
    {"--pass", kPass, "a passphrase source (env:VAR or file:PATH)", false},
};

struct REQUEST_S {
    const COMMAND_S* command = nullptr;
    unsigned given = 0;
    std::string key;
    std::string board;
    std::string pass;
    std::vector<std::string> boardTypes;
    std::vector<std::string> operands;
};

// Where the value of an option goes.
void TakeValue(OPTION_E bit, const std::string& value, REQUEST_S* req)
{
    switch (bit) {
    case kKey:
        req->key = value;
        break;
    case kBoard:
        req->board = value;
        break;
    case kPass:
        req->pass = value;
        break;
    case kBoardType:
        req->boardTypes.push_back(value);
        break;
    case kJson:
        break;
    }
}

// "" and the request, or what is wrong with the command line.
std::string ParseCommandLine(int argc, char** argv, REQUEST_S* req)
{
    for (const COMMAND_S& c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0)
            req->command = &c;
    if (req->command == nullptr)
        return std::string("unknown command \"") + argv[1] + "\"";
    const std::string name = req->command->name;
    bool optionsEnd = false;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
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
        if ((req->command->options & option->bit) == 0)
            return name + " takes no " + word;
        if ((req->given & option->bit) != 0 && !option->repeats)
            return word + " is given twice";
        req->given |= option->bit;
        if (option->value == nullptr)
            continue;
        if (i + 1 >= argc)
            return word + " needs " + option->value;
        TakeValue(option->bit, argv[++i], req);
    }
    if ((req->given & req->command->needed) != req->command->needed)
        return name + " needs --key";
    if (req->operands.size() != req->command->operands)
        return name + " takes " + std::to_string(req->command->operands) + " file or index argument(s), not " +
               std::to_string(req->operands.size());
    for (const std::string& type : req->boardTypes)
        if (type.empty())
            return "--board-type needs a board type, not an empty word";
    if ((req->given & kPass) != 0)
        return package::CheckPassSource(req->pass);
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

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage(stderr, "no command");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0)
            return Usage(stdout);
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("fwpkg %s\n", UPDATE_VERSION);
            return 0;
        }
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
    const uint32_t* board = (req.given & kBoard) != 0 ? &boardId : nullptr;
    const std::vector<std::string>& op = req.operands;
    const std::string command = req.command->name;
    if (command == "create")
        return Create(op[0], op[1], board);
    if (command == "list")
        return List(op[0], (req.given & kJson) != 0);
    if (command == "verify")
        return Verify(op[0], VERIFY_ASK_S{board, req.boardTypes, (req.given & kKey) != 0 ? &req.key : nullptr,
                                          (req.given & kJson) != 0});
    if (command == "sign")
        return Sign(req.key, req.pass, op[0]);
    return Extract(op[0], op[1], op[2]);
}
