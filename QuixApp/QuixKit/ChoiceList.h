#pragma once

// The kit's pick-one list: a title, a scrolling column of choice rows, an
// optional wrapped note and an optional action row under a divider. The
// user picks with the mouse or the keyboard (arrows move a highlight over
// the enabled choices without wrapping, Return picks it, Escape cancels).
//
// The check mark shows the owner's selection and moves only when the owner
// updates the list: picking a row tells the owner and changes nothing by
// itself. The highlight is drawn only while the list holds the keys.
//
// The list is 310 points wide; its height comes from its layout, with the
// scrolling part estimated from the number of choices (40 points a row, 18
// more for a subtitle, between 40 and 360) rather than measured.
//
// Main thread only. Rows hold the list weakly.

#include "QuixKit/ButtonBase.h"
#include "QuixKit/Box.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Font.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/View.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

template<typename Value>
struct Choice {
    Value id;
    std::string title;
    std::optional<std::string> subtitle;
    bool enabled { true };

    friend bool operator==(const Choice&, const Choice&) = default;
};

// One row of a choice list: a check mark when chosen, the title and the
// subtitle wrapped below it.
class ChoiceRow : public ButtonBase, public WidthSizing {
public:
    static constexpr double titlePointSize = 13;
    static constexpr double subtitlePointSize = 11.5;
    static constexpr double rowCornerRadius = 8;

    ChoiceRow(std::string title, std::optional<std::string> subtitle, bool enabled, bool chosen);

    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const std::optional<std::string>& subtitle() const { return subtitle_; }
    [[nodiscard]] bool isChosen() const { return chosen_; }
    [[nodiscard]] bool isFocused() const { return focused_; }
    // Restyles with animation.
    void setFocused(bool focused);
    // Assistive technology hears the chosen row as selected.
    [[nodiscard]] bool isAccessibilitySelected() const { return chosen_; }

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] double cornerRadius(Size size) const override;
    [[nodiscard]] bool acceptsFirstResponder() const override { return false; }

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    std::string title_;
    std::optional<std::string> subtitle_;
    bool chosen_ { false };
    bool focused_ { false };
};

// The list's closing action ("Manage Connections…"): a plain accent line.
class ChoiceActionRow : public ButtonBase {
public:
    explicit ChoiceActionRow(std::string title);

    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] Path shapePath(const Rect& rect) const override;

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    std::string title_;
};

// The hairline above the action row.
class ChoiceDivider : public View {
public:
    using View::View;
    void draw(const Rect& dirty, GraphicsContext& context) override;
};

// What every choice list shares, whatever its values: the views, the
// layout, the keys and the focus.
class ChoiceListBase : public View {
public:
    static constexpr double listWidth = 310;
    static constexpr double rowWidth = 294;
    static constexpr double rowGap = 2;
    static constexpr double minimumScrollHeight = 40;
    static constexpr double maximumScrollHeight = 360;
    static constexpr const char* emptyText = "No available choices";
    static constexpr const char* identifier = "quix-choice-list";

    class FlippedView : public View {
    public:
        using View::View;
        [[nodiscard]] bool isFlipped() const override { return true; }
    };

    [[nodiscard]] TextLine& titleLine() const { return *titleLine_; }
    [[nodiscard]] ScrollView& scrollView() const { return *scroll_; }
    [[nodiscard]] FlippedView& stack() const { return *stack_; }
    [[nodiscard]] TextLine* emptyLine() const { return empty_.get(); }
    [[nodiscard]] WrappedText* noteView() const { return note_.get(); }
    [[nodiscard]] ChoiceDivider& divider() const { return *divider_; }
    [[nodiscard]] ChoiceActionRow* actionRow() const { return actionRow_.get(); }
    // The list is its window's first responder.
    [[nodiscard]] bool hasKeys() const { return hasKeys_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool acceptsFirstResponder() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return frame().size; }
    void viewDidMoveToWindow() override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void keyDown(const Event& event) override;
    bool performAction(std::string_view action, Responder* sender) override;
    [[nodiscard]] bool respondsToAction(std::string_view action) const override;
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;

protected:
    ChoiceListBase(const std::string& title, const std::optional<std::string>& note,
        const std::optional<std::string>& actionTitle, std::function<void()> action);

