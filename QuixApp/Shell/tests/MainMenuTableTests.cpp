#include "Shell/MainMenuTable.h"

#include <gtest/gtest.h>

#include <map>

namespace quix::app::shell {
namespace {

TEST(MainMenuTable, NoTwoItemsShareAChordAndNoneIsTheDesktops)
{
    std::map<std::string, std::string> owners;
    int withKeys = 0;
    for (const MenuSection& section : mainMenuTable()) {
        for (const MenuEntry& entry : section.entries) {
            if (entry.keyEquivalent.isEmpty())
                continue;
            ++withKeys;
            const std::string chord = entry.keyEquivalent.desktopChord();
            SCOPED_TRACE(section.title + " / " + entry.title + " (" + chord + ")");
            EXPECT_FALSE(entry.keyEquivalent.isReservedByDesktop());
            // The same command may sit in two menus; two commands may not
            // share a chord.
            const auto [it, inserted] = owners.emplace(chord, entry.title);
            EXPECT_TRUE(inserted || it->second == entry.title) << "also used by " << it->second;
        }
    }
    EXPECT_GT(withKeys, 0);
}

TEST(MainMenuTable, MenusInOrder)
{
    std::vector<std::string> titles;
    for (const MenuSection& section : mainMenuTable())
        titles.push_back(section.title);
    std::vector<std::string> expected { "Tessel Agent", "File", "Edit", "View", "Conversation", "Window" };
#ifndef NDEBUG
    // Development builds carry the developers' tools.
    expected.push_back("Debug");
#endif
    EXPECT_EQ(titles, expected);
}

const MenuEntry* entryTitled(const std::string& title)
{
    for (const MenuSection& section : mainMenuTable())
        for (const MenuEntry& entry : section.entries)
            if (entry.title == title)
                return &entry;
    return nullptr;
}

TEST(MainMenuTable, ChordsOnThisDesktop)
{
    struct Case {
        const char* title;
        const char* chord;
    };
    const Case cases[] = {
        { "Quit Tessel Agent", "Ctrl+Q" },
        { "Settings…", "Ctrl+," },
        { "Find Previous", "Ctrl+Shift+G" },
        { "Find Next", "Ctrl+G" },
        { "Changes and History…", "Ctrl+Alt+G" },
        { "Undo", "Ctrl+Z" },
        { "Redo", "Ctrl+Shift+Z" },
        { "Show Terminal", "Ctrl+`" },
        { "Next Chat", "Ctrl+PgDown" },
        { "Previous Chat", "Ctrl+PgUp" },
        { "Widen Sidebar", "Ctrl+]" },
        { "Narrow Sidebar", "Ctrl+[" },
        { "Session Inspector…", "Ctrl+Alt+I" },
        { "Send / Steer Current Run", "Ctrl+Return" },
        { "Fold Every Turn", "Ctrl+Alt+Shift+[" },
        { "Usage Report", "Ctrl+Shift+R" },
        { "Import Quix Session…", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const MenuEntry* entry = entryTitled(c.title);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->keyEquivalent.desktopChord(), c.chord);
    }
}

TEST(MainMenuTable, TheDesktopHasNoServicesOrHiding)
{
    for (const char* title : { "Services", "Hide Tessel Agent", "Hide Others", "Show All" }) {
        SCOPED_TRACE(title);
        EXPECT_EQ(entryTitled(title), nullptr);
    }
}

} // namespace
} // namespace quix::app::shell
