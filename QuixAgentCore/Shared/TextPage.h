#pragma once

// Pages of a long text, counted in UTF-16 code units, the unit the
// application's text views count in. The retained content store, the context
// preview and the edit source hand texts to the application this way, and
// tool results read page by page use the same pager.

#include "Values/JSON.h"

#include <cstdint>
#include <string_view>

namespace quix {

// The units [offset, end) of a valid UTF-8 text, where end is
// min(offset + limit, length) moved back by one unit when it would split a
// surrogate pair. Returns {"text", "offset", "total", "totalCharacters",
// "next"}: total and totalCharacters are the length in units, next is end, or
// null at the end of the text.
//
// Throws AgentError "invalid_range" "Text offset is outside the retained
// content" for a negative offset or one beyond the text, and "Offset splits a
// Unicode character" for an offset between the two units of a surrogate pair.
[[nodiscard]] JSON textPage(std::string_view text, std::int64_t offset, std::int64_t limit);

} // namespace quix
