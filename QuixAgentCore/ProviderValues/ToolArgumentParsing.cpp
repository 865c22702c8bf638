#include "ProviderValues/ToolArgumentParsing.h"

#include "Values/AgentError.h"

#include <algorithm>
#include <vector>

// Every character these repairs look at (quotation marks, backslashes,
// brackets, commas and control characters) is ASCII, and no byte of a
// multi-byte UTF-8 sequence is below 0x80, so walking the UTF-8 bytes takes
// the same decisions as walking the text's UTF-16 units or its characters.

namespace quix::QuixProviderRules {

namespace {

std::optional<JSON> parsed(std::string_view text)
{
    try {
        return JSON::parse(text);
    } catch (const AgentError&) {
        // Not JSON: the caller tries its next repair.
        return std::nullopt;
    }
}

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct Scan {
    bool insideString { false };
    std::vector<char> closers;
    std::optional<std::size_t> lastComma;
};

Scan scan(std::string_view text)
{
    Scan state;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state.insideString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                state.insideString = false;
            continue;
        }
        switch (c) {
        case '"': state.insideString = true; break;
        case '{': state.closers.push_back('}'); break;
        case '[': state.closers.push_back(']'); break;
        case '}':
        case ']':
            // Closers are not matched against their openers: a model that
            // mixes them up still gets its text closed.
            if (!state.closers.empty())
                state.closers.pop_back();
            break;
        case ',': state.lastComma = i; break;
        default: break;
        }
    }
    return state;
}

std::string closed(std::string_view text, const Scan& state)
{
    std::string candidate(text);
    if (state.insideString)
        candidate.push_back('"');
    candidate.append(state.closers.rbegin(), state.closers.rend());
    return candidate;
}

} // namespace

JSON parseToolArguments(const std::optional<std::string>& text)
{
    if (!text || isBlank(*text))
        return JSON::Object {};
    if (auto value = parsed(*text))
        return std::move(*value);
    const std::string repaired = repairStringEscapes(*text);
    if (repaired != *text) {
        if (auto value = parsed(repaired))
            return std::move(*value);
    }
    if (auto value = closePartialJSON(*text))
        return std::move(*value);
    if (auto value = closePartialJSON(repaired))
        return std::move(*value);
    return JSON::Object {};
}

std::string repairStringEscapes(std::string_view text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    bool insideString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!insideString) {
            out.push_back(c);
            insideString = c == '"';
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hexDigits[byte >> 4]);
                out.push_back(hexDigits[byte & 0xF]);
            }
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            insideString = false;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.size() >= 5 && rest[0] == 'u' && std::all_of(rest.begin() + 1, rest.begin() + 5, isHexDigit)) {
            out.append(text.substr(i, 6));
            i += 5;
            continue;
        }
        if (!rest.empty() && std::string_view("\"\\/bfnrtu").find(rest[0]) != std::string_view::npos) {
            out.append(text.substr(i, 2));
            i += 1;
            continue;
        }
        // A stray backslash stands for itself; what follows it is read anew.
        out += "\\\\";
    }
    return out;
}

std::optional<JSON> closePartialJSON(std::string_view text)
{
    const Scan whole = scan(text);
    if (auto value = parsed(closed(text, whole)))
        return value;
    if (!whole.lastComma)
        return std::nullopt;
    const std::string_view prefix = text.substr(0, *whole.lastComma);
    const Scan beforeComma = scan(prefix);
    if (beforeComma.insideString)
        return std::nullopt;
    return parsed(closed(prefix, beforeComma));
}

} // namespace quix::QuixProviderRules
