#pragma once

// The pieces settings pages and the first-run view build their forms from,
// each measured by height for a width before it is laid out:
//
// - SettingsCard: an upper-case caption over a drawn box that stacks row
//   views (any views, each at its measured height; hidden rows still take
//   theirs), and an optional footer under it.
// - StatusNote: a status message of at most two lines after a tone symbol;
//   a new status makes a new note.
// - RowText: wrapping explanatory text in a row, as wide as its widest line
//   when offered more.
// - InsetView: one view inset by edge insets, optionally at a fixed height.
// - VerticalStack: a column of views with spacing and padding; hidden
//   items take no room and keep their frames.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/ProposedWidthSizing.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Tone.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

class SettingsCard : public View, public WidthSizing {
public:
    static constexpr double titleInset = 4;
    static constexpr double gap = 8;
    static constexpr double footerInset = 4;

    SettingsCard(std::string title, std::optional<std::string> footer, std::vector<std::shared_ptr<View>> rows);

    [[nodiscard]] TextLine& titleView() const { return *titleView_; }
    [[nodiscard]] Box& card() const { return *card_; }
    [[nodiscard]] Box::ClipView& stack() const { return *stack_; }
    [[nodiscard]] WrappedText& footerView() const { return *footerView_; }
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& rows() const { return rows_; }

    // Replaces the rows and tells the size chain.
    void setRows(std::vector<std::shared_ptr<View>> rows);
    // Shows the footer, or hides it when absent.
    void setFooter(const std::optional<std::string>& footer);

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] double titleHeight() const;
    [[nodiscard]] double footerHeight(double width) const;

    std::shared_ptr<TextLine> titleView_;
    std::shared_ptr<Box> card_;
    std::shared_ptr<Box::ClipView> stack_;
    std::shared_ptr<WrappedText> footerView_;
    std::vector<std::shared_ptr<View>> rows_;
};

class StatusNote : public View, public WidthSizing {
public:
    static constexpr double iconGap = 6;
    static constexpr int lineLimit = 2;

    StatusNote(std::string text, QuixTone tone);

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] QuixTone tone() const { return tone_; }
    [[nodiscard]] SymbolView& icon() const { return *icon_; }
    [[nodiscard]] SelectableText& label() const { return *label_; }

    // The icon, its gap and the widest line of the text.
    [[nodiscard]] double naturalWidth() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] Size iconSize() const;
    [[nodiscard]] double labelHeight(double width) const;

    std::string text_;
    QuixTone tone_;
    std::shared_ptr<SymbolView> icon_;
    std::shared_ptr<SelectableText> label_;
};

class RowText : public View, public WidthSizing, public ProposedWidthSizing {
public:
    RowText(std::string text, Font font, Color color);

    [[nodiscard]] WrappedText& block() const { return *block_; }

    // No lines (an empty text) are no height.
    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double widthForProposal(double proposedWidth) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    std::shared_ptr<WrappedText> block_;
};

class InsetView : public View, public WidthSizing {
public:
    InsetView(std::shared_ptr<View> content, EdgeInsets insets, std::optional<double> contentHeight = std::nullopt);

    [[nodiscard]] View& content() const { return *content_; }
    [[nodiscard]] const EdgeInsets& insets() const { return insets_; }

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] double contentHeightAt(double innerWidth) const;

    std::shared_ptr<View> content_;
    EdgeInsets insets_;
    std::optional<double> contentHeight_;
};

class VerticalStack : public View, public WidthSizing {
public:
    VerticalStack(double spacing, EdgeInsets padding);

    [[nodiscard]] double spacing() const { return spacing_; }
    [[nodiscard]] const EdgeInsets& padding() const { return padding_; }
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<View>> items);

    [[nodiscard]] double heightForWidth(double width) const override;
    // No width of its own; its height at its current width.
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    double spacing_;
    EdgeInsets padding_;
    std::vector<std::shared_ptr<View>> items_;
};

} // namespace quix::app::QuixKit
