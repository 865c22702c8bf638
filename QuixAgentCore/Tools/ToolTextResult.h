#pragma once

// The answer shape every built-in tool gives: one text part and an error flag.

#include "Values/JSON.h"

#include <string>

namespace quix {

// {"content": [{"type": "text", "text": text}], "isError": isError}. Tools may
// add "stats" to it.
[[nodiscard]] JSON toolTextResult(std::string text, bool isError);

} // namespace quix
