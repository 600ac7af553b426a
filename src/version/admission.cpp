#include "version/admission.h"

#include "base/log.h"
#include "base/text.h"
#include "version/ver_cmp.h"
#include "version/version.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

UPDATE_VERSION_S g_record{};

constexpr size_t kCrcTextSize = 17; // the 4th head field keeps 16 characters

// Walks a "$"-separated text inside a fixed block. The text ends at the
// first zero byte or at the end of the block; nothing past the block is read.
// Each field's "$" is replaced by a zero byte as the field is taken.
class FieldCutter {
public:
    FieldCutter(char* block, size_t size) : block_(block), end_(strnlen(block, size)) {}

    // The next field (possibly empty), or false once the text is used up.
    bool Next(const char** field, size_t* len)
    {
        if (done_)
            return false;
        char* start = block_ + pos_;
        const size_t left = end_ - pos_;
        char* sep = static_cast<char*>(std::memchr(start, '$', left));
        if (sep != nullptr) {
            *sep = '\0';
            *len = static_cast<size_t>(sep - start);
            pos_ += *len + 1;
        } else {
            *len = left;
            pos_ = end_;
            done_ = true;
        }
        *field = start;
        return true;
    }

private:
    char* block_;
    size_t end_;
    size_t pos_ = 0;
    bool done_ = false;
};

// The 4th head field, at most 16 characters of it, as the checksum number.
uint32_t CrcFromField(const char* field, size_t len, char* text, size_t size)
{
    UPDATE_CopyTextN(text, size, field, len);
    return UPDATE_CrcNumberFromText(text);
}

constexpr unsigned kCrcFieldIndex = 3;

} // namespace

const UPDATE_VERSION_S* UPDATE_GetVersionRecord() { return &g_record; }

void UPDATE_ResetVersionRecord() { g_record = UPDATE_VERSION_S{}; }

uint32_t UPDATE_CrcNumberFromText(const char* pszText)
{
    const long long value = std::strtoll(pszText, nullptr, 10);
    return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

int UPDATE_FindCompatibleBoard(char* pszCompatList, const char* pszBoardType, UPDATE_COMPAT_SEEN_F pfnSeen)
{
    FieldCutter entries(pszCompatList, UPDATE_COMPAT_LIST_SIZE);
    const char* entry = nullptr;
    size_t len = 0;
    for (int examined = 0; examined < static_cast<int>(UPDATE_COMPAT_MAX_ENTRIES) && entries.Next(&entry, &len);
         ++examined) {
        char name[UPDATE_COMPAT_NAME_CHARS + 1];
        UPDATE_CopyTextN(name, sizeof(name), entry, len);
        if (pfnSeen != nullptr)
            pfnSeen(name, pszBoardType);
        if (std::strncmp(pszBoardType, name, UPDATE_COMPAT_NAME_CHARS) == 0)
            return examined;
    }
    return -1;
}

int UPDATE_CheckBoardCompatible(char* pszCompatList, const char* pszBoardType)
{
    const auto logEntry = [](const char* pszEntry, const char* pszType) {
        UPDATE_LOGFILE("Get compatible board type: %s, pszBoardType: %s\n", UPDATE_LogText(pszEntry).c_str(), pszType);
    };
    if (UPDATE_FindCompatibleBoard(pszCompatList, pszBoardType, logEntry) >= 0) {
        UPDATE_LOGFILE("Board Compatible\n");
        return 0;
    }
    UPDATE_LOG("Board type is not compatible.");
    return -1;
}

int UPDATE_CheckUpdateValid(uint16_t usForceFlag, char* pszVersionHead, char* pszCompatList, uint32_t* pulCrcNum)
{
    char localPub[UPDATE_VERSION_TEXT_SIZE] = {};
    char localInner[UPDATE_VERSION_TEXT_SIZE] = {};
    char buildDate[UPDATE_BUILD_DATE_SIZE] = {};
    char buildTime[UPDATE_BUILD_TIME_SIZE] = {};
    if (UPDATE_GetVersionInfo(localPub, localInner, buildDate, buildTime) != 0) {
        UPDATE_LOGFILE("get Currentversion failed!\n");
        return -2;
    }
    UPDATE_CopyText(g_record.szLocalPubVersion, sizeof(g_record.szLocalPubVersion), localPub);
    UPDATE_CopyText(g_record.szLocalInnerVersion, sizeof(g_record.szLocalInnerVersion), localInner);

    // Head fields: image inner version, one that admission does not use,
    // image public version, checksum; any further ones are only cut off.
    char imageInner[UPDATE_RECORD_VERSION_SIZE] = {};
    char imagePub[UPDATE_RECORD_VERSION_SIZE] = {};
    FieldCutter fields(pszVersionHead, UPDATE_VERSION_HEAD_SIZE);
    const char* field = nullptr;
    size_t len = 0;
    for (unsigned index = 0; fields.Next(&field, &len); ++index) {
        if (index == 0) {
            UPDATE_CopyTextN(imageInner, sizeof(imageInner), field, len);
        } else if (index == 2) {
            UPDATE_CopyTextN(imagePub, sizeof(imagePub), field, len);
            UPDATE_CopyText(g_record.szImagePubVersion, sizeof(g_record.szImagePubVersion), imagePub);
        } else if (index == kCrcFieldIndex) {
            char crcText[kCrcTextSize] = {};
            const uint32_t crcNum = CrcFromField(field, len, crcText, sizeof(crcText));
            if (pulCrcNum != nullptr)
                *pulCrcNum = crcNum;
            UPDATE_LOGFILE("crcSum:%s, *puCrcNum:%" PRIu32 "\n", UPDATE_LogText(crcText).c_str(), crcNum);
        }
    }

    char boardType[UPDATE_VERSION_TEXT_SIZE] = {};
    UPDATE_GetBoardType(boardType);
    if (UPDATE_CheckBoardCompatible(pszCompatList, boardType) != 0)
        return -3;
    // A forced update skips the version order, never the board check.
    if (usForceFlag == 1)
        return 0;

    UPDATE_LOGFILE("BoardType:%s, \nLocal InnerVersion: %s, \nImage InnerVersion: %s, \nLocal PubVersion: %s, \n"
                   "Image PubVersion: %s\n",
                   boardType, localInner, UPDATE_LogText(imageInner).c_str(), localPub, UPDATE_LogText(imagePub).c_str());
    if (UPDATE_CompareVersion(imagePub, localPub) == 1)
        return 0;
    UPDATE_LOG("Local version bigger than or equal as update version, not need update!");
    return -2;
}

int UPDATE_GetHeadCrc(const char* pszVersionHead, uint32_t* pulCrc)
{
    char head[UPDATE_VERSION_HEAD_SIZE];
    std::memcpy(head, pszVersionHead, sizeof(head));
    FieldCutter fields(head, sizeof(head));
    const char* field = nullptr;
    size_t len = 0;
    for (unsigned index = 0; fields.Next(&field, &len); ++index) {
        if (index == kCrcFieldIndex) {
            char crcText[kCrcTextSize] = {};
            *pulCrc = CrcFromField(field, len, crcText, sizeof(crcText));
            return 0;
        }
    }
    return -1;
}
