#include "Platform/UI/RectString.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quix::app {

namespace {

std::string number(double value)
{
    // The shortest form that reads back as the same value.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

struct Reader {
    std::string_view text;
    std::size_t at { 0 };

    void skipSpace()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n'))
            ++at;
    }
    bool expect(char c)
    {
        skipSpace();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }
    std::optional<double> readNumber()
    {
        skipSpace();
        double value = 0;
        const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
        if (result.ec != std::errc() || !std::isfinite(value))
            return std::nullopt;
        at = static_cast<std::size_t>(result.ptr - text.data());
        return value;
    }
    std::optional<std::pair<double, double>> readPair()
    {
        if (!expect('{'))
            return std::nullopt;
        const auto first = readNumber();
        if (!first || !expect(','))
            return std::nullopt;
        const auto second = readNumber();
        if (!second || !expect('}'))
            return std::nullopt;
        return std::pair { *first, *second };
    }
};

} // namespace

std::string stringFromRect(const Rect& rect)
{
    return "{{" + number(rect.origin.x) + ", " + number(rect.origin.y) + "}, {" + number(rect.size.width) + ", "
        + number(rect.size.height) + "}}";
}

std::optional<Rect> rectFromString(std::string_view text)
{
    Reader reader { text };
    if (!reader.expect('{'))
        return std::nullopt;
    const auto origin = reader.readPair();
    if (!origin || !reader.expect(','))
        return std::nullopt;
    const auto size = reader.readPair();
    if (!size || !reader.expect('}'))
        return std::nullopt;
    reader.skipSpace();
    if (reader.at != text.size())
        return std::nullopt;
    return Rect(origin->first, origin->second, size->first, size->second);
}

} // namespace quix::app
