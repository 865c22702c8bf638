#include "Context/MetadataYAML.h"

#include "Values/AgentError.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <algorithm>

namespace quix {

namespace {

constexpr std::size_t metadataByteLimit = 65536;
constexpr int deepestBlock = 15;

[[noreturn]] void refuse(const char* message)
{
    throw AgentError("invalid_metadata", message);
}

// The byte length of the whitespace character at the start of `text`, 0 when
// it holds none there: ASCII blanks and the Unicode space separators.
std::size_t leadingSpaceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == ' ' || first == '\t' || first == '\v' || first == '\f' || first == '\r' || first == '\n')
        return 1;
    if (text.starts_with("\xC2\xA0") || text.starts_with("\xC2\x85"))
        return 2;
    if (text.starts_with("\xE1\x9A\x80") || text.starts_with("\xE2\x80\xAF") || text.starts_with("\xE2\x81\x9F")
        || text.starts_with("\xE3\x80\x80") || text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9"))
        return 3;
    if (text.size() >= 3 && text.starts_with("\xE2\x80") && static_cast<unsigned char>(text[2]) >= 0x80
        && static_cast<unsigned char>(text[2]) <= 0x8A)
        return 3;
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text)
{
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        if (leadingSpaceLength(text.substr(text.size() - length)) == length)
            return length;
    }
    return 0;
}

} // namespace

std::string_view MetadataYAML::trimmed(std::string_view text)
{
    while (std::size_t length = leadingSpaceLength(text))
        text.remove_prefix(length);
    while (std::size_t length = trailingSpaceLength(text))
        text.remove_suffix(length);
    return text;
}

namespace {

bool isWhitespaceEnding(std::string_view before)
{
    return trailingSpaceLength(before) > 0;
}

// Splits at every newline character, each one a separator of its own.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t width = 0;
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x0A && byte <= 0x0D)
            width = 1;
        else if (text.substr(at).starts_with("\xC2\x85"))
            width = 2;
        else if (text.substr(at).starts_with("\xE2\x80\xA8") || text.substr(at).starts_with("\xE2\x80\xA9"))
            width = 3;
        if (width == 0) {
            ++at;
            continue;
        }
        pieces.push_back(text.substr(start, at - start));
        at += width;
        start = at;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool isBlank(const MetadataYAML::Line& line)
{
    return line.text.empty() || line.text.front() == '#';
}

std::optional<double> finiteNumber(const std::string& text)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = ::strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

} // namespace

std::string MetadataYAML::stripComment(std::string_view text)
{
    enum class Quote { none, doubled, single };
    Quote quote = Quote::none;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        switch (quote) {
        case Quote::none:
            if (c == '"')
                quote = Quote::doubled;
            else if (c == '\'')
                quote = Quote::single;
            else if (c == '#' && (at == 0 || isWhitespaceEnding(text.substr(0, at))))
                return std::string(trimmed(text.substr(0, at)));
            break;
        case Quote::doubled:
            if (c == '\\')
                ++at;
            else if (c == '"')
                quote = Quote::none;
            break;
        case Quote::single:
            if (c == '\'')
                quote = Quote::none;
            break;
        }
    }
    return std::string(trimmed(text));
}

std::string MetadataYAML::unquote(std::string_view text)
{
    if (text.starts_with('"')) {
        JSON value;
        try {
            value = JSON::parse(text);
        } catch (const AgentError&) {
            refuse("Invalid quoted string");
        }
        const std::string* string = value.stringIfAny();
        if (!string)
            refuse("Invalid quoted string");
        return *string;
    }
    if (text.starts_with('\'')) {
        if (text.size() < 2 || !text.ends_with('\''))
            refuse("Unclosed string");
        const std::string_view inner = text.substr(1, text.size() - 2);
        std::string value;
        for (std::size_t at = 0; at < inner.size(); ++at) {
            value += inner[at];
            if (inner[at] == '\'' && at + 1 < inner.size() && inner[at + 1] == '\'')
                ++at;
        }
        return value;
    }
    return std::string(text);
}

MetadataYAML MetadataYAML::load(std::string_view text)
{
    if (text.size() > metadataByteLimit || text.find('\t') != std::string_view::npos)
        refuse("Metadata exceeds 64 KiB or contains tabs");
    MetadataYAML document;
    for (std::string_view raw : splitLines(text)) {
        Line line;
        while (line.indent < raw.size() && raw[line.indent] == ' ')
            ++line.indent;
        line.text = std::string(trimmed(raw));
        document.lines_.push_back(std::move(line));
    }
    return document;
}

JSON MetadataYAML::parse(std::string_view text)
{
    MetadataYAML document = load(text);
    return document.parseDocument();
}

void MetadataYAML::skipBlankLines()
{
    while (index_ < lines_.size() && isBlank(lines_[index_]))
        ++index_;
}

