#include "Records/RecordText.h"

#include "Text/Text.h"
#include "Values/AgentError.h"

namespace quix::app {

namespace {

std::string joinedWords(std::string_view text)
{
    std::string result;
    std::size_t index = 0;
    bool inWord = false;
    std::size_t wordStart = 0;
    const auto endWord = [&](std::size_t end) {
        if (!result.empty())
            result += ' ';
        result.append(text.substr(wordStart, end - wordStart));
    };
    while (index < text.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(text, index, length);
        if (isWhitespaceOrNewline(c)) {
            if (inWord)
                endWord(index);
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            wordStart = index;
        }
        index += length;
    }
    if (inWord)
        endWord(text.size());
    return result;
}

} // namespace

char32_t codePointAt(std::string_view text, std::size_t index, std::size_t& length)
{
    const auto byte = static_cast<unsigned char>(text[index]);
    auto continuation = [&](std::size_t offset) -> char32_t {
        return static_cast<unsigned char>(text[index + offset]) & 0x3F;
    };
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    if ((byte & 0xE0) == 0xC0 && index + 1 < text.size()) {
        length = 2;
        return (char32_t(byte & 0x1F) << 6) | continuation(1);
    }
    if ((byte & 0xF0) == 0xE0 && index + 2 < text.size()) {
        length = 3;
        return (char32_t(byte & 0x0F) << 12) | (continuation(1) << 6) | continuation(2);
    }
    if ((byte & 0xF8) == 0xF0 && index + 3 < text.size()) {
        length = 4;
        return (char32_t(byte & 0x07) << 18) | (continuation(1) << 12) | (continuation(2) << 6) | continuation(3);
    }
    length = 1;
    return 0xFFFD;
}

bool isWhitespaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool isValidIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > 128)
        return false;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(text, index, length);
        if (isWhitespaceOrNewline(c) || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return false;
        index += length;
    }
    return true;
}

std::string normalizedTitle(std::string_view title, std::string_view refusal)
{
    std::string joined = joinedWords(title);
    if (joined.empty())
        throw AgentError("failure", std::string(refusal));
    return std::string(Text::graphemePrefix(joined, 120));
}

} // namespace quix::app