    // The rows in choice order, and which of them carries the highlight.
    [[nodiscard]] virtual std::vector<ChoiceRow*> rowViews() const = 0;
    [[nodiscard]] virtual std::optional<std::size_t> highlightedRow() const = 0;
    [[nodiscard]] virtual std::size_t subtitledChoices() const = 0;
    virtual void pickHighlighted() = 0;
    virtual void moveHighlight(int step) = 0;
    virtual void cancelList() = 0;

    // The empty line is shown exactly while there are no rows.
    void showEmptyLine(bool show);
    void layoutList();
    // Shows the highlight while the list has the keys, and scrolls its row
    // into view when asked.
    void updateFocus(bool scroll);

private:
    std::shared_ptr<TextLine> titleLine_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<FlippedView> stack_;
    std::shared_ptr<TextLine> empty_;
    std::shared_ptr<WrappedText> note_;
    std::shared_ptr<ChoiceDivider> divider_;
    std::shared_ptr<ChoiceActionRow> actionRow_;
    bool hasKeys_ { false };
};

template<typename Value>
class ChoiceList : public ChoiceListBase {
    struct Passkey { };

public:
    using Choose = std::function<void(const Value&)>;

    class Row : public ChoiceRow {
    public:
        Row(Choice<Value> choice, bool chosen)
            : ChoiceRow(choice.title, choice.subtitle, choice.enabled, chosen)
            , choice(std::move(choice))
        {
        }
        const Choice<Value> choice;
    };

    [[nodiscard]] static std::shared_ptr<ChoiceList> make(std::string title, std::optional<Value> selection,
        std::vector<Choice<Value>> choices, std::optional<std::string> note = std::nullopt,
        std::optional<std::string> actionTitle = std::nullopt, std::function<void()> action = nullptr,
        Choose choose = nullptr, std::function<void()> cancel = nullptr)
    {
        auto list = std::make_shared<ChoiceList>(Passkey {}, std::move(title), std::move(selection),
            std::move(choices), std::move(note), std::move(actionTitle), std::move(action), std::move(choose),
            std::move(cancel));
        list->build();
        return list;
    }

    ChoiceList(Passkey, std::string title, std::optional<Value> selection, std::vector<Choice<Value>> choices,
        std::optional<std::string> note, std::optional<std::string> actionTitle, std::function<void()> action,
        Choose choose, std::function<void()> cancel)
        : ChoiceListBase(title, note, actionTitle, std::move(action))
        , title_(std::move(title))
        , selection_(std::move(selection))
        , choices_(std::move(choices))
        , choose_(std::move(choose))
        , cancel_(std::move(cancel))
    {
    }

    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const std::optional<Value>& selection() const { return selection_; }
    [[nodiscard]] const std::vector<Choice<Value>>& choices() const { return choices_; }
    [[nodiscard]] const std::optional<Value>& highlighted() const { return highlighted_; }
    [[nodiscard]] const std::vector<std::shared_ptr<Row>>& rows() const { return rows_; }

    // Tells the owner of `id` when a choice with that id is enabled;
    // otherwise does nothing.
    void choose(const Value& id)
    {
        const auto found = std::find_if(choices_.begin(), choices_.end(), [&](const auto& c) { return c.id == id; });
        if (found == choices_.end() || !found->enabled)
            return;
        if (auto action = choose_)
            action(id);
    }

