#include "Shell/ApplicationMenus.h"

#include "Shell/tests/FakeShellHost.h"
#include "Shell/WindowConstants.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Menu.h"
#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

namespace quix::app::shell {
namespace {

constexpr auto command = KeyModifiers::Command;
constexpr auto shift = KeyModifiers::Shift;

// Stand-ins for windows: the menus only compare them.
Window* const workspaceWindow = reinterpret_cast<Window*>(0x1000);
Window* const tabWindow = reinterpret_cast<Window*>(0x2000);

struct ApplicationMenusTest : ::testing::Test {
    ApplicationMenusTest()
    {
        menus.install();
    }

    ApplicationMenus::Hooks hooks()
    {
        ApplicationMenus::Hooks h;
        h.workspaceWindow = [] { return workspaceWindow; };
        h.frontWindow = [] { return workspaceWindow; };
        h.keyWindow = [] { return workspaceWindow; };
        h.revealWorkspace = [this] { host->calls.push_back("revealWorkspace"); };
        h.showSettings = [this] { host->calls.push_back("showSettings"); };
        h.isWindowBusy = [this](Window* w) { return busyWindows.contains(w); };
        h.canCheckForUpdates = [] { return true; };
        h.checkForUpdates = [this] { host->calls.push_back("checkForUpdates"); };
        h.performStandard = [this](MenuCommand c) { standard.push_back(c); };
        return h;
    }

    // A chat being read in the workspace window, with chat commands on.
    void readChat(std::string project = "p1")
    {
        host->chatCommands = true;
        host->conversation = workspaceWindow;
        host->reading = "c1";
        host->records.insert("c1");
        host->targetChat = CommandChat { "c1", std::move(project), false, false, false, true };
    }

    bool enabled(MenuCommand c)
    {
        MenuItem* item = menus.item(c);
        EXPECT_NE(item, nullptr);
        return item && menus.validateMenuItem(*item);
    }

    std::string title(MenuCommand c)
    {
        MenuItem* item = menus.item(c);
        menus.validateMenuItem(*item);
        return item->title();
    }

    Menu& submenu(const std::string& title)
    {
        return *menus.mainMenu()->itemWithTitle(title)->submenu();
    }

