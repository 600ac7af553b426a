// Language settings carried across an update: read from the device capability
// file, written as a configuration information file and handed to "loadtools".
#include "oem/language.h"

#include "base/fd.h"
#include "base/library.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/runner.h"
#include "base/text.h"
#include "oem/command.h"
#include "oem/oem.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mxml.h>
#include <unistd.h>

namespace {

// Only the first 32 rows are filled; the other 96 are zeroed, with id 0 and an empty code. The
// search takes the first match, so id 0 still yields "ZH", which holds only while that row stays
// ahead of the zeroed ones.
constexpr std::array<LANGUAGE_ENTRY_S, UPDATE_LANGUAGE_IDS> kLanguages = {{
    {0, "ZH"},  {1, "EN"},  {2, "ZH_TW"}, {3, "JA"},  {4, "KO"},   {5, "FR"},   {6, "ES"},  {7, "RU"},
    {8, "DE"},  {9, "FA"},  {10, "PL"},   {11, "ID"}, {12, "TH"},  {13, "PT"},  {14, "AR"}, {15, "IW"},
    {16, "IT"}, {17, "EL"}, {18, "CS"},   {19, "TR"}, {20, "DA"},  {21, "NO"},  {22, "RO"}, {23, "DU"},
    {24, "SK"}, {25, "HU"}, {26, "BUL"},  {27, "CRO"}, {28, "LV"}, {29, "UK"},  {30, "SER"}, {31, "VN"},
}};

constexpr const char* kCustomElement = "ACustomCfg";
constexpr const char* kMaskAttribute = "SupportLanguage";
constexpr const char* kCurrentElement = "CurLanguage";
// The longest line is the mask: 17 characters of key, four words of up to 8 hex digits and 3
// commas make 52, which fits with its terminator; the line end is written separately.
constexpr size_t kLineSize = 64;

// Mini-XML's functions the reading calls, opened when the first device
// capability file is read.
#define LANGUAGE_FUNCTIONS(F, t) \
    F(t, mxmlLoadFile) \
    F(t, mxmlDelete) \
    F(t, mxmlGetElement) \
    F(t, mxmlFindElement) \
    F(t, mxmlElementGetAttr) \
    F(t, mxmlGetText)
SYS_LIB_TABLE(MXML_API_S, g_mxml, kMxmlSymbols, LANGUAGE_FUNCTIONS);
#undef LANGUAGE_FUNCTIONS
// The pointers in g_mxml may be called only after UPDATE_LoadLibrary has succeeded on this object,
// which UPDATE_ParseXmlLanguage sees to before its first call.
sys::Library g_libmxml(SYS_LIB_LIBMXML, kMxmlSymbols);
SYS_LIB_NOTE(kMxmlNote, SYS_LIB_LIBMXML, "languages", "the language settings of the device capability file");

struct XmlDeleter {
    void operator()(mxml_node_t* node) const { g_mxml.mxmlDelete(node); }
};
using XmlTree = std::unique_ptr<mxml_node_t, XmlDeleter>;

// An unsigned decimal number as a 32-bit value: 4294967295 when too large.
uint32_t Number32(const char* text)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a number too large.
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    // 4294967296 fits the 64-bit result without ERANGE, so the limit is tested as well.
    return errno == ERANGE || value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// The element anywhere in the document, the root included.
mxml_node_t* FindAnywhere(mxml_node_t* tree, const char* name)
{
    // mxmlFindElement starts with the node after the one given and so would miss a match on the
    // root itself.
    const char* rootName = g_mxml.mxmlGetElement(tree);
    if (rootName != nullptr && std::strcmp(rootName, name) == 0)
        return tree;
    return g_mxml.mxmlFindElement(tree, tree, name, nullptr, nullptr, MXML_DESCEND);
}

// Writes the generated file; false when it could not be written whole.
bool WriteCfgInfo(FILE* file, const uint32_t* mask, uint8_t defaultId)
{
    // The settings stand between an "@@" line and a "$$" line; ok turns false at the first failed
    // write and the later writes are then skipped.
    bool ok = std::fputs("@@\r\nE_CONFIG_VER:1.00\r\n", file) >= 0;
    if (defaultId != UPDATE_NO_LANGUAGE && defaultId < UPDATE_LANGUAGE_IDS) {
        // Ids 32 to 127 have no code: the line is left out rather than
        // carrying a value the recorder's software cannot map to a language;
        // it then keeps the default of its own configuration.
        const char* code = UPDATE_GetLanguageCode(defaultId);
        if (code[0] != '\0') {
            FixedText<kLineSize> line;
            line.Format("DEFAULT_LANGUAGE:%s", code);
            ok = ok && std::fputs(line.c_str(), file) >= 0 && std::fputs("\r\n", file) >= 0;
        } else {
            UPDATE_LOG("Default language(%u) has no code, DEFAULT_LANGUAGE left out.\n", static_cast<unsigned>(defaultId));
        }
    }
    // The words were read as decimal but go out as hex without leading zeros: a mask of 255,0,0,0
    // becomes "SUPPORT_LANGUAGE:ff,0,0,0".
    if (!UPDATE_IsMaskEmpty(mask, UPDATE_LANGUAGE_WORDS)) {
        FixedText<kLineSize> line;
        line.Format("SUPPORT_LANGUAGE:%" PRIx32 ",%" PRIx32 ",%" PRIx32 ",%" PRIx32, mask[0], mask[1], mask[2], mask[3]);
        ok = ok && std::fputs(line.c_str(), file) >= 0 && std::fputs("\r\n", file) >= 0;
    }
    return ok && std::fputs("$$\r\n", file) >= 0;
}

} // namespace

