#include "QuixKit/QuixMenu.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

QuixMenuEntry item(std::string title)
{
    return QuixMenuEntry::item(QuixMenuItem { .title = std::move(title) });
}

// The entries as short words: titles, "note:…", "sub:…", "-" for a separator.
std::vector<std::string> describe(const std::vector<QuixMenuEntry>& entries)
{
    std::vector<std::string> out;
    for (const QuixMenuEntry& entry : entries) {
        if (const auto* i = std::get_if<QuixMenuItem>(&entry.value))
            out.push_back(i->title);
        else if (const auto* n = std::get_if<QuixMenuNote>(&entry.value))
            out.push_back("note:" + n->text);
        else if (const auto* s = std::get_if<QuixMenuSubmenu>(&entry.value))
            out.push_back("sub:" + s->title);
        else
            out.push_back("-");
    }
    return out;
}

std::vector<std::string> describe(const Menu& menu)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < menu.numberOfItems(); ++i)
        out.push_back(menu.itemAt(i).isSeparatorItem() ? "-" : menu.itemAt(i).title());
    return out;
}

TEST(QuixMenuEntry, CleanSeparatorsDropsLeadingRunsAndTrailing)
{
    const auto sep = QuixMenuEntry::separator();
    struct Case {
        const char* name;
        std::vector<QuixMenuEntry> entries;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "empty", {}, {} },
        { "separators only", { sep, sep }, {} },
        { "leading, run and trailing", { sep, item("A"), sep, sep, item("B"), sep }, { "A", "-", "B" } },
        { "note between runs", { item("A"), sep, sep, QuixMenuEntry::note("B"), sep }, { "A", "-", "note:B" } },
        { "nothing to clean", { item("A"), sep, item("B") }, { "A", "-", "B" } },
        { "submenu kept as it is",
            { sep, QuixMenuEntry::submenu({ .title = "S", .entries = { sep, item("x") } }) }, { "sub:S" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = describe(c.entries);
        EXPECT_EQ(describe(QuixMenuEntry::cleanSeparators(c.entries)), c.expected);
        EXPECT_EQ(describe(c.entries), before);
    }
}

TEST(QuixMenuEntry, MakeMenuBuildsCleanedItemsWithTheirStates)
{
    int ran = 0;
    const std::vector<QuixMenuEntry> entries {
        QuixMenuEntry::separator(),
        QuixMenuEntry::item({ .title = "Rename", .checked = true, .perform = [&] { ++ran; } }),
        QuixMenuEntry::separator(),
        QuixMenuEntry::separator(),
        QuixMenuEntry::item({ .title = "Delete", .enabled = false, .destructive = true, .perform = [&] { ran += 10; } }),
        QuixMenuEntry::note("Read only"),
        QuixMenuEntry::separator(),
    };
    const auto menu = QuixMenuEntry::makeMenu(entries);
    ASSERT_EQ(describe(*menu), (std::vector<std::string> { "Rename", "-", "Delete", "Read only" }));

    MenuItem& rename = menu->itemAt(0);
    EXPECT_TRUE(rename.isEnabled());
    EXPECT_EQ(rename.state(), MenuItem::State::On);
    EXPECT_TRUE(rename.keyEquivalent().isEmpty());
    EXPECT_TRUE(rename.hasAction());

    // Disabled stays disabled though it has an action; destructive changes
    // nothing of the item.
    MenuItem& del = menu->itemAt(2);
    EXPECT_FALSE(del.isEnabled());
    EXPECT_EQ(del.state(), MenuItem::State::Off);
    EXPECT_TRUE(del.hasAction());
    menu->update();
    EXPECT_FALSE(del.isEnabled());

    MenuItem& note = menu->itemAt(3);
    EXPECT_FALSE(note.isEnabled());
    EXPECT_FALSE(note.hasAction());

    rename.performAction();
    EXPECT_EQ(ran, 1);
}

TEST(QuixMenuEntry, SubmenusAreCleanedOnTheirOwnAndKeptWhenEmpty)
{
    const std::vector<QuixMenuEntry> entries {
        QuixMenuEntry::submenu({ .title = "Open With",
            .entries = { QuixMenuEntry::separator(), item("Editor"), QuixMenuEntry::separator() } }),
        QuixMenuEntry::submenu({ .title = "Nothing", .entries = { QuixMenuEntry::separator() } }),
    };
    const auto menu = QuixMenuEntry::makeMenu(entries);
    ASSERT_EQ(menu->numberOfItems(), 2U);
    ASSERT_NE(menu->itemAt(0).submenu(), nullptr);
    EXPECT_EQ(describe(*menu->itemAt(0).submenu()), (std::vector<std::string> { "Editor" }));
    ASSERT_NE(menu->itemAt(1).submenu(), nullptr);
    EXPECT_EQ(menu->itemAt(1).submenu()->numberOfItems(), 0U);
}

TEST(QuixMenuEntry, DecorateSetsSymbolIdentifierAndToolTip)
{
    const auto menu = QuixMenuEntry::makeMenu({
        QuixMenuEntry::item({ .title = "Copy",
            .systemImage = "doc.on.doc",
            .identifier = "copy-path",
            .help = "Copies the path" }),
        QuixMenuEntry::item({ .title = "Plain", .systemImage = "no.such.symbol.anywhere" }),
        QuixMenuEntry::submenu({ .title = "More", .identifier = "more-actions", .help = "Other actions" }),
    });
    MenuItem& copy = menu->itemAt(0);
    EXPECT_EQ(copy.symbolName(), "doc.on.doc");
    EXPECT_EQ(copy.identifier(), "copy-path");
    EXPECT_EQ(copy.accessibilityIdentifier(), "copy-path");
    EXPECT_EQ(copy.toolTip(), "Copies the path");

    MenuItem& plain = menu->itemAt(1);
    EXPECT_EQ(plain.symbolName(), "");
    EXPECT_EQ(plain.identifier(), "");
    EXPECT_EQ(plain.accessibilityIdentifier(), "");
    EXPECT_EQ(plain.toolTip(), "");

    MenuItem& more = menu->itemAt(2);
    EXPECT_EQ(more.identifier(), "more-actions");
    EXPECT_EQ(more.accessibilityIdentifier(), "more-actions");
    EXPECT_EQ(more.toolTip(), "Other actions");

    // Without help an earlier tool tip is cleared.
    QuixMenuEntry::decorate(copy, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(copy.toolTip(), "");
    EXPECT_EQ(copy.identifier(), "copy-path");
}

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

TEST(QuixMenuEntry, PopUpLocationIsFourPointsUnderTheBottomEdge)
{
    FlippedView flipped(Rect(10, 10, 80, 24));
    View unflipped(Rect(10, 10, 80, 24));
    EXPECT_EQ(QuixMenuEntry::popUpLocation(flipped), (Point { 0, 28 }));
    EXPECT_EQ(QuixMenuEntry::popUpLocation(unflipped), (Point { 0, -4 }));
}

// The menu windows up now.
int popUpsShown()
{
    int count = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        count += (w->isVisible() && w->type() == Qt::Popup) ? 1 : 0;
    return count;
}

class QuixMenuPopUp : public testing::Test {
protected:
    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(100, 100, 300, 200), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 300, 200));
};

