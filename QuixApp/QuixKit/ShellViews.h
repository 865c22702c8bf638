#pragma once

// Small views of the shell kit that stand as shell stack items and size
// themselves by height for a width:
//
// - ShellSelectableText: plain text the reader can select and copy, one
//   line or wrapped, with an optional line limit.
// - ShellNote: an explanatory note, a small tone symbol before selectable
//   wrapped text.
// - ShellLabel: a symbol before a shell text title, centred on the title's
//   first line. It takes no clicks: they reach the button around it.
//
// And drawing a symbol centred in a rectangle on device pixels.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/ShellMeasure.h"
#include "QuixKit/ShellText.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/Tone.h"

#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <memory>
#include <string>

namespace quix::app::QuixKit {

// The symbol at its drawn size, centred in `rect` with its origin on a
// device pixel at `scale`.
void drawSymbolCentred(GraphicsContext& context, const Color& color, const std::string& name, const Rect& rect,
    double scale, double pointSize, FontWeight weight);

class ShellSelectableText : public View, public WidthSizing, public ShellBaselined {
public:
    // How far the field's own text sits in from its sides; the view widens
    // the field by this on both so the glyphs line up with its edges.
    static constexpr double textFieldInset = 2;

    ShellSelectableText(std::string text, Font font, Color color, bool singleLine);

    [[nodiscard]] app::TextField& field() const { return *field_; }
    [[nodiscard]] const std::string& text() const { return text_; }
    void setText(std::string text);
    [[nodiscard]] const Color& color() const { return color_; }
    void setColor(Color color);
    [[nodiscard]] bool isSingleLine() const { return singleLine_; }
    // Wrapped texts only; 0 is no limit.
    [[nodiscard]] int maximumLines() const { return maximumLines_; }
    void setMaximumLines(int lines);

    [[nodiscard]] double naturalWidth() const;
    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double firstBaseline() const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    void refresh();
    void sizeChanged();

    std::shared_ptr<app::TextField> field_;
    Font font_;
    bool singleLine_ { false };
    std::string text_;
    Color color_;
    int maximumLines_ { 0 };
};

class ShellNote : public View, public WidthSizing {
public:
    static constexpr double symbolPointSize = 11;
    static constexpr double gap = 6;

    ShellNote(std::string text, QuixTone tone);

    [[nodiscard]] static std::string symbol(QuixTone tone);
    [[nodiscard]] static const Color& toneColor(QuixTone tone);
    [[nodiscard]] static const Color& textColor(QuixTone tone);

    [[nodiscard]] const std::string& text() const { return text_; }
    void setText(std::string text);
    [[nodiscard]] QuixTone tone() const { return tone_; }
    // Only the note's own size: the size chain is not told.
    void setTone(QuixTone tone);
    [[nodiscard]] SymbolView& icon() const { return *icon_; }
    [[nodiscard]] ShellSelectableText& label() const { return *label_; }

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] Size iconSize() const;

    std::string text_;
    QuixTone tone_;
    std::shared_ptr<SymbolView> icon_;
    std::shared_ptr<ShellSelectableText> label_;
};

class ShellLabel : public View, public WidthSizing, public ShellBaselined {
public:
    static constexpr double iconGap = 7.5;

    ShellLabel(std::string text, std::string symbol, Font font, Color color);

    [[nodiscard]] const std::string& text() const { return text_; }
    void setText(std::string text);
    [[nodiscard]] const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    [[nodiscard]] ShellText& title() const { return *title_; }

    // The symbol's width at the font's size, and the gap after it.
    [[nodiscard]] double iconWidth() const;
    [[nodiscard]] double titleTop() const;
    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double firstBaseline() const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    void refresh();
    [[nodiscard]] Symbol drawnSymbol() const;

    std::string text_;
    std::string symbol_;
    Color color_;
    Font font_;
    std::shared_ptr<ShellText> title_;
};

} // namespace quix::app::QuixKit
