#pragma once

// Text layouts that pages and panels stack in columns, each as tall as its
// text at a width and lined up on its first baseline:
// - SectionHeader: a strong title, an optional wrapping subtitle under it
//   and an optional accessory view at its right on the title's baseline;
// - KeyValue: a key in a fixed 120-point column and a selectable value of
//   at most two lines, the second cut with "…";
// - Note: a tone icon and selectable text, optionally limited to a number
//   of lines, the last one cut with "…" (the cut is kept per width).
//
// Selectable texts are read-only text views whose text sits 2 points in
// from their sides, as a label's does; their frames reach 2 points further
// on each side so the text lines up with the rest.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Tone.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

// A read-only, selectable, transparent text view of `text`.
[[nodiscard]] std::shared_ptr<app::TextView> makeSelectableText(const std::string& text, const Font& font,
    const Color& color);

// `text` at `width` cut to `lineLimit` lines: the first lineLimit − 1
// wrapped lines, then the longest start of the next line (of the first
// paragraph for a limit of 1) that fits with "…", without trailing white
// space. The whole text when it fits or without a positive limit.
[[nodiscard]] std::string cutToLines(const std::string& text, const Font& font, double width, int lineLimit);

class SectionHeader final : public View, public WidthSizing {
public:
    static constexpr double accessoryGap = 12;
    static constexpr double subtitleGap = 2;

    SectionHeader(std::string title, std::optional<std::string> subtitle = std::nullopt,
        std::shared_ptr<View> accessory = nullptr);

    [[nodiscard]] TextLine& title() const { return *title_; }
    [[nodiscard]] WrappedText* subtitle() const { return subtitle_.get(); }
    [[nodiscard]] View* accessory() const { return accessory_.get(); }
    // Ignored by a header made without a subtitle; a new text re-measures
    // and tells the size chain.
    void setSubtitle(std::string text);

    // The width left to the title and subtitle.
    [[nodiscard]] double textWidth(double width) const;
    [[nodiscard]] double firstBaseline() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] Size accessorySize() const;

    std::shared_ptr<TextLine> title_;
    std::shared_ptr<WrappedText> subtitle_;
    std::shared_ptr<View> accessory_;
};

class KeyValue final : public View, public WidthSizing {
public:
    static constexpr double keyWidth = 120;
    static constexpr double gap = 12;
    static constexpr int valueLineLimit = 2;

    KeyValue(std::string key, std::string value, bool monospaced = false);

    [[nodiscard]] TextLine& key() const { return *key_; }
    [[nodiscard]] app::TextView& value() const { return *value_; }
    [[nodiscard]] const std::string& valueText() const { return valueText_; }

    [[nodiscard]] double valueHeight(double width) const;
    [[nodiscard]] double firstBaseline() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] double valueWidth(double width) const;

    std::string valueText_;
    std::shared_ptr<TextLine> key_;
    std::shared_ptr<app::TextView> value_;
    std::optional<double> shownWidth_;
};

class Note final : public View, public WidthSizing {
public:
    static constexpr double iconGap = 6;

    // `lineLimit` is fixed; none shows every line.
    Note(std::string text, QuixTone tone, std::optional<int> lineLimit = std::nullopt);

    [[nodiscard]] const std::string& text() const { return text_; }
    // A new text shows in full again (cut anew at the next layout) and
    // tells the size chain.
    void setText(std::string text);
    [[nodiscard]] QuixTone tone() const { return tone_; }
    [[nodiscard]] std::optional<int> lineLimit() const { return lineLimit_; }

    // The tone's symbol and colour.
    [[nodiscard]] const std::string& iconName() const { return iconName_; }
    [[nodiscard]] const Color& iconColor() const;
    [[nodiscard]] Size iconSize() const;
    [[nodiscard]] View& icon() const { return *icon_; }
    [[nodiscard]] app::TextView& label() const { return *label_; }

    [[nodiscard]] double textHeight(double width) const;
    [[nodiscard]] std::string displayText(double width) const;
    // The width the note needs on one line.
    [[nodiscard]] double naturalWidth() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    class Icon;

    std::string text_;
    QuixTone tone_;
    std::optional<int> lineLimit_;
    std::string iconName_;
    std::shared_ptr<View> icon_;
    std::shared_ptr<app::TextView> label_;
    std::optional<double> shownWidth_;
};

} // namespace quix::app::QuixKit
