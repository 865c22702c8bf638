#include "Shell/TypingRedirection.h"

#include <optional>
#include <vector>

namespace quix::app::shell {

namespace {

// The Unicode scalars of well-formed UTF-8; nothing for malformed text.
std::optional<std::vector<char32_t>> scalars(std::string_view text)
{
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t scalar = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        result.push_back(scalar);
        i += length;
    }
    return result;
}

bool isWhitespaceOrNewline(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace

bool passesTypingTest(std::string_view characters, KeyModifiers modifiers, bool functionKey, bool firstResponderIsTextInput)
{
    if (firstResponderIsTextInput || functionKey)
        return false;
    if (modifiers.contains(KeyModifiers::Control) || modifiers.contains(KeyModifiers::Command))
        return false;
    const auto text = scalars(characters);
    if (!text || text->empty() || text->size() > 2)
        return false;
    const char32_t first = text->front();
    if (first < 0x20 || first == 0x7F)
        return false;
    if (first >= 0xF700 && first <= 0xF8FF)
        return false;
    return !isWhitespaceOrNewline(first);
}

} // namespace quix::app::shell