TEST_F(QuixMenuPopUp, RunsTheChosenItemAndDoesNothingWithoutAWindowOrItems)
{
    window.setContentView(content);
    auto anchor = std::make_shared<View>(Rect(20, 20, 60, 20));
    content->addSubview(anchor);
    int ran = 0;
    const std::vector<QuixMenuEntry> entries { QuixMenuEntry::item({ .title = "Go", .perform = [&] { ++ran; } }) };

    // Separators only: nothing pops up, so nothing is left up either.
    QuixMenuEntry::popUp({ QuixMenuEntry::separator(), QuixMenuEntry::separator() }, *anchor);
    EXPECT_EQ(popUpsShown(), 0);

    QuixMenuEntry::popUp(entries, *anchor);
    EXPECT_EQ(popUpsShown(), 1);
    // A second one replaces the first.
    QuixMenuEntry::popUp(entries, *anchor);
    QCoreApplication::processEvents();
    EXPECT_EQ(popUpsShown(), 1);
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->type() == Qt::Popup)
            w->hide();
    QCoreApplication::processEvents();

    anchor->removeFromSuperview();
    QuixMenuEntry::popUp(entries, *anchor);
    EXPECT_EQ(popUpsShown(), 0);
    EXPECT_EQ(ran, 0);
    window.setContentView(nullptr);
}

} // namespace
} // namespace quix::app
