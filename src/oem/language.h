// The default and supported languages of the running system, read from its
// device capability file, and the language table.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr unsigned UPDATE_LANGUAGE_WORDS = 4;     // 128 bits: language id N is bit N % 32 of word N / 32
constexpr unsigned UPDATE_LANGUAGE_IDS = 128;     // ids that can be supported
constexpr uint8_t UPDATE_NO_LANGUAGE = 255;       // no default language
constexpr unsigned UPDATE_LANGUAGE_CODE_SIZE = 20;

struct LANGUAGE_ENTRY_S {
    uint32_t ulId;
    char szCode[UPDATE_LANGUAGE_CODE_SIZE];
};

// Reads "/var/devcap/devcap.xml": 0 when both settings were read and the
// default is supported (the outputs set); -1 otherwise, outputs untouched.
int UPDATE_GetXmlLanguage(uint32_t aulMask[UPDATE_LANGUAGE_WORDS], uint8_t* pucDefault);
// The same from an open capability file (which the caller closes).
int UPDATE_ParseXmlLanguage(FILE* pFile, uint32_t aulMask[UPDATE_LANGUAGE_WORDS], uint8_t* pucDefault);

// Up to ulCount words from comma-separated unsigned decimal numbers, in order;
// words without a number are 0, a number too large for 32 bits is 4294967295,
// numbers after the last word are ignored.
void UPDATE_ParseLanguageMask(const char* pszText, uint32_t ulCount, uint32_t* pulWords);
// 1 when all words are 0, else 0.
int UPDATE_IsMaskEmpty(const uint32_t* pulWords, uint32_t ulCount);
// 1 when the id is below 128 and its bit is set in the four words, else 0.
int UPDATE_IsLanguageSupported(const uint32_t* pulWords, uint32_t ulId);
// The code of the first table row with this id; "" for an id without one.
const char* UPDATE_GetLanguageCode(uint32_t ulId);
