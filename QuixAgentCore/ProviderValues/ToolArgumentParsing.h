#pragma once

// Tool-call argument text as models write it, turned into a JSON value without
// ever failing. Models make a few recurring mistakes: raw control characters
// or stray backslashes inside string literals, and text cut off before the
// closing brackets. Each is repaired in turn; what cannot be repaired becomes
// the empty object.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix::QuixProviderRules {

// The arguments value: the empty object for absent or blank text; else the
// first of: the text parsed as it is (any top-level value), the text with its
// string escapes repaired, the text closed where it stops, the repaired text
// closed; else the empty object.
[[nodiscard]] JSON parseToolArguments(const std::optional<std::string>& text);

// Inside string literals: raw control characters become escapes ("\n", or
// "\u" with four upper-case hex digits) and a backslash that starts no valid
// escape is doubled. Everything outside literals is copied unchanged.
[[nodiscard]] std::string repairStringEscapes(std::string_view text);

// The text completed as if it had not been cut off: an open string closed and
// the open brackets closed innermost first; failing that, the text before its
// last comma closed the same way. None when neither parses.
[[nodiscard]] std::optional<JSON> closePartialJSON(std::string_view text);

} // namespace quix::QuixProviderRules
