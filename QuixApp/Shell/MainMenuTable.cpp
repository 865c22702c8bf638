#include "Shell/MainMenuTable.h"

namespace quix::app::shell {

namespace {

constexpr auto command = KeyModifiers::Command;
constexpr auto option = KeyModifiers::Option;
constexpr auto shift = KeyModifiers::Shift;

MenuEntry standard(MenuCommand c, std::string title, KeyEquivalent key = {})
{
    return { MenuEntry::Kind::Standard, c, std::move(title), key };
}

MenuEntry custom(MenuCommand c, std::string title, KeyEquivalent key = {})
{
    return { MenuEntry::Kind::Custom, c, std::move(title), key };
}

MenuEntry submenu(MenuCommand c, std::string title)
{
    return { MenuEntry::Kind::Submenu, c, std::move(title), {} };
}

MenuEntry separator()
{
    return {};
}

std::vector<MenuSection> makeTable()
{
    using C = MenuCommand;
    return {
        { "Tessel Agent",
            {
                standard(C::About, "About Tessel Agent"),
                custom(C::CheckForUpdates, "Check for Updates…"),
                separator(),
                custom(C::Settings, "Settings…", { U',', command }),
                separator(),
                standard(C::Quit, "Quit Tessel Agent", { U'q', command }),
            } },
        { "File",
            {
                custom(C::NewChat, "New Chat", { U'n', command }),
                custom(C::OpenProject, "Open Project…", { U'o', command }),
                custom(C::OpenFile, "Open File…", { U'p', command }),
                custom(C::ImportSession, "Import Quix Session…"),
                custom(C::RenameChat, "Rename Chat…"),
                custom(C::DeleteChat, "Delete Chat…"),
                separator(),
                custom(C::ToggleArchived, "Archive Chat"),
                custom(C::TogglePinned, "Pin Chat"),
                submenu(C::MoveToTopic, "Move to Topic"),
                custom(C::MarkRead, "Mark as Read"),
                custom(C::MarkUnread, "Mark as Unread"),
                separator(),
                standard(C::CloseWindow, "Close Window", { U'w', command }),
            } },
        { "Edit",
            {
                standard(C::Undo, "Undo", { U'z', command }),
                standard(C::Redo, "Redo", { U'Z', command }),
                standard(C::Cut, "Cut", { U'x', command }),
                standard(C::Copy, "Copy", { U'c', command }),
                standard(C::Paste, "Paste", { U'v', command }),
                standard(C::SelectAll, "Select All", { U'a', command }),
            } },
        { "View",
            {
                submenu(C::ShowChats, "Show Chats"),
                custom(C::ToggleReport, "Usage Report", { U'r', shift | command }),
                custom(C::ToggleBackground, "Background Requests", { U'b', shift | command }),
                custom(C::ToggleShowArchived, "Show Archived Chats"),
                custom(C::SidesAndAgents, "Sides and Agents…"),
                custom(C::SessionInspector, "Session Inspector…", { U'i', option | command }),
                custom(C::ChangesAndHistory, "Changes and History…", { U'g', option | command }),
                custom(C::ToggleTerminal, "Show Terminal", { U'`', command }),
                separator(),
                custom(C::NextChat, "Next Chat", { FunctionKey::pageDown, command }),
                custom(C::PreviousChat, "Previous Chat", { FunctionKey::pageUp, command }),
                separator(),
                custom(C::WidenSidebar, "Widen Sidebar", { U']', command }),
                custom(C::NarrowSidebar, "Narrow Sidebar", { U'[', command }),
            } },
        { "Conversation",
            {
                custom(C::SidesAndAgents, "Sides and Agents…"),
                custom(C::SendFollowUp, "Send / Queue Follow-up"),
                custom(C::OpenSide, "Open Side"),
                custom(C::SteerCurrentRun, "Send / Steer Current Run", { FunctionKey::carriageReturn, command }),
                custom(C::Stop, "Stop", { U'.', command }),
                custom(C::Resume, "Resume"),
                custom(C::ResumeFollowUps, "Resume Follow-ups"),
                custom(C::CompactNow, "Compact Now"),
                custom(C::LatestMessages, "Latest Messages"),
                separator(),
                custom(C::FoldTurn, "Fold This Turn", { U'[', option | command }),
                custom(C::UnfoldTurn, "Unfold This Turn", { U']', option | command }),
                custom(C::FoldEveryTurn, "Fold Every Turn", { U'[', KeyModifiers(shift) | option | command }),
                custom(C::UnfoldEveryTurn, "Unfold Every Turn", { U']', KeyModifiers(shift) | option | command }),
                custom(C::FoldResponse, "Fold This Response to One Line"),
                custom(C::ShowResponse, "Show This Response"),
                separator(),
                custom(C::Find, "Find…", { U'f', command }),
                custom(C::FindNext, "Find Next", { U'g', command }),
                custom(C::FindPrevious, "Find Previous", { U'g', shift | command }),
                custom(C::SearchAndCopy, "Search and Copy Conversation…", { U'f', option | command }),
            } },
        { "Window",
            {
                standard(C::Minimize, "Minimize", { U'm', command }),
                standard(C::Zoom, "Zoom"),
                separator(),
                standard(C::BringAllToFront, "Bring All to Front"),
            } },
#ifndef NDEBUG
        { "Debug",
            {
                custom(C::ShowKitGallery, "Kit Gallery"),
            } },
#endif
    };
}

} // namespace

const std::vector<MenuSection>& mainMenuTable()
{
    static const std::vector<MenuSection> table = makeTable();
    return table;
}

} // namespace quix::app::shell