void UPDATE_ParseLanguageMask(const char* pszText, uint32_t ulCount, uint32_t* pulWords)
{
    const char* piece = pszText;
    for (uint32_t i = 0; i < ulCount; ++i) {
        // The number ends at the first character that is no digit, so the rest of the list is not
        // read into it. For "5,,7" and four words the result is 5, 0, 7, 0: the empty piece has no
        // digits, and after the last comma piece turns null.
        pulWords[i] = piece != nullptr ? Number32(piece) : 0;
        if (piece != nullptr) {
            piece = std::strchr(piece, ',');
            if (piece != nullptr)
                ++piece;
        }
    }
}

int UPDATE_IsMaskEmpty(const uint32_t* pulWords, uint32_t ulCount)
{
    for (uint32_t i = 0; i < ulCount; ++i)
        if (pulWords[i] != 0)
            return 0;
    return 1;
}

int UPDATE_IsLanguageSupported(const uint32_t* pulWords, uint32_t ulId)
{
    // Tested before indexing, as the words hold 128 bits; UPDATE_NO_LANGUAGE, 255, therefore
    // counts as unsupported.
    if (ulId >= UPDATE_LANGUAGE_IDS)
        return 0;
    // Id 37 is looked up as bit 5 of word 1.
    return (pulWords[ulId / 32] >> (ulId % 32)) & 1u ? 1 : 0;
}

const char* UPDATE_GetLanguageCode(uint32_t ulId)
{
    for (const LANGUAGE_ENTRY_S& row : kLanguages)
        if (row.ulId == ulId)
            return row.szCode;
    // Reached for ids 32 and up, whose rows are not filled. The result points at static storage
    // either way and is not to be freed.
    return "";
}

