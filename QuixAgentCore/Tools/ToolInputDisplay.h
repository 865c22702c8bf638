#pragma once

// The display form of a tool call's arguments, merged into the tool events
// the application shows, and the helper that merges such fields into an
// object.

#include "Values/JSON.h"

#include <string>
#include <utility>
#include <vector>

namespace quix {

using JSONFields = std::vector<std::pair<std::string, JSON>>;

namespace ToolInputDisplay {

// "input": the canonical text of the arguments, whole ("null" when they
// cannot be encoded); "inputTruncated": false; "inputBytes": the byte length
// of "input". In that order. Never fails.
[[nodiscard]] JSONFields clamp(const JSON& arguments);

} // namespace ToolInputDisplay

// `value` unchanged when `fields` is empty; otherwise `value` (an empty object
// when it is not an object) with each field set in order, later ones
// replacing earlier ones and existing members. Never fails.
[[nodiscard]] JSON addingFields(const JSON& value, const JSONFields& fields);

} // namespace quix
