#include "manifest.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace tools {

namespace {

// The "\r" lets text with CRLF line ends parse, since std::getline removes only the "\n".
const char* const kBlanks = " \t\r";

std::string Trim(const std::string& s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string> Words(const std::string& s)
{
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Decimal, or hexadecimal with "0x"; a leading zero does not mean octal.
bool ParseNumber(const std::string& text, uint32_t* value)
{
    // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails at the
    // "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    if (text.size() == start)
        return false;
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checking after each digit keeps v within 32 bits before the next step, so the 64-bit
        // product cannot wrap. "4294967295" passes; "4294967296" fails on its last digit, leaving
        // *value untouched.
        if (v > UINT32_MAX)
            return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Parser {
public:
    Parser(const std::string& baseDir, package::Manifest* m) : baseDir_(baseDir), m_(*m) {}

    std::string Line(unsigned lineNo, const std::string& raw)
    {
        line_ = lineNo;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            return std::string();
        const size_t keyEnd = line.find_first_of(kBlanks);
        const std::string key = line.substr(0, keyEnd);
        const std::string value = keyEnd == std::string::npos ? std::string() : Trim(line.substr(keyEnd));
        if (key == "inner")
            return Text(key, value, m_.origin.inner, m_.innerVersion);
        if (key == "second")
            return Text(key, value, m_.origin.second, m_.secondField);
        if (key == "public")
            return Text(key, value, m_.origin.pub, m_.pubVersion);
        if (key == "board")
            return Board(value);
        if (key == "count")
            return Count(value);
        if (key == "image")
            return Image(value);
        return "unknown key \"" + key + "\" (inner, second, public, board, count, image)";
    }

    std::string Finish() const
    {
        // A missing board is the only omission reported; other absent keys keep the manifest's
        // defaults.
        if (m_.boards.empty())
            return "no \"board\" line: the package would fit no board";
        return std::string();
    }

private:
    // seenAt: the line the key was given on, 0 until then.
    std::string Text(const std::string& key, const std::string& value, unsigned& seenAt, std::string& field) const
    {
        if (seenAt != 0)
            return "\"" + key + "\" is given twice (first on line " + std::to_string(seenAt) + ")";
        if (value.empty() && key != "second")
            return "\"" + key + "\" needs a value";
        seenAt = line_;
        field = value;
        return std::string();
    }

    std::string Board(const std::string& value)
    {
        if (value.empty())
            return "\"board\" needs a board type";
        m_.boards.push_back(value);
        m_.origin.boards.push_back(line_);
        return std::string();
    }

    std::string Count(const std::string& value)
    {
        if (m_.origin.count != 0)
            return "\"count\" is given twice (first on line " + std::to_string(m_.origin.count) + ")";
        uint32_t count = 0;
        if (!ParseNumber(value, &count) || count == 0)
            return "\"count\" needs a number of table entries above 0, not \"" + value + "\"";
        m_.origin.count = line_;
        m_.count = count;
        return std::string();
    }

    std::string Image(const std::string& value)
    {
        const std::vector<std::string> w = Words(value);
        if (w.size() < 2 || w.size() > 4)
            return "\"image\" takes <index> <file> [<name> [<flash offset>]]";
        package::SubImage image;
        if (!ParseNumber(w[0], &image.index))
            return "bad sub-image index \"" + w[0] + "\"";
        image.path = w[1][0] == '/' || baseDir_.empty() ? w[1] : baseDir_ + "/" + w[1];
        image.name = w.size() > 2 ? w[2] : BaseName(w[1]);
        if (w.size() > 3 && !ParseNumber(w[3], &image.flashOffset))
            return "bad flash offset \"" + w[3] + "\"";
        image.line = line_;
        m_.images.push_back(image);
        return std::string();
    }

    std::string baseDir_;
    package::Manifest& m_;
    unsigned line_ = 0;
};

} // namespace

std::string ParseManifest(const std::string& text, const std::string& baseDir, package::Manifest* manifest,
                          const std::string& name)
{
    *manifest = package::Manifest();
    manifest->origin.file = name;
    Parser parser(baseDir, manifest);
    std::istringstream in(text);
    unsigned lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        const std::string err = parser.Line(lineNo, line);
        if (!err.empty())
            return package::ManifestPlace(manifest->origin, lineNo, err);
    }
    const std::string err = parser.Finish();
    return err.empty() ? err : package::ManifestPlace(manifest->origin, 0, err);
}

} // namespace tools
