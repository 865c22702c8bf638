#pragma once

// The parts of a stat pill that are plain values: its reading text (a label
// and an optional warning tail), its geometry, and how a changed reading is
// split for the roll, where only the characters that differ move and the
// unchanged rest stays put or slides sideways.

#include "Platform/UI/Geometry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app::QuixKit {

// The pill's reading geometry, in points of its flipped coordinates.
inline constexpr double statPillReadingX = 28;      // where the reading starts
inline constexpr double statPillRightInset = 7;
inline constexpr double statPillRingSide = 14;     // the ring, at x 8
inline constexpr double statPillRingX = 8;
inline constexpr double statPillSymbolSide = 16;   // the symbol's square, at x 7
inline constexpr double statPillSymbolX = 7;
inline constexpr double statPillSymbolPointSize = 11;
inline constexpr double statPillFontSize = 11.5;
// The separator between a label and its warning tail.
inline constexpr std::string_view statPillTailSeparator = " \u00B7 ";

// A reading: the label in the secondary ink, then, when there is a warning
// tail, the separator (only after a label that is not empty) and the tail,
// which alone takes the warning colour from `warningStart` (UTF-16) on.
struct StatPillReading {
    std::string text;
    std::size_t warningStart { 0 };

    friend bool operator==(const StatPillReading&, const StatPillReading&) = default;
};

[[nodiscard]] StatPillReading statPillReading(std::string_view label, const std::optional<std::string>& warningTail);

// The reading's typographic width rounded up to whole device pixels at
// `scale`.
[[nodiscard]] double statPillReadingWidth(double typographicWidth, double scale);

// The pill's natural size for a reading of that width and line height: the
// reading between its insets, and a height of 22 unless the line is at
// least 16 high, when it gets 3 points above and below.
[[nodiscard]] Size statPillNaturalSize(double readingWidth, double readingHeight);

// A part of a text in UTF-16 code units.
struct UTF16Range {
    std::size_t location { 0 };
    std::size_t length { 0 };

    friend bool operator==(const UTF16Range&, const UTF16Range&) = default;
};

// How a reading that changed in place rolls: the user-perceived characters
// shared at the start and at the end (never overlapping) stay; the old
// reading's changed characters leave, the new one's arrive, and the new
// suffix slides when its position moved.
struct StatPillRollSplit {
    UTF16Range oldChanged;   // in the old reading
    UTF16Range newChanged;   // in the new reading
    UTF16Range newSuffix;    // in the new reading
    std::string from;        // the old changed characters
    std::string to;          // the new changed characters

    friend bool operator==(const StatPillRollSplit&, const StatPillRollSplit&) = default;
};

[[nodiscard]] StatPillRollSplit statPillRollSplit(std::string_view oldReading, std::string_view newReading);

} // namespace quix::app::QuixKit