    quix::test::TempDir dir;
    UserDefaults defaults { dir.path() / "defaults.json" };
    std::shared_ptr<test::FakeShellHost> host { std::make_shared<test::FakeShellHost>() };
    std::set<Window*> busyWindows;
    std::vector<MenuCommand> standard;
    ApplicationMenus menus { host, defaults, hooks() };
};

TEST_F(ApplicationMenusTest, ReportToggleReadsBackToChatsAndReturns)
{
    host->setPage(WorkspacePage::Report);
    EXPECT_EQ(title(MenuCommand::ToggleReport), "Back to Chats");
    EXPECT_TRUE(menus.mainMenu()->performKeyEquivalent({ U'r', shift | command }));
    EXPECT_EQ(host->page(), WorkspacePage::Chats);
    EXPECT_EQ(title(MenuCommand::ToggleReport), "Usage Report");

    host->setPage(WorkspacePage::Background);
    EXPECT_EQ(title(MenuCommand::ToggleBackground), "Back to Chats");
    EXPECT_EQ(title(MenuCommand::ToggleReport), "Usage Report");
    menus.run(*menus.item(MenuCommand::ToggleReport));
    EXPECT_EQ(host->page(), WorkspacePage::Report);
}

TEST_F(ApplicationMenusTest, TopicsSubmenuRebuildsWithoutLeftovers)
{
    readChat();
    host->topics = { { "t1", "Research" }, { "t2", "Fixes" } };
    const std::size_t before = menus.commandCount();
    Menu& topics = *menus.item(MenuCommand::MoveToTopic)->submenu();
    topics.update();
    topics.update();
    ASSERT_EQ(topics.numberOfItems(), 3u);
    EXPECT_EQ(topics.itemAt(0).title(), "Project root");
    EXPECT_EQ(topics.itemAt(1).title(), "Research");
    EXPECT_EQ(topics.itemAt(2).title(), "Fixes");
    EXPECT_EQ(menus.commandCount(), before + 3);

    host->topics = { { "t2", "Fixes" } };
    topics.update();
    EXPECT_EQ(topics.numberOfItems(), 2u);
    EXPECT_EQ(menus.commandCount(), before + 2);

    topics.itemAt(1).performAction();
    topics.itemAt(0).performAction();
    EXPECT_EQ(host->calls, (std::vector<std::string> { "moveChatToTopic:t2", "moveChatToTopic:(root)" }));
}

TEST_F(ApplicationMenusTest, ScratchChatsHaveNoTopics)
{
    readChat("scratch");
    EXPECT_FALSE(enabled(MenuCommand::MoveToTopic));
    Menu& topics = *menus.item(MenuCommand::MoveToTopic)->submenu();
    topics.update();
    EXPECT_FALSE(topics.itemAt(0).isEnabled());
    readChat("p1");
    EXPECT_TRUE(enabled(MenuCommand::MoveToTopic));
}

TEST_F(ApplicationMenusTest, MarkAsUnreadNeedsReadTracking)
{
    readChat();
    EXPECT_TRUE(enabled(MenuCommand::MarkUnread));
    host->targetChat->archived = true;
    host->targetChat->readTracked = false; // archived chats are not read-tracked
    EXPECT_FALSE(enabled(MenuCommand::MarkUnread));
    EXPECT_TRUE(enabled(MenuCommand::MarkRead));
    EXPECT_EQ(title(MenuCommand::ToggleArchived), "Restore Chat");
}

TEST_F(ApplicationMenusTest, SidebarWidthStepsAreClamped)
{
    struct Case {
        const char* name;
        std::optional<double> stored;
        MenuCommand command;
        double expected;
    };
    const Case cases[] = {
        { "widen from the default", std::nullopt, MenuCommand::WidenSidebar, 324 },
        { "widen at the maximum", 420, MenuCommand::WidenSidebar, 420 },
        { "widen near the maximum", 410, MenuCommand::WidenSidebar, 420 },
        { "narrow near the minimum", 210, MenuCommand::NarrowSidebar, 200 },
        { "narrow", 300, MenuCommand::NarrowSidebar, 276 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults.set(sidebarWidthKey, JSON(*c.stored));
        else
            defaults.removeObject(sidebarWidthKey);
        menus.run(*menus.item(c.command));
        EXPECT_EQ(defaults.number(sidebarWidthKey), c.expected);
    }
}

TEST_F(ApplicationMenusTest, SheetDisablesInspectorChangesAndTerminal)
{
    readChat();
    host->workspaces_ = { { "p1", "/tmp/p1" } };
    host->selectedID_ = "c1";
    EXPECT_TRUE(enabled(MenuCommand::SessionInspector));
    EXPECT_TRUE(enabled(MenuCommand::ChangesAndHistory));
    EXPECT_TRUE(enabled(MenuCommand::ToggleTerminal));

    host->sheetPresented = true;
    EXPECT_FALSE(enabled(MenuCommand::SessionInspector));
    EXPECT_FALSE(enabled(MenuCommand::ChangesAndHistory));
    EXPECT_FALSE(enabled(MenuCommand::ToggleTerminal));

    // A sheet attached to the workspace window counts as well for the
    // terminal.
    host->sheetPresented = false;
    busyWindows.insert(workspaceWindow);
    EXPECT_FALSE(enabled(MenuCommand::ToggleTerminal));
    EXPECT_TRUE(enabled(MenuCommand::SessionInspector));
}

TEST_F(ApplicationMenusTest, RedoFiresOnShiftCommandZOnly)
{
    Menu& main = *menus.mainMenu();
    EXPECT_TRUE(main.performKeyEquivalent({ U'z', command | shift }));
    EXPECT_EQ(standard, (std::vector<MenuCommand> { MenuCommand::Redo }));
    EXPECT_TRUE(main.performKeyEquivalent({ U'z', command }));
    EXPECT_EQ(standard.back(), MenuCommand::Undo);
    EXPECT_FALSE(main.performKeyEquivalent({ U'z', command | KeyModifiers::Option }));
    EXPECT_EQ(standard.size(), 2u);
}

TEST_F(ApplicationMenusTest, FindPreviousAndChangesHaveTheirOwnKeys)
{
    readChat();
    host->workspaces_ = { { "p1", "/tmp/p1" } };
    host->findBarOpen = true;
    host->changesInWorkspace = true;
    Menu& main = *menus.mainMenu();
    EXPECT_TRUE(main.performKeyEquivalent({ U'g', command | shift }));
    EXPECT_TRUE(main.performKeyEquivalent({ U'g', command | KeyModifiers::Option }));
    EXPECT_EQ(host->calls, (std::vector<std::string> { "find:2", "openChanges", "revealWorkspace" }));
}

TEST_F(ApplicationMenusTest, DisabledCommandsDoNothing)
{
    // No chat: the chat commands are off, whether chosen or keyed.
    Menu& main = *menus.mainMenu();
    EXPECT_TRUE(main.performKeyEquivalent({ U'.', command }));
    menus.run(*menus.item(MenuCommand::RenameChat));
    menus.run(*menus.item(MenuCommand::NewChat));
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(ApplicationMenusTest, ConversationCommandsFollowTheConversationWindow)
{
    readChat();
    host->focused = "c1";
    EXPECT_TRUE(enabled(MenuCommand::SendFollowUp));
    menus.run(*menus.item(MenuCommand::CompactNow));
    EXPECT_EQ(host->calls.back(), "performRunControl:context.compact:c1");

    // A tab window counts only while it shows a subagent tab.
    host->conversation = tabWindow;
    EXPECT_FALSE(enabled(MenuCommand::Find));
    host->subagentTab = true;
    EXPECT_TRUE(enabled(MenuCommand::Find));
    busyWindows.insert(tabWindow);
    EXPECT_FALSE(enabled(MenuCommand::Find));
    busyWindows.clear();

    // A subagent cannot be sent to from the menu, but can be stopped unless
    // it is the read-only source of a fork.
    host->delegatedChats.insert("c1");
    EXPECT_FALSE(enabled(MenuCommand::SendFollowUp));
    EXPECT_FALSE(enabled(MenuCommand::RenameChat));
    EXPECT_TRUE(enabled(MenuCommand::Stop));
    host->forkedSource = true;
    EXPECT_FALSE(enabled(MenuCommand::Stop));
}

TEST_F(ApplicationMenusTest, ShowChatsIsRefilledOnOpen)
{
    Menu& view = submenu("View");
    Menu& showChats = *view.itemAt(0).submenu();
    EXPECT_EQ(showChats.identifier(), "sidebarView");
    showChats.update();
    showChats.update();
    ASSERT_EQ(showChats.numberOfItems(), 2u);
    EXPECT_EQ(showChats.itemAt(0).title(), "By Project");
    showChats.itemAt(1).performAction();
    EXPECT_EQ(host->calls, (std::vector<std::string> { "sidebarView:By Date" }));
}

TEST_F(ApplicationMenusTest, TogglingTitlesFollowTheWorkspace)
{
    EXPECT_EQ(title(MenuCommand::ToggleArchived), "Archive Chat");
    EXPECT_EQ(title(MenuCommand::TogglePinned), "Pin Chat");
    readChat();
    host->targetChat->pinned = true;
    EXPECT_EQ(title(MenuCommand::TogglePinned), "Unpin Chat");
    EXPECT_EQ(title(MenuCommand::ToggleShowArchived), "Show Archived Chats");
    menus.run(*menus.item(MenuCommand::ToggleShowArchived));
    EXPECT_EQ(title(MenuCommand::ToggleShowArchived), "Hide Archived Chats");
    host->terminalVisible_ = true;
    EXPECT_EQ(title(MenuCommand::ToggleTerminal), "Hide Terminal");
}

} // namespace
} // namespace quix::app::shell
