#pragma once

// The kit's segmented control: a row of text tabs on a pill-shaped well, the
// selected one marked by a raised highlight that glides to a newly selected
// tab on a spring. `Tabs<Id>` selects values of the caller's own type.
//
// A press on a tab that is not selected selects it and reports its id once;
// setting the selection from code moves the highlight and reports nothing.
// Changing the items keeps the tab of every id that stays (with its
// measured title) and removes the others.
//
// Main thread only.

#include "QuixKit/ButtonBase.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/View.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix::app::QuixKit {

// One tab: a kit button with its title, measured once per backing scale.
class Tab : public ButtonBase {
public:
    Tab(std::string title, bool keyboardFocusable, double horizontalPadding);

    // Remeasures and redraws only when the title changed.
    void setTitle(std::string title);
    [[nodiscard]] bool isChosen() const { return chosen_; }
    void setChosen(bool chosen);
    [[nodiscard]] bool isAccessibilitySelected() const { return chosen_; }
    // How often the title was measured (not served from the cache).
    [[nodiscard]] int textMeasurements() const { return textMeasurements_; }
    // Forgets the measured size and tells the control around the tab.
    void invalidateMeasurement();

    [[nodiscard]] app::TextLine titleLine() const;

    // The title's width rounded up to backing pixels plus the padding on
    // both sides; the line height plus 5 above and below.
    [[nodiscard]] Size intrinsicContentSize() const override;
    // A focusable tab takes focus whenever it is effectively enabled,
    // whatever the desktop's keyboard navigation setting.
    [[nodiscard]] bool acceptsFirstResponder() const override;
    [[nodiscard]] bool canBecomeKeyView() const override;

protected:
    void drawContent(const Rect& rect, GraphicsContext& context) override;
    void styleLayers() override;

private:
    mutable int textMeasurements_ { 0 };
    mutable std::optional<std::pair<double, Size>> measuredSize_;
    bool chosen_ { false };
    double horizontalPadding_;
    bool keyboardFocusable_;
};

// What the control does whatever its id type: the well, the highlight, the
// tabs' placement and measure.
class TabsBase : public View {
public:
    static constexpr double inset = 3;
    static constexpr double spacing = 2;
    // The highlight's glide, under these keys.
    static constexpr const char* positionKey = "position";
    static constexpr const char* sizeKey = "bounds.size";

    [[nodiscard]] const std::vector<std::shared_ptr<Tab>>& buttons() const { return buttons_; }
    [[nodiscard]] Layer& well() const { return *well_; }
    [[nodiscard]] Layer& highlight() const { return *highlight_; }
    // The view below the tabs that holds the well and the highlight.
    [[nodiscard]] View& backdrop() const { return *backdrop_; }
    // Glide the highlight on selection changes (in a window).
    bool animatesSelection { true };

    [[nodiscard]] const std::optional<std::string>& accessibilityName() const { return accessibilityName_; }
    // The control is an element (a group) only while it has a name.
    void setAccessibilityName(std::optional<std::string> name);

    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void layout() override;
    void updateLayer() override;
    void viewDidChangeEffectiveAppearance() override;

protected:
    TabsBase(bool keyboardFocusable, double horizontalPadding, std::optional<std::string> accessibilityName);

    // A new tab, added as a subview.
    [[nodiscard]] std::shared_ptr<Tab> addTab(const std::string& title);
    // Takes the tabs in item order; the tabs of `dropped` leave the view.
    void setButtons(std::vector<std::shared_ptr<Tab>> buttons, const std::vector<std::shared_ptr<Tab>>& dropped);
    // Marks the tab at `index` chosen and moves the highlight to it; hides
    // the highlight when there is none.
    void showSelection(std::optional<std::size_t> index, bool animated);
    // Where the selection is now, for layout.
    [[nodiscard]] virtual std::optional<std::size_t> selectedIndex() const = 0;

private:
    class Backdrop;
    void setHighlightFrame(const Rect& rect);

