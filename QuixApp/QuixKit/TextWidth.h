#pragma once

// Widths of short texts and symbols that layout passes ask for again and
// again (a button bar deciding what fits, counts lined up in monospaced
// digits), remembered process-wide so the same string is measured once.
//
// Texts, monospaced-digit texts and symbols are remembered apart, even for
// the same string, size and weight. The memory is emptied whole once it
// holds 4,096 widths, and whenever the system font size has changed since
// it was filled.
//
// Main thread only.

#include "Platform/UI/Font.h"

#include <cstddef>
#include <string>

namespace quix::app::QuixKit::TextWidth {

inline constexpr std::size_t cacheLimit = 4096;
inline constexpr double digitsPointSize = 11.5;

// The text in the system font of that size and weight, not rounded.
[[nodiscard]] double text(const std::string& text, double size, FontWeight weight = FontWeight::Regular);
// The text in the system font with monospaced digits at 11.5 points,
// rounded up to a whole point.
[[nodiscard]] double monospacedDigits(const std::string& text, FontWeight weight = FontWeight::Regular);
// The symbol of that name at that size and weight; the size itself when no
// symbol has the name.
[[nodiscard]] double symbol(const std::string& name, double size, FontWeight weight = FontWeight::Regular);

// How many widths are remembered now.
[[nodiscard]] std::size_t cachedCount();

} // namespace quix::app::QuixKit::TextWidth
