#pragma once

// One line of attributed text, set without wrapping: its typographic
// measures, a shorter version that fits a width, caret offsets, and drawing.
//
// Measures come from the thread's current text measurer (TextMeasurer.h),
// run by run: each run is measured in its font, and its kern adds after
// every character. Drawing shapes the text with Qt, with the same fonts, so
// with the shaping measurer what is drawn is as wide as what was measured.
// Caret offsets are measured once, on first use, and the shaped layout is
// made on the first draw; both are kept with the line (and its copies).
// Lines are used on the main thread.

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Geometry.h"

#include <memory>
#include <optional>
#include <vector>

namespace quix::app {

class GraphicsContext;

enum class TruncationType { Start, End, Middle };

// CoreText's convention: ascent and descent both positive, the width
// counting trailing spaces.
struct TypographicBounds {
    double width { 0 };
    double ascent { 0 };
    double descent { 0 };
    double leading { 0 };

    friend bool operator==(const TypographicBounds&, const TypographicBounds&) = default;
};

class TextLine {
public:
    explicit TextLine(AttributedString string);
    ~TextLine();
    TextLine(const TextLine&);
    TextLine& operator=(const TextLine&);
    TextLine(TextLine&&) noexcept;
    TextLine& operator=(TextLine&&) noexcept;

    [[nodiscard]] const AttributedString& attributedString() const { return string_; }
    [[nodiscard]] double width() const { return bounds_.width; }
    // The width, and the largest ascent, descent and leading of the fonts
    // the line's runs use.
    [[nodiscard]] TypographicBounds typographicBounds() const { return bounds_; }

    // The distance from the line's start to the caret before the UTF-16
    // position `index`; positions past the end give the line's width.
    [[nodiscard]] double offsetForStringIndex(std::size_t index) const;

    // This line when it is no wider than `width`; otherwise a line of as
    // many whole characters as fit with `token` in place of the rest: at the
    // start, at the end, or in the middle, the kept characters split evenly
    // with the odd one before the token. Nothing when not even the token
    // fits.
    [[nodiscard]] std::optional<TextLine> truncated(double width, TruncationType type,
        const AttributedString& token) const;

    // Draws the line with its baseline starting at `point` of the context's
    // user space, upright whichever way the context is oriented. Colours
    // resolve under the current drawing appearance; a run without a colour
    // draws black.
    void draw(GraphicsContext& context, Point point) const;

private:
    struct Layout;

    // The caret offset at each UTF-16 position 0…length, measured once.
    [[nodiscard]] const std::vector<double>& caretOffsets() const;
    [[nodiscard]] double rangeWidth(TextRange range) const;

    AttributedString string_;
    TypographicBounds bounds_;
    mutable std::shared_ptr<const std::vector<double>> offsets_;   // made on first use
    mutable std::shared_ptr<Layout> layout_;                        // made on the first draw
};

// Where lines break when a text wraps.
class Typesetter {
public:
    // The number of UTF-16 units from `start` that make the longest line no
    // wider than `width`: up to a line-break opportunity, with spaces at the
    // end of the line not counted against the width. When not even one word
    // fits, the line breaks between characters, and it always holds at least
    // one character while any remain. 0 when `start` is at or past the end.
    [[nodiscard]] static std::size_t suggestLineBreak(const AttributedString& string, std::size_t start, double width);
};

// The width of `range` of `string` as a text line measures it.
[[nodiscard]] double measuredWidth(const AttributedString& string, TextRange range);

// The font a run without one is set in: the system font at 12 points.
[[nodiscard]] Font defaultTextFont();

} // namespace quix::app