JSON MetadataYAML::parseDocument()
{
    skipBlankLines();
    if (index_ >= lines_.size())
        return JSON(JSON::Object {});
    JSON result = parseBlock(lines_[index_].indent, 0);
    skipBlankLines();
    if (index_ < lines_.size())
        refuse("Unexpected YAML indentation");
    return result;
}

JSON MetadataYAML::parseBlock(std::size_t indent, int depth)
{
    if (depth > deepestBlock)
        refuse("Metadata nesting exceeds limit");
    skipBlankLines();
    const bool sequence = index_ < lines_.size() && lines_[index_].text.starts_with("- ");
    if (index_ >= lines_.size() || lines_[index_].indent < indent)
        return sequence ? JSON(JSON::Array {}) : JSON(JSON::Object {});
    if (lines_[index_].indent > indent)
        refuse("Unexpected metadata indentation");

    JSON::Array items;
    JSON mapping { JSON::Object {} };
    for (;;) {
        const Line& line = lines_[index_++];
        if (sequence) {
            if (!line.text.starts_with("- "))
                refuse("Mixed metadata collection");
            const std::string item = line.text.substr(2);
            if (item.find(": ") != std::string::npos || item.ends_with(':')) {
                auto [key, rest] = parseEntryKey(item);
                JSON object { JSON::Object {} };
                JSON::setMember(object, key, parseValue(rest, indent + 2, depth));
                skipBlankLines();
                if (index_ < lines_.size() && lines_[index_].indent > indent) {
                    const JSON continuation = parseBlock(lines_[index_].indent, depth + 1);
                    const JSON::Object* members = continuation.objectIfAny();
                    if (!members)
                        refuse("Expected mapping continuation");
                    for (const auto& member : *members) {
                        if (object.objectIfAny()->contains(member.key))
                            refuse("Duplicate metadata key");
                        JSON::setMember(object, member.key, member.value);
                    }
                }
                items.push_back(std::move(object));
            } else {
                items.push_back(parseScalar(item));
            }
        } else {
            auto [key, rest] = parseEntryKey(line.text);
            if (mapping.objectIfAny()->contains(key))
                refuse("Duplicate metadata key");
            JSON value = parseValue(rest, indent, depth);
            JSON::setMember(mapping, key, std::move(value));
        }
        skipBlankLines();
        if (index_ >= lines_.size() || lines_[index_].indent < indent)
            break;
        if (lines_[index_].indent > indent)
            refuse("Unexpected metadata indentation");
    }
    return sequence ? JSON(std::move(items)) : mapping;
}

JSON MetadataYAML::parseValue(std::string_view rest, std::size_t indent, int depth)
{
    const std::string stripped = stripComment(rest);
    if (stripped == "|" || stripped == "|-" || stripped == "|+" || stripped == ">" || stripped == ">-"
        || stripped == ">+") {
        std::vector<const Line*> collected;
        while (index_ < lines_.size()) {
            const Line& line = lines_[index_];
            if (!line.text.empty() && line.indent <= indent)
                break;
            collected.push_back(&line);
            ++index_;
        }
        std::size_t base = 0;
        for (const Line* line : collected) {
            if (!line->text.empty()) {
                base = line->indent;
                break;
            }
        }
        const std::string separator = stripped.front() == '>' ? " " : "\n";
        std::string text;
        for (std::size_t at = 0; at < collected.size(); ++at) {
            if (at > 0)
                text += separator;
            const Line& line = *collected[at];
            if (!line.text.empty() && line.indent > base)
                text.append(line.indent - base, ' ');
            text += line.text;
        }
        if (!stripped.ends_with('-'))
            text += '\n';
        return JSON(std::move(text));
    }
    if (!stripped.empty())
        return parseScalar(stripped);
    skipBlankLines();
    if (index_ < lines_.size() && lines_[index_].indent > indent)
        return parseBlock(lines_[index_].indent, depth + 1);
    return JSON(JSON::Object {});
}

std::pair<std::string, std::string> MetadataYAML::parseEntryKey(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        refuse("Expected metadata key");
    std::string key(trimmed(text.substr(0, colon)));
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    const bool valid = !key.empty() && isLetter(key.front())
        && std::all_of(key.begin(), key.end(), [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '-'; });
    if (!valid)
        refuse("Unsupported metadata key");
    return { std::move(key), std::string(trimmed(text.substr(colon + 1))) };
}

JSON MetadataYAML::parseScalar(const std::string& text)
{
    if (text.starts_with('"') || text.starts_with('\''))
        return JSON(unquote(text));
    if (text == "true" || text == "false")
        return JSON(text == "true");
    if (text == "null" || text == "~")
        return JSON();
    if (text.starts_with('[') || text.starts_with('{'))
        return JSON::parse(text);
    if (text.starts_with('&') || text.starts_with('*') || text.starts_with('!') || text.starts_with('%')
        || text.find(": ") != std::string::npos)
        refuse("Unsupported YAML construct; quote literal values");
    if (std::optional<double> number = finiteNumber(text))
        return JSON(*number);
    return JSON(text);
}

} // namespace quix
