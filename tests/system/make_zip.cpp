// sim_zip: writes a small zip archive for the customisation scenarios,
// including the entries a forged custom archive may carry.
//
//   sim_zip OUTPUT [-z] [-s SIZE] ENTRY...
//     NAME=FILE     a file with the content of FILE (NAME may hold "..")
//     NAME/         a directory
//     NAME@TARGET   a symbolic link to TARGET
//   An entry may start with an octal mode and ":" (4755:NAME=FILE): the
//   file's permission bits. -z deflates the files that follow it (stored
//   otherwise); -s SIZE gives the next file's headers SIZE as its size,
//   whatever its data holds.
#include "support/zip_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim_zip OUTPUT [-z] [-s SIZE] [NAME=FILE | NAME/ | NAME@TARGET]...\n");
        return 2;
    }
    std::vector<update_test::ZipEntry> entries;
    bool deflate = false;
    long long stated = -1;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-z") {
            deflate = true;
            continue;
        }
        if (arg == "-s" && i + 1 < argc) {
            stated = std::stoll(argv[++i]);
            continue;
        }
        unsigned long mode = 0;
        const size_t colon = arg.find(':');
        if (colon != std::string::npos && colon > 0 && arg.find_first_not_of("01234567") == colon) {
            mode = std::stoul(arg.substr(0, colon), nullptr, 8);
            arg = arg.substr(colon + 1);
        }
        const size_t eq = arg.find('=');
        const size_t at = arg.find('@');
        if (eq != std::string::npos) {
            std::ifstream in(arg.substr(eq + 1), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "sim_zip: cannot read %s\n", arg.substr(eq + 1).c_str());
                return 1;
            }
            entries.push_back(update_test::ZipFile(arg.substr(0, eq), std::string(std::istreambuf_iterator<char>(in), {})));
            if (mode != 0)
                entries.back().mode = 0100000 | static_cast<uint32_t>(mode);
            entries.back().deflate = deflate;
            entries.back().statedSize = stated;
            stated = -1;
        } else if (!arg.empty() && arg.back() == '/') {
            entries.push_back(update_test::ZipDir(arg));
        } else if (at != std::string::npos) {
            entries.push_back(update_test::ZipLink(arg.substr(0, at), arg.substr(at + 1)));
        } else {
            std::fprintf(stderr, "sim_zip: %s is no NAME=FILE, NAME/ or NAME@TARGET\n", arg.c_str());
            return 2;
        }
    }
    std::ofstream out(argv[1], std::ios::binary);
    const std::string zip = update_test::MakeZip(entries);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    return out ? 0 : 1;
}
