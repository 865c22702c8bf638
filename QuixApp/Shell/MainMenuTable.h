#pragma once

// The main menu as data: every menu, its items in order, their titles, key
// equivalents and the command each custom item runs. The menu button and the
// key-equivalent dispatcher are both built from this one table, so what a
// user sees in the menu is exactly what the keys do.
//
// Equivalents are written the toolkit's way (Command, Option, Control,
// Shift) and reach this desktop through the mapping of KeyEquivalent.h.
// A few items of the original layout are bound differently here, because
// after the mapping their chords belong to the desktop or to another item:
//   - "Changes and History…" is Option-Command-G: Shift-Command-G is "Find
//     Previous", beside "Find Next" on Command-G.
//   - "Show Terminal" is Command-` (Ctrl+`): Control-` would be Super+`,
//     the desktop's window switcher.
//   - "Next Chat" and "Previous Chat" are Command-Page Down and Page Up:
//     Option-Command arrows would be Ctrl+Alt arrows, which switch workspaces.
//   - "Widen Sidebar" and "Narrow Sidebar" are Command-] and Command-[:
//     Control-Command arrows would be Super+Ctrl arrows, which tile windows.
// The application menu has no Services, Hide, Hide Others or Show All: this
// desktop has none of them.

#include "Platform/UI/KeyEquivalent.h"

#include <string>
#include <vector>

namespace quix::app::shell {

enum class MenuCommand {
    // Items whose action is the platform's own.
    About,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Zoom,
    BringAllToFront,
    // Custom items, served from the command table.
    CheckForUpdates,
    Settings,
    NewChat,
    OpenProject,
    OpenFile,
    ImportSession,
    RenameChat,
    DeleteChat,
    ToggleArchived,
    TogglePinned,
    MoveToTopic,
    MarkRead,
    MarkUnread,
    ShowChats,
    ToggleReport,
    ToggleBackground,
    ToggleShowArchived,
    SidesAndAgents,
    SessionInspector,
    ChangesAndHistory,
    ToggleTerminal,
    NextChat,
    PreviousChat,
    WidenSidebar,
    NarrowSidebar,
    SendFollowUp,
    OpenSide,
    SteerCurrentRun,
    Stop,
    Resume,
    ResumeFollowUps,
    CompactNow,
    LatestMessages,
    FoldTurn,
    UnfoldTurn,
    FoldEveryTurn,
    UnfoldEveryTurn,
    FoldResponse,
    ShowResponse,
    Find,
    FindNext,
    FindPrevious,
    SearchAndCopy,
    // The Debug menu, in development builds only.
    ShowKitGallery,
};

struct MenuEntry {
    enum class Kind { Standard, Custom, Submenu, Separator };
    Kind kind { Kind::Separator };
    MenuCommand command { MenuCommand::About };
    std::string title; // the resting title; toggling items change it when validated
    KeyEquivalent keyEquivalent {};
};

struct MenuSection {
    std::string title;
    std::vector<MenuEntry> entries;
};

inline constexpr const char* mainMenuTitle = "Main Menu";

// The menus in order, with their items in order. Development builds (without
// NDEBUG) end with a Debug menu of tools for the application's developers.
[[nodiscard]] const std::vector<MenuSection>& mainMenuTable();

} // namespace quix::app::shell
