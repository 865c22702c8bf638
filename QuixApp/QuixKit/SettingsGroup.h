#pragma once

// Settings pages show their options as titled groups of rows: a small
// upper-case title, a card holding the rows one below the other, and an
// optional footer note under the card. A row is a label (with an optional
// detail under it) on the left, an optional control on the right, and a
// hairline under it that separates it from the next row; the bottom row of
// a group, or a row made as the last, draws none.
//
// A row has three columns: the label, never narrower than 180 points; a
// flexible gap that takes what is left; and the control's column, never
// wider than 380 points, in which the control sits right-aligned at its own
// width and centred vertically. The stack layout shares the row's width
// among the columns, the least stretchable first, so the label, its column
// centred in the row, gives way no further than 180 points and the control's
// column no further than the control's own width.
//
// Both size themselves by height for a width and lay out top-down.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/FillView.h"
#include "QuixKit/StackLayout.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

class SettingsRow : public View, public WidthSizing {
public:
    static constexpr double horizontalInset = 16;
    static constexpr double verticalInset = 10;
    static constexpr double itemSpacing = 16;
    static constexpr double detailGap = 2;
    static constexpr double minimumLabelWidth = 180;
    static constexpr double maximumControlWidth = 380;

    SettingsRow(std::string label, std::optional<std::string> detail = std::nullopt,
        std::shared_ptr<View> control = nullptr, bool last = false);

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const std::optional<std::string>& detail() const { return detail_; }
    [[nodiscard]] View* control() const { return control_.get(); }
    [[nodiscard]] bool isLast() const { return last_; }
    [[nodiscard]] bool isLastInGroup() const { return lastInGroup_; }
    // Set by the group for its bottom row; marks the row for layout.
    void setLastInGroup(bool lastInGroup);

    [[nodiscard]] WrappedText& labelView() const { return *labelView_; }
    [[nodiscard]] WrappedText* detailView() const { return detailView_.get(); }
    [[nodiscard]] HairlineView& rule() const { return *rule_; }

    // The label column's width when offered `proposal`.
    [[nodiscard]] double labelColumnWidth(double proposal) const;
    // The control column's width when offered `proposal` (0 without a
    // control); an infinite proposal offers the column's maximum.
    [[nodiscard]] double controlColumnWidth(double proposal) const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    // The label column, a spacer and, with a control, its column.
    [[nodiscard]] std::vector<StackLayout::Item> layoutItems() const;
    [[nodiscard]] double labelColumnHeight(double width) const;
    [[nodiscard]] double controlWidthIn(double column) const;
    [[nodiscard]] double controlColumnHeight(double width) const;
    [[nodiscard]] double ruleThickness() const;
    [[nodiscard]] double textWidth(const WrappedText& text, double width) const;

    std::string label_;
    std::optional<std::string> detail_;
    std::shared_ptr<View> control_;
    bool last_ { false };
    bool lastInGroup_ { false };
    std::shared_ptr<WrappedText> labelView_;
    std::shared_ptr<WrappedText> detailView_;
    std::shared_ptr<HairlineView> rule_;
};

class SettingsGroup : public View, public WidthSizing {
public:
    static constexpr double titleInset = 4;
    static constexpr double titleGap = 8;
    static constexpr double footerGap = 8;
    static constexpr double footerInset = 4;
    static constexpr double cardCornerRadius = 12;
    // The width measured while the group has none yet.
    static constexpr double unlaidWidth = 600;

    SettingsGroup(std::string title, std::optional<std::string> footer,
        std::vector<std::shared_ptr<SettingsRow>> rows);

    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const std::optional<std::string>& footer() const { return footer_; }
    [[nodiscard]] TextLine& titleView() const { return *titleView_; }
    [[nodiscard]] Box& card() const { return *card_; }
    [[nodiscard]] WrappedText& footerView() const { return *footerView_; }
    [[nodiscard]] Box::ClipView& stack() const { return *stack_; }
    [[nodiscard]] const std::vector<std::shared_ptr<SettingsRow>>& rows() const { return rows_; }

    // Takes the old rows out and puts these in, marking the bottom one.
    void setRows(std::vector<std::shared_ptr<SettingsRow>> rows);

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;

private:
    [[nodiscard]] double titleHeight() const;

    std::string title_;
    std::optional<std::string> footer_;
    std::shared_ptr<TextLine> titleView_;
    std::shared_ptr<Box> card_;
    std::shared_ptr<WrappedText> footerView_;
    std::vector<std::shared_ptr<SettingsRow>> rows_;
    std::shared_ptr<Box::ClipView> stack_;
};

} // namespace quix::app::QuixKit