    // New selection and choices; rows that still show the same choice with
    // the same check mark are kept.
    void update(std::optional<Value> selection, std::vector<Choice<Value>> choices)
    {
        selection_ = std::move(selection);
        choices_ = std::move(choices);
        std::vector<std::shared_ptr<Row>> old = std::move(rows_);
        rows_.clear();
        for (const Choice<Value>& choice : choices_) {
            const bool chosen = selection_ == choice.id;
            const auto match = std::find_if(old.begin(), old.end(), [&](const auto& r) { return r && r->choice.id == choice.id; });
            if (match != old.end() && (*match)->choice == choice && (*match)->isChosen() == chosen) {
                rows_.push_back(std::move(*match));
                continue;
            }
            if (match != old.end()) {
                (*match)->removeFromSuperview();
                match->reset();
            }
            rows_.push_back(makeRow(choice));
            stack().addSubview(rows_.back());
        }
        for (const auto& gone : old) {
            if (gone)
                gone->removeFromSuperview();
        }
        showEmptyLine(choices_.empty());
        const std::optional<Value> before = highlighted_;
        if (!highlighted_ || !isEnabledID(*highlighted_))
            highlighted_ = initialHighlight();
        layoutList();
        updateFocus(highlighted_ != before);
        invalidateIntrinsicContentSize();
    }

protected:
    [[nodiscard]] std::vector<ChoiceRow*> rowViews() const override
    {
        std::vector<ChoiceRow*> views;
        for (const auto& row : rows_)
            views.push_back(row.get());
        return views;
    }
    [[nodiscard]] std::optional<std::size_t> highlightedRow() const override
    {
        if (!highlighted_)
            return std::nullopt;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i]->choice.id == *highlighted_)
                return i;
        }
        return std::nullopt;
    }
    [[nodiscard]] std::size_t subtitledChoices() const override
    {
        return static_cast<std::size_t>(
            std::count_if(choices_.begin(), choices_.end(), [](const auto& c) { return c.subtitle.has_value(); }));
    }
    void pickHighlighted() override
    {
        if (highlighted_)
            choose(*highlighted_);
    }
    void moveHighlight(int step) override
    {
        std::vector<Value> enabled;
        for (const auto& c : choices_) {
            if (c.enabled)
                enabled.push_back(c.id);
        }
        if (enabled.empty()) {
            highlighted_.reset();
            return;
        }
        const auto current = highlighted_ ? std::find(enabled.begin(), enabled.end(), *highlighted_) : enabled.end();
        if (current == enabled.end()) {
            highlighted_ = step < 0 ? enabled.back() : enabled.front();
            return;
        }
        const auto index = static_cast<long>(current - enabled.begin()) + step;
        highlighted_ = enabled[static_cast<std::size_t>(std::clamp(index, 0L, static_cast<long>(enabled.size()) - 1))];
    }
    void cancelList() override
    {
        if (auto action = cancel_)
            action();
    }

private:
    void build()
    {
        highlighted_ = initialHighlight();
        for (const Choice<Value>& choice : choices_) {
            rows_.push_back(makeRow(choice));
            stack().addSubview(rows_.back());
        }
        showEmptyLine(choices_.empty());
        layoutList();
        updateFocus(true);
    }

    [[nodiscard]] std::shared_ptr<Row> makeRow(const Choice<Value>& choice)
    {
        auto row = std::make_shared<Row>(choice, selection_ == choice.id);
        std::weak_ptr<View> weakList = weak_from_this();
        row->onPress = [weakList, id = choice.id] {
            if (const auto list = weakList.lock())
                static_cast<ChoiceList&>(*list).choose(id);
        };
        return row;
    }

    [[nodiscard]] bool isEnabledID(const Value& id) const
    {
        return std::any_of(choices_.begin(), choices_.end(), [&](const auto& c) { return c.id == id && c.enabled; });
    }

    [[nodiscard]] std::optional<Value> initialHighlight() const
    {
        if (selection_ && isEnabledID(*selection_))
            return selection_;
        for (const auto& c : choices_) {
            if (c.enabled)
                return c.id;
        }
        return std::nullopt;
    }

    std::string title_;
    std::optional<Value> selection_;
    std::vector<Choice<Value>> choices_;
    Choose choose_;
    std::function<void()> cancel_;
    std::optional<Value> highlighted_;
    std::vector<std::shared_ptr<Row>> rows_;
};

} // namespace quix::app::QuixKit
