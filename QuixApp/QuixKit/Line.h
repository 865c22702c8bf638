#pragma once

// One line of styled text as the kit measures and draws it: the text, its
// font, colour, tracking (extra space after each character) and whether it
// shows in upper case (the stored text keeps its case).
//
// A line is drawn from the top-left corner of its line box; the baseline
// lies the font's ascender below it. Drawn into a rectangle, a line that
// does not fit is cut with "…" where the caller asks.

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/TextLine.h"

#include <optional>
#include <string>

namespace quix::app {
class GraphicsContext;
}

namespace quix::app::QuixKit {

struct Line {
    std::string text;
    Font font;
    Color color;
    double tracking { 0 };
    bool uppercased { false };

    // The text as measured and drawn: upper-cased (for every language
    // alike) when asked.
    [[nodiscard]] std::string shownText() const;
    // The font, the colour (or `override`) and, unless 0, the tracking.
    [[nodiscard]] TextAttributes attributes(const std::optional<Color>& override = std::nullopt) const;
    // Typographic width, trailing spaces included; 0 for empty text.
    [[nodiscard]] double width() const;
    // The height of a line box in the font.
    [[nodiscard]] static double lineHeight(const Font& font) { return font.lineHeight(); }
    // From the top of a line box down to its baseline.
    [[nodiscard]] static double baseline(const Font& font) { return font.ascender(); }

    // Untruncated, the line box's top-left corner at `point`.
    void drawAtPoint(GraphicsContext& context, Point point, const std::optional<Color>& override = std::nullopt) const;
    // From the rectangle's top-left corner, cut with "…" when wider than
    // the rectangle (a hundredth of a point of slack).
    void draw(GraphicsContext& context, const Rect& rect, TruncationType truncation,
        const std::optional<Color>& override = std::nullopt) const;

    friend bool operator==(const Line&, const Line&) = default;
};

} // namespace quix::app::QuixKit
