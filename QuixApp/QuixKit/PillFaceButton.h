#pragma once

// A capsule face showing an optional leading symbol, a one-line label and a
// trailing chevron. It draws itself and has no action of its own: the kit's
// drop-down is one, and so are faces the application makes.
//
// The label is cut in the middle when it is wider than its bound. The
// chevron follows the label; it is not pushed to the right edge when the
// face is laid out wider than it needs.
//
// Main thread only.

#include "QuixKit/ButtonBase.h"
#include "QuixKit/SymbolView.h"

#include <optional>
#include <string>

namespace quix::app::QuixKit {

class PillFaceButton : public ButtonBase {
public:
    static constexpr double gap = 6;
    static constexpr double chevronPointSize = 9;
    static constexpr double iconPointSize = 11;

    PillFaceButton(std::string label, std::optional<std::string> icon, std::string chevron, bool compact,
        bool hoverFill, double fontSize, double paddingH, double paddingV);

    // Measured and drawn through this getter.
    [[nodiscard]] virtual const std::string& label() const { return label_; }
    // Re-measures and redraws only when the text changed.
    virtual void setLabel(std::string label);
    [[nodiscard]] const std::optional<std::string>& icon() const { return icon_; }
    [[nodiscard]] const std::optional<double>& maxLabelWidth() const { return maxLabelWidth_; }
    // Re-measures and redraws only when the bound changed.
    void setMaxLabelWidth(std::optional<double> width);
    [[nodiscard]] const std::string& chevron() const { return chevron_; }
    [[nodiscard]] bool isCompact() const { return compact_; }
    [[nodiscard]] double fontSize() const { return fontSize_; }
    [[nodiscard]] Size padding() const { return { paddingH_, paddingV_ }; }
    [[nodiscard]] bool hoverFill() const { return hoverFill_; }

    // The leading symbol: the icon at 11 points, semibold.
    [[nodiscard]] virtual std::optional<Symbol> iconSymbol() const;
    [[nodiscard]] virtual const Color& iconColor() const;
    // The label's drawn width: its width on device pixels, within the bound.
    [[nodiscard]] virtual double labelWidth() const;

    [[nodiscard]] Size intrinsicContentSize() const override;

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    [[nodiscard]] Symbol chevronSymbol() const;
    [[nodiscard]] Font labelFont() const;

    std::string label_;
    std::optional<std::string> icon_;
    std::optional<double> maxLabelWidth_;
    std::string chevron_;
    bool compact_ { false };
    double fontSize_ { 13 };
    double paddingH_ { 12 };
    double paddingV_ { 7 };
    bool hoverFill_ { false };
};

} // namespace quix::app::QuixKit