int UPDATE_ParseXmlLanguage(FILE* pFile, uint32_t aulMask[UPDATE_LANGUAGE_WORDS], uint8_t* pucDefault)
{
    uint32_t mask[UPDATE_LANGUAGE_WORDS] = {};
    uint8_t defaultId = UPDATE_NO_LANGUAGE;
    if (!UPDATE_LoadLibrary(&g_libmxml, "the language settings"))
        return -1;
    const XmlTree tree(g_mxml.mxmlLoadFile(nullptr, pFile, MXML_NO_CALLBACK));
    if (!tree) {
        UPDATE_LOG("XmlNode is NULL.");
        return -1;
    }
    mxml_node_t* custom = FindAnywhere(tree.get(), kCustomElement);
    if (custom == nullptr)
        UPDATE_LOG("A custom node is NULL.");
    else if (const char* text = g_mxml.mxmlElementGetAttr(custom, kMaskAttribute))
        UPDATE_ParseLanguageMask(text, UPDATE_LANGUAGE_WORDS, mask);
    mxml_node_t* current = FindAnywhere(tree.get(), kCurrentElement);
    if (current == nullptr)
        UPDATE_LOG("Current language node is NULL.");
    else if (const char* text = g_mxml.mxmlGetText(current, nullptr))
        defaultId = static_cast<uint8_t>(Number32(text) & 0xffu);

    // Gives the case of both settings missing its own message; the next test would refuse it as
    // well.
    if (defaultId == UPDATE_NO_LANGUAGE && UPDATE_IsMaskEmpty(mask, UPDATE_LANGUAGE_WORDS)) {
        UPDATE_LOG("Default and support language are inexistence.");
        return -1;
    }
    // Passing this test means the default is below 128 and its bit is set, so a missing default
    // (255) fails here even with a filled mask. With the first word at 3, defaults 0 and 1 pass
    // and 2 is refused.
    if (!UPDATE_IsLanguageSupported(mask, defaultId)) {
        UPDATE_LOG("Default language(%u) is not in support language(%" PRIu32 "/%" PRIu32 "/%" PRIu32 "/%" PRIu32 ").\n",
                   static_cast<unsigned>(defaultId), mask[0], mask[1], mask[2], mask[3]);
        return -1;
    }
    std::memcpy(aulMask, mask, sizeof(mask));
    *pucDefault = defaultId;
    return 0;
}

int UPDATE_GetXmlLanguage(uint32_t aulMask[UPDATE_LANGUAGE_WORDS], uint8_t* pucDefault)
{
    if (access(UPDATE_DEVCAP_FILE, F_OK) != 0) {
        UPDATE_LOG("%s inexistence\n", UPDATE_DEVCAP_FILE);
        return -1;
    }
    const base::FilePtr file(std::fopen(UPDATE_DEVCAP_FILE, "r"));
    if (!file) {
        UPDATE_LOG("Failed to open file(%s)\n", UPDATE_DEVCAP_FILE);
        return -1;
    }
    return UPDATE_ParseXmlLanguage(file.get(), aulMask, pucDefault);
}

void UPDATE_LoadLanguageInfo()
{
    uint32_t mask[UPDATE_LANGUAGE_WORDS] = {};
    uint8_t defaultId = UPDATE_NO_LANGUAGE;
    if (UPDATE_GetXmlLanguage(mask, &defaultId) != 0)
        return;
    UPDATE_LOG("Get xml language default:%u, support:%" PRIu32 ",%" PRIu32 ",%" PRIu32 ",%" PRIu32 ".\n",
               static_cast<unsigned>(defaultId), mask[0], mask[1], mask[2], mask[3]);
    // Made anew in the shared "/tmp", never written through a planted link.
    base::FilePtr file = base::StreamOn(base::CreateAfresh(UPDATE_CFGINFO_FILE, O_WRONLY, 0644), "w");
    if (!file) {
        UPDATE_LOG("Failed to open %s.\n", UPDATE_CFGINFO_FILE);
        return;
    }
    // A file cut short (a full "/tmp") would load a part of the settings.
    const bool written = WriteCfgInfo(file.get(), mask, defaultId);
    // fclose comes first in the test so that the file is closed even after a failed write, and it
    // reports errors of the buffered data it flushes. release gives up ownership, or the FilePtr
    // would close the stream a second time.
    if (std::fclose(file.release()) != 0 || !written) {
        UPDATE_LOG("Failed to write %s.\n", UPDATE_CFGINFO_FILE);
    } else {
        const int ret = UPDATE_LoadCfgInfo(UPDATE_CFGINFO_FILE);
        if (ret != 0)
            UPDATE_LOG("Failed to load %s, %ld.\n", UPDATE_CFGINFO_FILE, static_cast<long>(ret));
    }
    // Reached after success and failure alike, so that a half-written file is removed too.
    oem::Command cmd;
    if (oem::FormatCommand(&cmd, "rm -f %s", UPDATE_ShellQuote(UPDATE_CFGINFO_FILE).c_str()))
        UPDATE_RunShell(cmd.c_str());
}
