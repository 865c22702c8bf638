#pragma once

// Rectangles as text, for settings that store a window frame:
// "{{x, y}, {width, height}}". Reading accepts any spacing and numbers in
// the usual decimal and exponent forms; anything else reads as nothing.

#include "Platform/UI/Geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

[[nodiscard]] std::string stringFromRect(const Rect& rect);
[[nodiscard]] std::optional<Rect> rectFromString(std::string_view text);

} // namespace quix::app
