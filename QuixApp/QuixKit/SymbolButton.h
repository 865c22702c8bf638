#pragma once

// A borderless button that shows one symbol and nothing else: no fill, no
// outline, no hover or press tint and no shrink; disabled, it shows at half
// opacity. The glyph is centred by its own outline (not its padded image)
// and lands on whole device pixels.

#include "QuixKit/ButtonBase.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"

#include <functional>
#include <string>

namespace quix::app::QuixKit {

struct Symbol {
    std::string name;
    double size { 13 };
    FontWeight weight { FontWeight::Regular };
    friend bool operator==(const Symbol&, const Symbol&) = default;
};

class SymbolButton : public ButtonBase {
public:
    // The symbol carries no text: `accessibilityLabel` is what is spoken.
    SymbolButton(Symbol symbol, Color color, Size side, std::string accessibilityLabel,
        std::function<void()> action = {});

    [[nodiscard]] const Symbol& symbol() const { return symbol_; }
    void setSymbol(Symbol symbol);
    [[nodiscard]] const Color& color() const { return color_; }
    void setColor(Color color);

    [[nodiscard]] Size intrinsicContentSize() const override { return side_; }
    [[nodiscard]] double cornerRadius(Size size) const override;

    // Where the symbol's image goes to centre its glyph in `rect` at `scale`;
    // nothing for a name without a symbol.
    [[nodiscard]] static std::optional<Rect> symbolRect(const Symbol& symbol, const Rect& rect, double scale);

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    Symbol symbol_;
    Color color_;
    Size side_;
};

} // namespace quix::app::QuixKit
