// The listing check and the unpacking of a package's custom archive, on any
// bytes: whatever sizes its headers state, what is unpacked stays below the
// top folder and within the room.
#include "oem/archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// Every path is a plain one below the top folder; nothing is kept but counts.
class CountingSink final : public oem::ArchiveSink {
public:
    uint64_t written = 0;
    bool MakeDir(const char* pszPath) override { return Plain(pszPath); }
    bool BeginFile(const char* pszPath, unsigned uMode) override { return Plain(pszPath) && (uMode & ~0755u) == 0; }
    bool WriteFile(const void*, size_t ulLength) override
    {
        written += ulLength;
        return true;
    }
    bool EndFile() override { return true; }

private:
    static bool Plain(const char* path)
    {
        const std::string_view p(path);
        if (p.empty() || p.front() == '/' || p.back() == '/' || p.find('\\') != std::string_view::npos)
            __builtin_trap();
        for (size_t start = 0; start <= p.size();) {
            const size_t end = std::min(p.find('/', start), p.size());
            const std::string_view part = p.substr(start, end - start);
            if (part.empty() || part == "." || part == "..")
                __builtin_trap();
            start = end + 1;
        }
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const oem::MemoryArchive archive(data, size);
    oem::ArchiveReason reason;
    // sometimes less room than the entries claim, sometimes more
    const int ret = oem::CheckArchive(archive, "oem", static_cast<uint64_t>(size) * 64, &reason);
    // a refusal always says why
    if ((ret != 0) != (std::strlen(reason.c_str()) != 0))
        __builtin_trap();
    // Entries whose headers understate what they inflate to: however much
    // their data holds, no more than the room is ever unpacked.
    for (const uint64_t room : {static_cast<uint64_t>(size) * 64, static_cast<uint64_t>(size / 2)}) {
        CountingSink sink;
        bool written = false;
        const int unpacked = oem::UnpackArchive(archive, "oem", room, &sink, &reason, &written);
        if (sink.written > room || (unpacked != 0) != (std::strlen(reason.c_str()) != 0) ||
            (sink.written > 0 && !written) || (unpacked == 0 && ret != 0 && room >= static_cast<uint64_t>(size) * 64))
            __builtin_trap();
    }
    return 0;
}
