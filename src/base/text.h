// Fixed-capacity, always terminated texts and shell quoting: the only ways the
// updater copies a text into a buffer or inserts a value into a command line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

// Copies src into dst (capacity cap bytes, terminator included), cutting it to
// cap - 1 characters. Returns the number of characters stored.
size_t UPDATE_CopyText(char* dst, size_t cap, const char* src);
// Copies at most n characters of src (stopping at a zero byte).
size_t UPDATE_CopyTextN(char* dst, size_t cap, const char* src, size_t n);
// Appends src to the text in dst, cutting at the capacity. Returns false when cut.
bool UPDATE_AppendText(char* dst, size_t cap, const char* src);
// snprintf that never leaves dst unterminated; returns false when the result was cut.
bool UPDATE_FormatText(char* dst, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
bool UPDATE_FormatTextV(char* dst, size_t cap, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

template <size_t N>
struct FixedText {
    static_assert(N > 1, "a text needs room for a character and its terminator");
    static constexpr size_t kCapacity = N;
    char sz[N];

    const char* c_str() const { return sz; }
    char* data() { return sz; }
    size_t size() const { return std::strlen(sz); }
    bool empty() const { return sz[0] == '\0'; }
    void Clear() { std::memset(sz, 0, N); }
    size_t Set(const char* src) { return UPDATE_CopyText(sz, N, src); }
    bool Append(const char* src) { return UPDATE_AppendText(sz, N, src); }
    bool Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        const bool ok = UPDATE_FormatTextV(sz, N, fmt, ap);
        va_end(ap);
        return ok;
    }
    bool operator==(const char* other) const { return std::strcmp(sz, other) == 0; }
};

// A value quoted for /bin/sh so that it reaches the started program as exactly
// one argument. Words made only of characters the shell gives no meaning to
// stay as they are, so ordinary command lines read as usual.
class UPDATE_ShellQuote {
public:
    explicit UPDATE_ShellQuote(const char* value);
    const char* c_str() const { return quoted_.c_str(); }

private:
    std::string quoted_;
};

// A text from outside (package head, sub-image names, board list, server
// answers, command-line values) as it may be written to the log and the
// console: control characters, bytes above 126 and the backslash become
// escapes (\n, \r, \t, \\, \xHH), so that it can neither forge a log
// line nor drive the terminal. Reads up to a zero byte or ulMax bytes, so
// that a block without a terminator is shown within its size.
class UPDATE_LogText {
public:
    explicit UPDATE_LogText(const char* pszText, size_t ulMax = static_cast<size_t>(-1));
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

// The password as it may appear in a log line.
constexpr const char* UPDATE_PASSWORD_MASK = "***";

// A URL as it may appear in a log line: a user name and password written
// before "@" in its authority are replaced by the password mask.
std::string UPDATE_MaskUrlCredentials(const char* pszUrl);