    std::shared_ptr<Layer> well_;
    std::shared_ptr<Layer> highlight_;
    std::shared_ptr<View> backdrop_;
    std::vector<std::shared_ptr<Tab>> buttons_;
    double horizontalPadding_;
    bool keyboardFocusable_;
    std::optional<std::string> accessibilityName_;
};

template <typename Id>
class Tabs : public TabsBase {
    struct Passkey { };

public:
    struct Item {
        Id id;
        std::string title;
    };

    // Made in a shared owner, so that presses can hold it weakly.
    [[nodiscard]] static std::shared_ptr<Tabs> make(Id selection, std::vector<Item> items, bool keyboardFocusable = false,
        std::optional<std::string> accessibilityName = std::nullopt, std::function<void(const Id&)> onSelect = {},
        double horizontalPadding = 11)
    {
        auto tabs = std::make_shared<Tabs>(Passkey {}, std::move(selection), keyboardFocusable,
            std::move(accessibilityName), std::move(onSelect), horizontalPadding);
        tabs->setItems(std::move(items));
        return tabs;
    }
    Tabs(Passkey, Id selection, bool keyboardFocusable, std::optional<std::string> accessibilityName,
        std::function<void(const Id&)> onSelect, double horizontalPadding)
        : TabsBase(keyboardFocusable, horizontalPadding, std::move(accessibilityName))
        , onSelect(std::move(onSelect))
        , selection_(std::move(selection))
    {
    }

    // Called after a press selected another item.
    std::function<void(const Id&)> onSelect;

    [[nodiscard]] const std::vector<Item>& items() const { return items_; }
    // Rebuilds, even with the same items: the tabs of ids that stay are kept.
    void setItems(std::vector<Item> items)
    {
        items_ = std::move(items);
        rebuild();
    }

    [[nodiscard]] const Id& selection() const { return selection_; }
    // Need not be among the items: then no tab is chosen. Reports nothing.
    void setSelection(Id selection)
    {
        if (selection == selection_)
            return;
        selection_ = std::move(selection);
        showSelection(selectedIndex(), window() != nullptr && animatesSelection);
    }

    // The tab of an id among the items.
    [[nodiscard]] std::shared_ptr<Tab> tab(const Id& id) const
    {
        for (const auto& [tagged, button] : byTag_) {
            if (tagged == id)
                return button;
        }
        return nullptr;
    }

protected:
    [[nodiscard]] std::optional<std::size_t> selectedIndex() const override
    {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].id == selection_)
                return i;
        }
        return std::nullopt;
    }

private:
    void rebuild()
    {
        std::vector<std::pair<Id, std::shared_ptr<Tab>>> fresh;
        std::vector<std::shared_ptr<Tab>> buttons;
        for (const Item& item : items_) {
            std::shared_ptr<Tab> button = tab(item.id);
            if (button) {
                if (button->title() != item.title) {
                    button->setTitle(item.title);
                    button->accessibility().label = item.title;
                }
            } else {
                button = addTab(item.title);
                button->onPress = [weak = std::weak_ptr<Tabs>(std::static_pointer_cast<Tabs>(shared_from_this())),
                                      id = item.id] {
                    if (const auto tabs = weak.lock())
                        tabs->select(id);
                };
            }
            fresh.emplace_back(item.id, button);
            buttons.push_back(button);
        }
        std::vector<std::shared_ptr<Tab>> dropped;
        for (const auto& [id, button] : byTag_) {
            bool kept = false;
            for (const auto& entry : fresh)
                kept = kept || entry.first == id;
            if (!kept)
                dropped.push_back(button);
        }
        byTag_ = std::move(fresh);
        setButtons(std::move(buttons), dropped);
    }

    void select(const Id& id)
    {
        if (selection_ == id)
            return;
        setSelection(id);
        if (onSelect) {
            const auto report = onSelect;
            report(id);
        }
    }

    std::vector<Item> items_;
    Id selection_;
    std::vector<std::pair<Id, std::shared_ptr<Tab>>> byTag_;
};

} // namespace quix::app::QuixKit
