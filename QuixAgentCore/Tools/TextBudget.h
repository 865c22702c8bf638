#pragma once

// Texts cut to a budget of UTF-8 bytes. A cut never leaves half a character:
// the cut character disappears, together with any U+FFFD at the two ends (a
// replacement character at an end is taken for the remains of a cut).

#include <cstdint>
#include <string>
#include <string_view>

namespace quix {

// The first `maxBytes` bytes of `text` (all of it when shorter), read as
// UTF-8 with every invalid or incomplete sequence replaced by U+FFFD, then
// without U+FFFD at either end. `maxBytes` below 0 counts as 0. Never fails.
[[nodiscard]] std::string utf8Prefix(std::string_view text, std::int64_t maxBytes);

// The longest utf8Prefix of `text` whose canonical JSON string form, quotes
// and escapes included, is at most `maxBytes` bytes. Never fails.
[[nodiscard]] std::string jsonStringPrefix(std::string_view text, std::int64_t maxBytes);

} // namespace quix
