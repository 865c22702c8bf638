#pragma once

// Word wrapping shared by every kit view that wraps text, so that measuring
// and drawing agree on where lines break: the lines of a text at a width,
// drawing them with an optional line limit, and shrinking a one-line text
// until it fits.
//
// Wrapping is memoised process-wide (main thread only): every height query
// and every draw of the same text, font and width hits the cache, which is
// emptied whole once it holds more than 512 entries.

#include "QuixKit/Box.h"
#include "QuixKit/Line.h"

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
class GraphicsContext;
}

namespace quix::app::QuixKit {

// The UTF-16 ranges of the lines `text` wraps into at `width` (at least 1)
// in `font`; none for an empty text, and an empty last range when the text
// ends with a line break.
[[nodiscard]] std::vector<TextRange> wrapText(const std::string& text, const Font& font, double width);
// The lines as strings, without trailing spaces or line feeds; an empty
// text is one empty line.
[[nodiscard]] std::vector<std::string> wrappedLines(const std::string& text, const Font& font, double width);
// How many entries the wrap cache holds now.
[[nodiscard]] std::size_t wrapCacheSize();

// Draws the lines from the rectangle's top, each cut to the width; past
// `lineLimit` (at least 1) the last shown line is the rest of the text up
// to its first line feed, with "…" when that is not all of it. Returns the
// height drawn.
double drawWrappedText(GraphicsContext& context, const std::string& text, const Font& font, const Color& color,
    std::size_t lineLimit, const Rect& rect);

// The line with its font shrunk in quarter points until it fits `width`,
// never below `minimumScale` of its size; unchanged when it fits.
[[nodiscard]] Line fittedLine(const Line& line, double width, double minimumScale);
// The fitted line, cut to the rectangle, centred on the band the full-size
// line would take, its top on a device pixel.
void drawFittedLine(GraphicsContext& context, const Line& line, const Rect& rect, double minimumScale,
    double backingScale);

// A transient popover (it closes on a click outside) showing `view` at its
// fitting size; the caller shows it.
[[nodiscard]] std::unique_ptr<Popover> popoverController(std::shared_ptr<View> view);

// Static wrapping text, as tall as its lines at a width.
class WrappedText : public View, public WidthSizing {
public:
    WrappedText(std::string text, Font font, Color color);

    [[nodiscard]] const std::string& text() const { return text_; }
    // Redraws, re-measures and tells the size chain when the text changed.
    void setText(std::string text);
    [[nodiscard]] const Font& font() const { return font_; }

    // Its wrapped line count times the font's line height.
    [[nodiscard]] double heightForWidth(double width) const override;

    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    std::string text_;
    Font font_;
    Color color_;
};

// Wrapping text the reader can select and copy but not edit: a borderless,
// transparent field whose every line is exactly the font's line height, so
// it is as tall as the wrap measures it. Its text sits 2 points in from
// each side, like a field's.
class SelectableText : public app::TextField, public WidthSizing {
public:
    static constexpr double horizontalInset = 2;

    SelectableText(const std::string& text, Font font, const Color& color);

    // The font lines are laid out and measured in.
    [[nodiscard]] const Font& textFont() const { return textFont_; }
    // Shows `text` in the font and the view's text colour, and re-measures.
    void setText(const std::string& text);

    // Its wrapped line count at `width` times the font's line height.
    [[nodiscard]] double heightForWidth(double width) const override;
    // Its height follows its width: no intrinsic size of its own.
    [[nodiscard]] Size intrinsicContentSize() const override;

private:
    Font textFont_;
};

} // namespace quix::app::QuixKit
