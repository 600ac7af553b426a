// fwpkg: makes and checks firmware packages ("Program.bin") on the host.
//
//   fwpkg create  <manifest> <package>
//   fwpkg list    <package>
//   fwpkg verify  [--key <public.pem>] <package>
//   fwpkg extract <package> <index> <output>
//   fwpkg sign    --key <private.pem> <package>
//
// Exit status 0 on success (also for --help), 1 when the input is wrong or a
// check fails, 2 for a wrong command line.
#include "base/text.h"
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

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The usage text: asked for on standard output, after a wrong command line
// on standard error.
int Usage(FILE* stream = stderr)
{
    std::fprintf(stream,
                 "usage: fwpkg create <manifest> <package>\n"
                 "       fwpkg list <package>\n"
                 "       fwpkg verify [--key <public.pem>] <package>\n"
                 "       fwpkg extract <package> <index> <output>\n"
                 "       fwpkg sign --key <private.pem> <package>\n");
    return stream == stdout ? 0 : kUsage;
}

int Fail(const std::string& what)
{
    std::fprintf(stderr, "fwpkg: %s\n", what.c_str());
    return kFailed;
}

std::string DirName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    for (const std::string& problem : in.problems)
        std::fprintf(stderr, "fwpkg: %s: %s\n", packagePath.c_str(), problem.c_str());
    return in.problems.empty() ? 0 : kFailed;
}

// Texts of the package are shown escaped: a name cannot drive the terminal.
std::string EntryName(const UPDATE_SUBIMG_S& e) { return UPDATE_LogText(e.FileName, sizeof(e.FileName)).c_str(); }

int List(const std::string& packagePath)
{
    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);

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
    return Verdict(packagePath, in);
}

// With a public key, the package's signature ("PACKAGE.sig") is checked too,
// as an updater built with that key checks it.
int Verify(const std::string& packagePath, const std::string& keyPath = std::string())
{
    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    int status = Verdict(packagePath, in);
    std::string signature;
    if (!keyPath.empty()) {
        std::string pem;
        if (!ReadText(keyPath, &pem))
            return Fail("cannot read key " + keyPath + ": " + std::strerror(errno));
        const std::string sigPath = packagePath + UPDATE_SIGNATURE_SUFFIX;
        const UPDATE_SIGNATURE_E result =
            UPDATE_VerifyPackageSignature(packagePath.c_str(), sigPath.c_str(), pem.c_str());
        if (result != UPDATE_SIGNATURE_E::kGood)
            status = Fail(sigPath + ": signature " + UPDATE_SignatureProblem(result));
        else
            signature = ", signature good";
    }
    if (status == 0)
        std::printf("%s: OK, checksum %" PRIu32 " (%s)%s\n", packagePath.c_str(), in.computedCrc,
                    Hex(in.computedCrc).c_str(), signature.c_str());
    return status;
}

int Sign(const std::string& keyPath, const std::string& packagePath)
{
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
    errno = 0;
    const unsigned long index = std::strtoul(indexText.c_str(), &end, 10);
    if (indexText.empty() || *end != '\0' || errno != 0 || indexText[0] == '-' || index > UINT32_MAX)
        return Fail("bad sub-image index \"" + indexText + "\"");

    package::Inspection in;
    const std::string err = package::Inspect(packagePath, &in);
    if (!err.empty())
        return Fail(err);
    if (in.table.Empty()) {
        Verdict(packagePath, in);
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "--help" && argc == 2)
        return Usage(stdout);
    if (command == "create" && argc == 4)
        return Create(argv[2], argv[3]);
    if (command == "list" && argc == 3)
        return List(argv[2]);
    if (command == "verify" && argc == 3)
        return Verify(argv[2]);
    if (command == "verify" && argc == 5 && std::strcmp(argv[2], "--key") == 0)
        return Verify(argv[4], argv[3]);
    if (command == "sign" && argc == 5 && std::strcmp(argv[2], "--key") == 0)
        return Sign(argv[3], argv[4]);
    if (command == "extract" && argc == 5)
        return Extract(argv[2], argv[3], argv[4]);
    return Usage();
}
