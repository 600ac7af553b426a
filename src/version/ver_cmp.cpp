#include "version/ver_cmp.h"

#include "base/log.h"
#include "base/text.h"

#include <cstring>

namespace {

struct KIND_DIGIT_S {
    char cLetter;
    char cDigit;
};

// The digit a kind letter puts at the front of the Value key.
constexpr KIND_DIGIT_S kKindDigits[] = {
    {'A', '1'}, {'B', '4'}, {'C', '3'}, {'D', '0'}, {'E', '5'}, {'F', '5'}, {'R', '4'}, {'T', '2'},
};

// Comparison widths: the full keys, or the short ones that leave the
// customisation out.
constexpr size_t kFullTypeWidth = 5;
constexpr size_t kFullValueWidth = 9;
constexpr size_t kShortTypeWidth = 2;
constexpr size_t kShortValueWidth = 7;

// A board whose Value sorts before this one is compared without the
// customisation part of the keys.
constexpr char kCustomisedValueStart[] = "41600";

// The version text read by position; positions past its end read as the zero
// byte, so the keys may end early but nothing beyond the text is touched.
class VersionText {
public:
    explicit VersionText(const char* text) : text_(text), len_(std::strlen(text)) {}
    char At(size_t pos) const { return pos < len_ ? text_[pos] : '\0'; }
    void CopyTo(char* key, size_t keyPos, size_t textPos, size_t count) const
    {
        for (size_t i = 0; i < count; ++i)
            key[keyPos + i] = At(textPos + i);
    }

private:
    const char* text_;
    size_t len_;
};

// Customisation suffix "C" at position pos: three characters to Type 2-4,
// two to Value 7-8.
void CopyCustomisation(const VersionText& text, size_t pos, char* value, char* type)
{
    text.CopyTo(type, 2, pos + 1, 3);
    text.CopyTo(value, 7, pos + 4, 2);
}

// What may follow an L number at position pos: the end, or a customisation
// that fills the keys without counting as one.
int ParseAfterL(const VersionText& text, size_t pos, char* value, char* type)
{
    const char c = text.At(pos);
    if (c == '\0')
        return 1;
    if (c != 'C')
        return 0;
    CopyCustomisation(text, pos, value, type);
    return 1;
}

int ParseAfterPatch(const VersionText& text, char* value, char* type, int* custom)
{
    switch (text.At(8)) {
    case '\0':
        return 1;
    case 'C':
        CopyCustomisation(text, 8, value, type);
        *custom = 1;
        return 1;
    case 'L':
        text.CopyTo(value, 5, 9, 2);
        return ParseAfterL(text, 11, value, type);
    default:
        return 0;
    }
}

bool LastCharIs(const char* text, char c)
{
    const size_t len = std::strlen(text);
    return len > 0 && text[len - 1] == c;
}

} // namespace

int UPDATE_ParseVersion(const char* pszVersion, char* pszValue, char* pszType, int* piCustom)
{
    std::memcpy(pszValue, "000000000", UPDATE_VERSION_VALUE_SIZE);
    std::memcpy(pszType, "00000", UPDATE_VERSION_TYPE_SIZE);
    const VersionText text(pszVersion);

    const KIND_DIGIT_S* kind = nullptr;
    for (const KIND_DIGIT_S& row : kKindDigits)
        if (row.cLetter == text.At(0))
            kind = &row;
    if (kind == nullptr)
        return 0;
    pszValue[0] = kind->cDigit;
    text.CopyTo(pszType, 0, 1, 2);
    text.CopyTo(pszValue, 1, 3, 2);

    switch (text.At(5)) {
    case '\0':
        return 1;
    case 'C':
        CopyCustomisation(text, 5, pszValue, pszType);
        *piCustom = 1;
        return 1;
    case 'P':
        text.CopyTo(pszValue, 3, 6, 2);
        return ParseAfterPatch(text, pszValue, pszType, piCustom);
    case 'L':
        text.CopyTo(pszValue, 5, 6, 2);
        return ParseAfterL(text, 8, pszValue, pszType);
    default:
        return 0;
    }
}

int UPDATE_CompareVersion(const char* pszImage, const char* pszBoard)
{
    if (pszImage == nullptr || pszBoard == nullptr)
        return -1;
    // A version ending in "T" lets any image through, on either side, unparsed.
    if (LastCharIs(pszImage, 'T') || LastCharIs(pszBoard, 'T'))
        return 1;

    char imageValue[UPDATE_VERSION_VALUE_SIZE];
    char imageType[UPDATE_VERSION_TYPE_SIZE];
    int imageCustom = 0;
    if (UPDATE_ParseVersion(pszImage, imageValue, imageType, &imageCustom) == 0) {
        UPDATE_LOG("Invalid img version %s\n", UPDATE_LogText(pszImage).c_str());
        return 0;
    }
    char boardValue[UPDATE_VERSION_VALUE_SIZE];
    char boardType[UPDATE_VERSION_TYPE_SIZE];
    int boardCustom = 0;
    if (UPDATE_ParseVersion(pszBoard, boardValue, boardType, &boardCustom) == 0) {
        UPDATE_LOG("Invalid board version %s\n", UPDATE_LogText(pszBoard).c_str());
        return 0;
    }
    UPDATE_LOG("Image version %s (Type %s, Value %s, C %d), Board version %s (Type %s, Value %s, C %d)\n",
               UPDATE_LogText(pszImage).c_str(), UPDATE_LogText(imageType).c_str(), UPDATE_LogText(imageValue).c_str(),
               imageCustom, UPDATE_LogText(pszBoard).c_str(), UPDATE_LogText(boardType).c_str(),
               UPDATE_LogText(boardValue).c_str(), boardCustom);

    // An old board, or a customised board offered a plain image, is compared
    // on product line, version, patch and L number only.
    const bool shortWidths = std::strcmp(boardValue, kCustomisedValueStart) < 0 ||
                             (imageCustom != boardCustom && boardCustom == 1);
    const size_t typeWidth = shortWidths ? kShortTypeWidth : kFullTypeWidth;
    const size_t valueWidth = shortWidths ? kShortValueWidth : kFullValueWidth;

    if (std::strncmp(imageType, boardType, typeWidth) != 0)
        return -1;
    const int order = std::strncmp(imageValue, boardValue, valueWidth);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

int UPDATE_ComparePair(const char* pszText, size_t ulPos, const char* pszTwo)
{
    char pair[3] = {};
    const size_t len = strnlen(pszText, ulPos + 2);
    for (size_t i = ulPos; i < len; ++i)
        pair[i - ulPos] = pszText[i];
    return std::strncmp(pair, pszTwo, 2);
}
