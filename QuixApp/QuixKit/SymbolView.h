#pragma once

// Symbols as the kit uses them: a named icon at a point size and weight,
// and the small view that draws one in a colour. A symbol view is an icon
// laid over something else (a field's magnifier, a row's glyph), so it
// never takes a click: the click goes to whatever lies behind it.
//
// Main thread only.

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/View.h"

#include <string>

namespace quix::app {
class GraphicsContext;
} // namespace quix::app

namespace quix::app::QuixKit {

struct Symbol {
    std::string name;
    double pointSize { 13 };
    FontWeight weight { FontWeight::Regular };

    // The whole image of the symbol at its size and weight; a square of the
    // point size when no icon has the name.
    [[nodiscard]] Size size() const;
    // Draws the symbol tinted with `color`, centred in `rect`, its left edge
    // on a device pixel at `backingScale`; draws nothing when no icon has
    // the name.
    void draw(GraphicsContext& context, const Color& color, const Rect& rect, double backingScale) const;

    friend bool operator==(const Symbol&, const Symbol&) = default;
};

// The backing scale a view draws at: its window's, else 2.
[[nodiscard]] double backingScale(const View& view);

class SymbolView : public View {
public:
    // Zero-sized until laid out.
    SymbolView(Symbol symbol, Color color);

    // Plain storage: the owner asks for display (and, for a new symbol, for
    // a new intrinsic size) after changing either.
    Symbol symbol;
    Color color;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
};

} // namespace quix::app::QuixKit
