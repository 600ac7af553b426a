/*
 * Copies, appends and formats text into buffers of fixed size, and builds escaped forms of a value
 * for a command line or a log line. Appending goes through the bounded copy and FormatText through
 * its va_list form, so the capacity rules stay in one place. The two classes do their work in the
 * constructor and keep the result.
 */
#include "base/text.h"

#include <cstdio>

size_t UPDATE_CopyTextN(char* dst, size_t cap, const char* src, size_t n)
{
    if (cap == 0)
        return 0;
    // One byte stays reserved for the terminator: with cap 4 and "abcdef", len stops at 3 and
    // "abc" is stored. A null src gives an empty text.
    size_t len = 0;
    if (src != nullptr)
        while (len < n && len + 1 < cap && src[len] != '\0')
            ++len;
    if (len > 0)
        std::memmove(dst, src, len);
    dst[len] = '\0';
    return len;
}

size_t UPDATE_CopyText(char* dst, size_t cap, const char* src) { return UPDATE_CopyTextN(dst, cap, src, static_cast<size_t>(-1)); }

bool UPDATE_AppendText(char* dst, size_t cap, const char* src)
{
    // A dst without a terminator within cap bytes is refused untouched, so cap - used is at least
    // 1 below.
    const size_t used = strnlen(dst, cap);
    if (used >= cap)
        return false;
    const size_t added = UPDATE_CopyText(dst + used, cap - used, src);
    return added == std::strlen(src);
}

bool UPDATE_FormatTextV(char* dst, size_t cap, const char* fmt, va_list ap)
{
    if (cap == 0)
        return false;
    const int n = std::vsnprintf(dst, cap, fmt, ap);
    if (n < 0) {
        dst[0] = '\0';
        return false;
    }
    // vsnprintf returns the length the whole text needs, so n equal to cap already means a lost
    // character.
    return static_cast<size_t>(n) < cap;
}

bool UPDATE_FormatText(char* dst, size_t cap, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const bool ok = UPDATE_FormatTextV(dst, cap, fmt, ap);
    va_end(ap);
    return ok;
}

namespace {
bool IsPlainShellWord(const char* value)
{
    // An empty value must be quoted, or the shell would drop the argument.
    if (*value == '\0')
        return false;
    for (const char* p = value; *p != '\0'; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::strchr("_-./:@%+=,", c) != nullptr;
        if (!plain)
            return false;
    }
    return true;
}
} // namespace

UPDATE_ShellQuote::UPDATE_ShellQuote(const char* value)
{
    if (value == nullptr)
        value = "";
    if (IsPlainShellWord(value)) {
        quoted_ = value;
        return;
    }
    quoted_ = "'";
    for (const char* p = value; *p != '\0'; ++p) {
        // Single quotes know no escape, so the quote closes the text, adds an escaped quote and
        // reopens it: it's becomes 'it'\''s'.
        if (*p == '\'')
            quoted_ += "'\\''";
        else
            quoted_ += *p;
    }
    quoted_ += "'";
}

UPDATE_LogText::UPDATE_LogText(const char* pszText, size_t ulMax)
{
    static constexpr char kHex[] = "0123456789abcdef";
    if (pszText == nullptr)
        return;
    for (size_t i = 0; i < ulMax && pszText[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(pszText[i]);
        switch (c) {
        case '\n': text_ += "\\n"; break;
        case '\r': text_ += "\\r"; break;
        case '\t': text_ += "\\t"; break;
        case '\\': text_ += "\\\\"; break;
        default:
            if (c < 0x20 || c > 0x7e) {
                text_ += "\\x";
                text_ += kHex[c >> 4];
                text_ += kHex[c & 0xf];
            } else {
                text_ += static_cast<char>(c);
            }
        }
    }
}

std::string UPDATE_MaskUrlCredentials(const char* pszUrl)
{
    std::string url = pszUrl != nullptr ? pszUrl : "";
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    // The last @ ahead of the path counts, so a password containing @ is masked whole: u:p@h/x@y
    // has end 5 and at 3, and becomes ***@h/x@y.
    const size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < start)
        return url;
    return url.replace(start, at - start, UPDATE_PASSWORD_MASK);
}
