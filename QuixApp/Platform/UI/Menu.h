#pragma once

// Menus and their items, kept as our own tree and shown through Qt only while
// a menu is up.
//
// A menu is data first: the main menu of this desktop has no menu bar to live
// in, so the same tree drives the menu button in the window chrome and the
// key-equivalent dispatcher. Before a menu opens, and before a key equivalent
// fires, the menu's update hook runs and then the validator decides each
// item's enabled state (and may change its title), so items always reflect
// the state of the moment.
//
// Showing a menu never runs a nested event loop: `popUp` returns at once and
// the chosen item's action runs later from the main loop. Coroutines of the
// main actor therefore never resume inside a menu's tracking.

#include "Platform/UI/Geometry.h"
#include "Platform/UI/KeyEquivalent.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {

class Menu;
class View;

class MenuItem {
public:
    enum class State { Off, On, Mixed };

    MenuItem(std::string title, std::function<void(MenuItem&)> action, KeyEquivalent keyEquivalent = {});
    [[nodiscard]] static std::unique_ptr<MenuItem> separator();
    ~MenuItem();

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    [[nodiscard]] const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    [[nodiscard]] const KeyEquivalent& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(KeyEquivalent keyEquivalent) { keyEquivalent_ = keyEquivalent; }
    [[nodiscard]] bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    [[nodiscard]] State state() const { return state_; }
    void setState(State state) { state_ = state; }
    [[nodiscard]] const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    [[nodiscard]] const std::string& symbolName() const { return symbolName_; }
    void setSymbolName(std::string name) { symbolName_ = std::move(name); }
    // Shown when the pointer rests on the item; empty for none.
    [[nodiscard]] const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }
    // What assistive technology names the item by; empty for none.
    [[nodiscard]] const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }
    [[nodiscard]] bool isSeparatorItem() const { return separator_; }
    [[nodiscard]] bool hasAction() const { return static_cast<bool>(action_); }

    // The submenu this item opens; the item owns it.
    [[nodiscard]] Menu* submenu() const { return submenu_.get(); }
    void setSubmenu(std::unique_ptr<Menu> submenu);
    // The menu holding this item, or null.
    [[nodiscard]] Menu* menu() const { return menu_; }

    // Runs the action, when there is one. The action may remove this item
    // from its menu (and so destroy it); nothing of the item is touched after.
    void performAction();

    // Expires when the item is destroyed; lets deferred work check that the
    // item is still there.
    [[nodiscard]] std::weak_ptr<void> livenessToken() const { return alive_; }

private:
    friend class Menu;
    MenuItem() = default;

    std::string title_;
    std::function<void(MenuItem&)> action_;
    KeyEquivalent keyEquivalent_;
    bool enabled_ { true };
    State state_ { State::Off };
    std::string identifier_;
    std::string symbolName_;
    std::string toolTip_;
    std::string accessibilityIdentifier_;
    bool separator_ { false };
    std::unique_ptr<Menu> submenu_;
    Menu* menu_ { nullptr };
    std::shared_ptr<int> alive_ { std::make_shared<int>(0) };
};

class Menu {
public:
    explicit Menu(std::string title = {});
    ~Menu();

    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    [[nodiscard]] const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    [[nodiscard]] const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    [[nodiscard]] std::size_t numberOfItems() const { return items_.size(); }
    [[nodiscard]] MenuItem& itemAt(std::size_t index) const { return *items_.at(index); }
    // The first item with that title, or null.
    [[nodiscard]] MenuItem* itemWithTitle(std::string_view title) const;
    // The index of the item, or -1.
    [[nodiscard]] long indexOfItem(const MenuItem& item) const;
    [[nodiscard]] Menu* supermenu() const { return supermenu_; }

    MenuItem& addItem(std::unique_ptr<MenuItem> item);
    MenuItem& insertItem(std::unique_ptr<MenuItem> item, std::size_t index);
    // Takes the item out of the menu and hands it back (null when it is not
    // an item of this menu).
    std::unique_ptr<MenuItem> removeItem(const MenuItem& item);
    void removeAllItems();

    // Called before the menu opens and before its key equivalents are
    // looked at, with the menu about to be used.
    void setUpdateHook(std::function<void(Menu&)> hook) { updateHook_ = std::move(hook); }
    // Decides whether an item with an action is enabled (and may set its
    // title). Without one, the menu's supermenu's validator serves; without
    // any, items keep the enabled flag they have.
    void setValidator(std::function<bool(MenuItem&)> validator) { validator_ = std::move(validator); }

    // Runs the update hook and validates every item with an action, as the
    // menu does right before it shows.
    void update();

    // Offers a key press to the items of this menu and its submenus, in
    // order. The first item whose equivalent matches is validated; when it is
    // enabled its action runs. Answers whether an item took the press (a
    // matching but disabled item takes it too, so that nothing behind it
    // fires).
    bool performKeyEquivalent(const KeyPress& press);

    // Shows the menu at a point of the screen (y up) and returns at once; the
    // chosen item's action runs later from the main loop. Needs a running
    // QApplication. A second popUp while the menu is up closes the first.
    void popUp(Point screenLocation);
    // Shows the menu with its top-left corner at `location` in `view` (its
    // window's screen position decides where that is). Without a window the
    // menu is not shown.
    void popUp(Point location, const View& view);
    // Closes the menu when it is up.
    void cancelTracking();
    [[nodiscard]] bool isTracking() const;

    // For tests: chooses the item as the user would in the open menu (the
    // action runs from the main loop, like a real choice). False when the
    // menu is not up or the item is disabled or not shown.
    bool chooseWhileTracking(const MenuItem& item);

private:
    friend class MenuItem;
    [[nodiscard]] bool validate(MenuItem& item) const;
    const std::function<bool(MenuItem&)>* validator() const;

    std::string title_;
    std::string identifier_;
    std::vector<std::unique_ptr<MenuItem>> items_;
    std::function<void(Menu&)> updateHook_;
    std::function<bool(MenuItem&)> validator_;
    Menu* supermenu_ { nullptr };
    struct Presentation;
    std::unique_ptr<Presentation> presentation_;
};

} // namespace quix::app
