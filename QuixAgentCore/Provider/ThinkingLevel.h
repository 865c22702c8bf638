#pragma once

// A requested thinking level resolved against what a model supports.
//
// A profile may carry a level map ("thinkingLevelMap") in which a level whose
// value is null is one the model does not support. A chat or a delegated
// child still asks for levels by name, so an unsupported level is replaced
// by the nearest supported one, preferring a higher level over a lower one.

#include "Values/JSON.h"

#include <array>
#include <string>
#include <string_view>

namespace quix::QuixProviderRules {

// In ascending order.
inline constexpr std::array<std::string_view, 7> thinkingLevels {
    "off", "minimal", "low", "medium", "high", "xhigh", "max",
};

// The level unchanged unless it is one of thinkingLevels and the map (an
// object) maps it to null; then the first supported level above it, else the
// nearest supported level below it, else "off". A level is supported when the
// map does not mention it or maps it to something other than null. Never
// fails.
[[nodiscard]] std::string resolveThinkingLevel(std::string_view level, const JSON& levelMap);

} // namespace quix::QuixProviderRules
