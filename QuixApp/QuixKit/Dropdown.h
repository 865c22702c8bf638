#pragma once

// A pill face showing the current choice that opens a choice list in a
// transient popover. A second press while the popover shows closes it.
// Picking the current value only closes; picking another sets the
// selection and then tells `onSelect`. A selection that matches no item
// shows the placeholder, which is also the list's title.
//
// A drop-down keeps its last popover and list after closing and makes new
// ones at the next opening. Closures it hands out hold it weakly.
//
// Main thread only.

#include "QuixKit/ChoiceList.h"
#include "QuixKit/PillFaceButton.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/Window.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix::app::QuixKit {

template<typename Value>
class Dropdown : public PillFaceButton {
    struct Passkey { };

public:
    using Item = std::pair<Value, std::string>;

    [[nodiscard]] static std::shared_ptr<Dropdown> make(Value selection, std::vector<Item> items,
        std::string placeholder, std::optional<std::string> icon = std::nullopt, bool compact = false,
        std::optional<double> maxLabelWidth = std::nullopt,
        std::optional<std::string> accessibilityLabel = std::nullopt,
        std::function<void(const Value&)> onSelect = nullptr)
    {
        auto dropdown = std::make_shared<Dropdown>(Passkey {}, std::move(selection), std::move(items),
            std::move(placeholder), std::move(icon), compact, maxLabelWidth, std::move(accessibilityLabel),
            std::move(onSelect));
        std::weak_ptr<View> weak = dropdown->weak_from_this();
        dropdown->onPress = [weak] {
            if (const auto self = weak.lock())
                static_cast<Dropdown&>(*self).toggle();
        };
        return dropdown;
    }

    Dropdown(Passkey, Value selection, std::vector<Item> items, std::string placeholder,
        std::optional<std::string> icon, bool compact, std::optional<double> maxLabelWidth,
        std::optional<std::string> accessibilityLabel, std::function<void(const Value&)> onSelect)
        : PillFaceButton(titleFor(items, selection, placeholder), std::move(icon), "chevron.up.chevron.down", compact,
              false, compact ? 12 : 13, compact ? 10 : 12, compact ? 5 : 7)
        , items_(std::move(items))
        , selection_(std::move(selection))
        , placeholder_(std::move(placeholder))
        , onSelect_(std::move(onSelect))
    {
        setMaxLabelWidth(maxLabelWidth);
        disabledOpacity = 0.5;
        AccessibilityProperties& a11y = accessibility();
        a11y.label = accessibilityLabel.value_or(placeholder_);
        a11y.value = label();
    }

    [[nodiscard]] const std::vector<Item>& items() const { return items_; }
    [[nodiscard]] const Value& selection() const { return selection_; }
    [[nodiscard]] const std::string& placeholder() const { return placeholder_; }
    [[nodiscard]] Popover* popover() const { return popover_.get(); }
    [[nodiscard]] ChoiceList<Value>* list() const { return list_.get(); }

    void setSelection(Value value)
    {
        const bool changed = !(value == selection_);
        selection_ = std::move(value);
        showSelectedTitle();
        if (changed)
            refresh();
    }

    void setItems(std::vector<Item> items)
    {
        const bool same = items.size() == items_.size()
            && std::equal(items.begin(), items.end(), items_.begin(),
                [](const Item& a, const Item& b) { return a.first == b.first && a.second == b.second; });
        items_ = std::move(items);
        if (same)
            return;
        showSelectedTitle();
        refresh();
    }

    // What a press does: closes a shown popover, else opens a new one.
    void toggle()
    {
        if (popover_ && popover_->isShown()) {
            popover_->close();
            return;
        }
        Window* owner = window();
        if (owner == nullptr)
            return;
        std::weak_ptr<View> weak = weak_from_this();
        list_ = ChoiceList<Value>::make(placeholder_, selection_, choices(), std::nullopt, std::nullopt, nullptr,
            [weak](const Value& value) {
                if (const auto self = weak.lock())
                    static_cast<Dropdown&>(*self).chose(value);
            },
            [weak] {
                if (const auto self = weak.lock())
                    static_cast<Dropdown&>(*self).closePopover();
            });
        popover_ = popoverController(list_);
        popover_->show(convertTo(bounds(), nullptr), *owner, Popover::Edge::MaxY);
        if (Window* panel = popover_->panel())
            panel->makeFirstResponder(list_.get());
    }

private:
    static std::string titleFor(const std::vector<Item>& items, const Value& selection, const std::string& placeholder)
    {
        const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.first == selection; });
        return found == items.end() ? placeholder : found->second;
    }

    void showSelectedTitle()
    {
        setLabel(titleFor(items_, selection_, placeholder_));
        accessibility().value = label();
    }

    [[nodiscard]] std::vector<Choice<Value>> choices() const
    {
        std::vector<Choice<Value>> result;
        for (const Item& item : items_)
            result.push_back({ item.first, item.second, std::nullopt, true });
        return result;
    }

    void closePopover()
    {
        if (popover_)
            popover_->close();
    }

    void chose(const Value& value)
    {
        closePopover();
        const bool known = std::any_of(items_.begin(), items_.end(), [&](const Item& item) { return item.first == value; });
        if (!known || value == selection_)
            return;
        setSelection(value);
        if (auto tell = onSelect_)
            tell(value);
    }

    void refresh()
    {
        if (!list_ || !popover_ || !popover_->isShown())
            return;
        list_->update(selection_, choices());
        popover_->contentSize = list_->frame().size;
    }

    std::vector<Item> items_;
    Value selection_;
    std::string placeholder_;
    std::function<void(const Value&)> onSelect_;
    std::unique_ptr<Popover> popover_;
    std::shared_ptr<ChoiceList<Value>> list_;
};

} // namespace quix::app::QuixKit
