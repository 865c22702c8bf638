#pragma once

// The text rules the records share: identifiers, titles, and the code points
// the rules look at.

#include <cstddef>
#include <string>
#include <string_view>

namespace quix::app {

// Decodes the code point at `index` into `length` bytes; an invalid byte
// counts as one byte and reads as U+FFFD.
[[nodiscard]] char32_t codePointAt(std::string_view text, std::size_t index, std::size_t& length);

// White space and line breaks: tab to carriage return, next line, the space
// separators and the line and paragraph separators.
[[nodiscard]] bool isWhitespaceOrNewline(char32_t c);

// Non-empty, at most 128 bytes, no white space, line break or control character.
[[nodiscard]] bool isValidIdentifier(std::string_view text);

// The title rule: words joined by single spaces, the first 120 characters.
// Throws AgentError "failure" with `refusal` when nothing remains.
[[nodiscard]] std::string normalizedTitle(std::string_view title, std::string_view refusal);

} // namespace quix::app
