#include "base/fd.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "sys/sys.h"
#include "version/version.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>

namespace {

// The version file is read through a buffer of this size, so a line longer
// than 127 characters arrives in several pieces.
constexpr size_t kPieceSize = 128;

constexpr char kPubPrefix[] = "PUB:";
constexpr char kInnPrefix[] = "INN:";
constexpr char kBuildPrefix[] = "BUILD:";

using base::FilePtr;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next word at or after text: its start, with its length in *len (0 when
// only blanks are left).
const char* NextWord(const char* text, size_t* len)
{
    while (*text != '\0' && IsBlank(*text))
        ++text;
    size_t n = 0;
    while (text[n] != '\0' && !IsBlank(text[n]))
        ++n;
    *len = n;
    return text;
}

// Stores the next word into dst unless there is none. Returns the position
// after the word.
const char* StoreWord(const char* text, char* dst, size_t cap)
{
    size_t len = 0;
    const char* word = NextWord(text, &len);
    if (len > 0)
        UPDATE_CopyTextN(dst, cap, word, len);
    return word + len;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void ExaminePiece(const char* piece, char* pub, char* inner, char* date, char* time)
{
    if (StartsWith(piece, kPubPrefix)) {
        StoreWord(piece + std::strlen(kPubPrefix), pub, UPDATE_VERSION_TEXT_SIZE);
    } else if (StartsWith(piece, kInnPrefix)) {
        StoreWord(piece + std::strlen(kInnPrefix), inner, UPDATE_VERSION_TEXT_SIZE);
    } else if (StartsWith(piece, kBuildPrefix)) {
        const char* rest = StoreWord(piece + std::strlen(kBuildPrefix), date, UPDATE_BUILD_DATE_SIZE);
        StoreWord(rest, time, UPDATE_BUILD_TIME_SIZE);
    }
}

// Opens the file through the device seam so that tests can point the fixed
// path elsewhere. The stream owns the descriptor from then on.
FilePtr OpenForReading(const char* path)
{
    const int fd = sys::Dev().Open(path, O_RDONLY, 0);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "r");
    if (file == nullptr)
        sys::Dev().Close(fd);
    return FilePtr(file);
}

} // namespace

void UPDATE_ReadVersionItems(FILE* pstFile, char* pszPubVersion, char* pszInnerVersion, char* pszBuildDate,
                             char* pszBuildTime)
{
    char piece[kPieceSize];
    while (std::fgets(piece, sizeof(piece), pstFile) != nullptr)
        ExaminePiece(piece, pszPubVersion, pszInnerVersion, pszBuildDate, pszBuildTime);
}

int UPDATE_GetVersionInfo(char* pszPubVersion, char* pszInnerVersion, char* pszBuildDate, char* pszBuildTime)
{
    const FilePtr file = OpenForReading(UPDATE_VERSION_FILE);
    if (!file) {
        UPDATE_LOG("open version file error");
        UPDATE_CopyText(pszPubVersion, UPDATE_VERSION_TEXT_SIZE, UPDATE_UNKNOWN);
        UPDATE_CopyText(pszInnerVersion, UPDATE_VERSION_TEXT_SIZE, UPDATE_UNKNOWN);
        return -1;
    }
    UPDATE_ReadVersionItems(file.get(), pszPubVersion, pszInnerVersion, pszBuildDate, pszBuildTime);
    return 0;
}

void UPDATE_PrintVersion(int iKind)
{
    FixedText<UPDATE_VERSION_TEXT_SIZE> pub{}, inner{}, boardType{}, ubootRev{};
    FixedText<UPDATE_BUILD_DATE_SIZE> buildDate{};
    FixedText<UPDATE_BUILD_TIME_SIZE> buildTime{};
    pub.Set(UPDATE_UNKNOWN);
    inner.Set(UPDATE_UNKNOWN);
    boardType.Set(UPDATE_UNKNOWN);
    ubootRev.Set(UPDATE_UNKNOWN);

    // Whatever cannot be read shows as prepared above.
    UPDATE_GetVersionInfo(pub.data(), inner.data(), buildDate.data(), buildTime.data());
    UPDATE_GetBoardType(boardType.data());
    UPDATE_GetUbootRev(ubootRev.data());

    if (iKind == 0) {
        UPDATE_Print("Inerversion: %s\n", inner.c_str());
        return;
    }
    // The full report; the parser's older value 1 asks for it too.
    UPDATE_Print("Current version: %s\n", pub.c_str());
    UPDATE_Print("Inerversion: %s\n", inner.c_str());
    UPDATE_Print("Board type: %s\n", boardType.c_str());
    UPDATE_Print("Uboot version: %s\n", ubootRev.c_str());
    UPDATE_Print("Build date: %s %s\n", buildDate.c_str(), buildTime.c_str());
}
