#pragma once

// Whether a key typed anywhere in the workspace window should land in the
// focused chat's composer: printable characters typed without Command,
// Control or Function, while the focus is not already in something that
// takes text. Shift and Option are allowed (capitals, accented letters).
// Whitespace, Return, arrows and the function keys' private-use characters
// never move the focus.

#include "Platform/UI/KeyEquivalent.h"

#include <string_view>

namespace quix::app::shell {

// `characters` is the event's text in UTF-8.
[[nodiscard]] bool passesTypingTest(
    std::string_view characters, KeyModifiers modifiers, bool functionKey, bool firstResponderIsTextInput);

} // namespace quix::app::shell
