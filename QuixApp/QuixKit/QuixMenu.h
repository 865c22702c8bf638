#pragma once

// Menus described as plain values. Features list what a context or pull-down
// menu offers as entries (an item, a submenu, a line of text that cannot be
// chosen, a separator); the kit turns such a list into a Menu when it is
// shown. The Menu is built afresh each time and holds no link back to the
// values: an item's action is the callback its value carried.
//
// Lists are cleaned before their items are made, so a menu never starts or
// ends with a separator and never shows two in a row, whatever the feature
// put together (entries offered only in some states leave separators behind
// them when they are left out).

#include "Platform/UI/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quix::app {

class Menu;
class MenuItem;
class View;

struct QuixMenuItem {
    std::string title {};
    std::optional<std::string> systemImage {};
    bool enabled { true };
    // Marks an action that removes or discards something; the menu item is
    // built the same either way.
    bool destructive { false };
    bool checked { false };
    // Also what assistive technology names the item by.
    std::optional<std::string> identifier {};
    // The item's tool tip.
    std::optional<std::string> help {};
    // Runs on the main thread when the item is chosen.
    std::function<void()> perform {};
};

struct QuixMenuEntry;

struct QuixMenuSubmenu {
    std::string title {};
    std::optional<std::string> systemImage {};
    std::optional<std::string> identifier {};
    std::optional<std::string> help {};
    std::vector<QuixMenuEntry> entries {};
};

// A line of text that cannot be chosen.
struct QuixMenuNote {
    std::string text {};
};

struct QuixMenuSeparator { };

struct QuixMenuEntry {
    std::variant<QuixMenuItem, QuixMenuSubmenu, QuixMenuNote, QuixMenuSeparator> value;

    [[nodiscard]] static QuixMenuEntry item(QuixMenuItem item) { return { std::move(item) }; }
    [[nodiscard]] static QuixMenuEntry submenu(QuixMenuSubmenu submenu) { return { std::move(submenu) }; }
    [[nodiscard]] static QuixMenuEntry note(std::string text) { return { QuixMenuNote { std::move(text) } }; }
    [[nodiscard]] static QuixMenuEntry separator() { return { QuixMenuSeparator {} }; }

    [[nodiscard]] bool isSeparator() const { return std::holds_alternative<QuixMenuSeparator>(value); }

    // The list without misplaced separators: leading ones are dropped, a run
    // becomes one, trailing ones are dropped; the rest keep their order. Only
    // this level is cleaned (a submenu's list is cleaned when its own menu
    // is built). The input is not changed.
    [[nodiscard]] static std::vector<QuixMenuEntry> cleanSeparators(const std::vector<QuixMenuEntry>& entries);

    // Gives a menu item made for an item or a submenu its symbol (none when
    // the name is unknown), its identifier (also for assistive technology)
    // and its tool tip (cleared without help).
    static void decorate(MenuItem& menuItem, const std::optional<std::string>& systemImage,
        const std::optional<std::string>& identifier, const std::optional<std::string>& help);

    // A menu of the cleaned entries. Each item's own enabled flag is what
    // the user sees: no validator is set.
    [[nodiscard]] static std::unique_ptr<Menu> makeMenu(const std::vector<QuixMenuEntry>& entries);
    [[nodiscard]] static std::unique_ptr<MenuItem> makeItem(const QuixMenuEntry& entry);

    // Where a menu popped up under `view` puts its top-left corner, in the
    // view's coordinates: its left edge, 4 points below its bottom edge.
    [[nodiscard]] static Point popUpLocation(const View& view);
    // Shows the menu under `view` and returns at once. Does nothing when the
    // view is in no window or the menu would have no item. The kit keeps
    // the menu until the next one pops up.
    static void popUp(const std::vector<QuixMenuEntry>& entries, const View& view);
};

} // namespace quix::app
