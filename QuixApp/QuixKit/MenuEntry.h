#pragma once

// Context and pull-down menus described as plain values. Features build a
// list of entries; what turns such a list into a platform menu reads the
// entries and keeps no link back to them, so a list can be copied, guarded
// and built again freely.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quix::app::QuixKit {

struct MenuItem {
    std::string title;
    std::optional<std::string> systemImage;
    bool enabled { true };
    // Marks an action that removes or discards something.
    bool destructive { false };
    bool checked { false };
    std::optional<std::string> identifier;
    std::optional<std::string> help;
    // Run on the main thread when the item is chosen.
    std::function<void()> perform;
};

struct MenuEntry;

struct Submenu {
    std::string title;
    std::optional<std::string> systemImage;
    std::optional<std::string> identifier;
    std::optional<std::string> help;
    std::vector<MenuEntry> entries;
};

// A line of text that cannot be chosen.
struct MenuNote {
    std::string text;
};

struct MenuSeparator { };

struct MenuEntry {
    std::variant<MenuItem, Submenu, MenuNote, MenuSeparator> value;
};

} // namespace quix::app::QuixKit
