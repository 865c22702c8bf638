#pragma once

// The kit's two ready-made buttons: the text button with an optional
// symbol, in five styles, and the round symbol-only icon button. Both only
// draw their content and colour their layers; everything else is the
// button base's.

#include "QuixKit/ButtonBase.h"
#include "QuixKit/Tone.h"

#include "Platform/UI/Font.h"
#include "Platform/UI/TextLine.h"

#include <optional>
#include <string>

namespace quix::app::QuixKit {

// A layer colour fixed under the current drawing appearance, as a layer
// keeps it.
[[nodiscard]] Color resolvedForLayer(const Color& color);

class Button : public ButtonBase {
public:
    enum class Style { primary, secondary, ghost, ghostDanger, danger };

    Button(std::string title, Style style, bool compact = false, std::optional<std::string> symbol = {},
        std::function<void()> onPress = {});

    [[nodiscard]] Style style() const { return style_; }
    [[nodiscard]] bool isCompact() const { return compact_; }
    [[nodiscard]] const std::optional<std::string>& symbol() const { return symbol_; }
    [[nodiscard]] bool symbolTrailing() const { return symbolTrailing_; }

    // Each refreshes the button only when the value changed (the title
    // setter hides the plain button's, which only redraws).
    void setTitle(std::string title);
    void setStyle(Style style);
    void setSymbol(std::optional<std::string> symbol);
    void setSymbolTrailing(bool trailing);

    [[nodiscard]] Font font() const;
    // Horizontal and vertical padding around the content.
    [[nodiscard]] Size padding() const;
    [[nodiscard]] const Color& textColor() const;

    // The title and symbol block, without padding.
    [[nodiscard]] Size contentSize() const;
    [[nodiscard]] Size intrinsicContentSize() const override;

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    void refresh();
    [[nodiscard]] app::TextLine titleLine() const;
    [[nodiscard]] bool isChevronOnly() const;
    [[nodiscard]] double gap() const;
    [[nodiscard]] Size symbolSize() const;
    [[nodiscard]] double roundedTextWidth() const;

    Style style_;
    bool compact_;
    std::optional<std::string> symbol_;
    bool symbolTrailing_ { false };
};

class IconButton : public ButtonBase {
public:
    IconButton(std::string symbol, std::string label, QuixTone tone, bool filled, std::optional<std::string> spokenLabel,
        double size, std::function<void()> onPress = {});

    [[nodiscard]] const std::string& symbol() const { return symbol_; }
    [[nodiscard]] QuixTone tone() const { return tone_; }
    // Each marks the content for redrawing only when the value changed.
    void setSymbol(std::string symbol);
    void setTone(QuixTone tone);

    std::string label;
    std::optional<std::string> spokenLabel;
    // Call again after changing `label` or `spokenLabel`.
    void updateLabels();

    [[nodiscard]] const Color& toneColor() const;
    [[nodiscard]] Size intrinsicContentSize() const override { return { size_, size_ }; }

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    std::string symbol_;
    QuixTone tone_;
    double size_;
    bool filled_;
};

} // namespace quix::app::QuixKit
