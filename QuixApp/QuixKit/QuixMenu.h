#pragma once

// Turning menu entries (MenuEntry.h) into a Menu when a menu is shown. The
// Menu is built afresh each time and holds no link back to the entries: an
// item's action is the callback its entry carried.
//
// Lists are cleaned before their items are made, so a menu never starts or
// ends with a separator and never shows two in a row, whatever the feature
// put together (entries offered only in some states leave separators behind
// them when they are left out).

#include "QuixKit/MenuEntry.h"

#include "Platform/UI/Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {
class Menu;
class MenuItem;
class View;
}

namespace quix::app::QuixKit {

[[nodiscard]] bool isSeparator(const MenuEntry& entry);

// The list without misplaced separators: leading ones are dropped, a run
// becomes one, trailing ones are dropped; the rest keep their order. Only
// this level is cleaned (a submenu's list is cleaned when its own menu is
// built). The input is not changed.
[[nodiscard]] std::vector<MenuEntry> cleanSeparators(const std::vector<MenuEntry>& entries);

// Gives a menu item made for an item or a submenu its symbol (none when the
// name is unknown), its identifier (also for assistive technology) and its
// tool tip (cleared without help).
void decorate(app::MenuItem& menuItem, const std::optional<std::string>& systemImage,
    const std::optional<std::string>& identifier, const std::optional<std::string>& help);

// A menu of the cleaned entries. Each item's own enabled flag is what the
// user sees: no validator is set, and no item gets a key equivalent.
[[nodiscard]] std::unique_ptr<Menu> makeMenu(const std::vector<MenuEntry>& entries);
[[nodiscard]] std::unique_ptr<app::MenuItem> makeItem(const MenuEntry& entry);

// Where a menu popped up under `view` puts its top-left corner, in the
// view's coordinates: its left edge, 4 points below its bottom edge.
[[nodiscard]] Point popUpLocation(const View& view);
// Shows the menu under `view` and returns at once. Does nothing when the
// view is in no window or the menu would have no item. The kit keeps the
// menu until the next one pops up.
void popUp(const std::vector<MenuEntry>& entries, const View& view);

} // namespace quix::app::QuixKit
