// The device capability file: languages read with Mini-XML, and the mask
// text of its SupportLanguage attribute on its own.
#include "oem/language.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r")) {
        uint32_t mask[UPDATE_LANGUAGE_WORDS] = {};
        uint8_t defaultId = UPDATE_NO_LANGUAGE;
        if (UPDATE_ParseXmlLanguage(file, mask, &defaultId) == 0 && !UPDATE_IsLanguageSupported(mask, defaultId))
            __builtin_trap(); // a default is only handed on when it is supported
        fclose(file);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t words[UPDATE_LANGUAGE_WORDS];
    UPDATE_ParseLanguageMask(text.c_str(), UPDATE_LANGUAGE_WORDS, words);
    UPDATE_GetLanguageCode(words[0]);
    return 0;
}
