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
#include <functional>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

// Entries made field by field: the value types keep no defaults of their
// own for the optional fields.
QuixKit::MenuEntry item(std::string title, std::function<void(QuixKit::MenuItem&)> setUp = {})
{
    QuixKit::MenuItem value;
    value.title = std::move(title);
    if (setUp)
        setUp(value);
    return { std::move(value) };
}

QuixKit::MenuEntry submenu(std::string title, std::vector<QuixKit::MenuEntry> entries,
    std::function<void(QuixKit::Submenu&)> setUp = {})
{
    QuixKit::Submenu value;
    value.title = std::move(title);
    value.entries = std::move(entries);
    if (setUp)
        setUp(value);
    return { std::move(value) };
}

QuixKit::MenuEntry separator()
{
    return { QuixKit::MenuSeparator {} };
}

QuixKit::MenuEntry note(std::string text)
{
    return { QuixKit::MenuNote { std::move(text) } };
}

// The entries as short words: titles, "note:…", "sub:…", "-" for a separator.
std::vector<std::string> describe(const std::vector<QuixKit::MenuEntry>& entries)
{
    std::vector<std::string> out;
    for (const QuixKit::MenuEntry& entry : entries) {
        if (const auto* i = std::get_if<QuixKit::MenuItem>(&entry.value))
            out.push_back(i->title);
        else if (const auto* n = std::get_if<QuixKit::MenuNote>(&entry.value))
            out.push_back("note:" + n->text);
        else if (const auto* s = std::get_if<QuixKit::Submenu>(&entry.value))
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

TEST(QuixMenu, CleanSeparatorsDropsLeadingRunsAndTrailing)
{
    const QuixKit::MenuEntry sep = separator();
    struct Case {
        const char* name;
        std::vector<QuixKit::MenuEntry> entries;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "empty", {}, {} },
        { "separators only", { sep, sep }, {} },
        { "leading, run and trailing", { sep, item("A"), sep, sep, item("B"), sep }, { "A", "-", "B" } },
        { "note between runs", { item("A"), sep, sep, note("B"), sep }, { "A", "-", "note:B" } },
        { "nothing to clean", { item("A"), sep, item("B") }, { "A", "-", "B" } },
        { "submenu kept as it is",
            { sep, submenu("S", { sep, item("x") }) }, { "sub:S" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = describe(c.entries);
        EXPECT_EQ(describe(QuixKit::cleanSeparators(c.entries)), c.expected);
        EXPECT_EQ(describe(c.entries), before);
    }
}

TEST(QuixMenu, MakeMenuBuildsCleanedItemsWithTheirStates)
{
    int ran = 0;
    const std::vector<QuixKit::MenuEntry> entries {
        separator(),
        item("Rename", [&](auto& i) { i.checked = true; i.perform = [&] { ++ran; }; }),
        separator(),
        separator(),
        item("Delete", [&](auto& i) {
            i.enabled = false;
            i.destructive = true;
            i.perform = [&] { ran += 10; };
        }),
        note("Read only"),
        separator(),
    };
    const auto menu = QuixKit::makeMenu(entries);
    ASSERT_EQ(describe(*menu), (std::vector<std::string> { "Rename", "-", "Delete", "Read only" }));

    app::MenuItem& rename = menu->itemAt(0);
    EXPECT_TRUE(rename.isEnabled());
    EXPECT_EQ(rename.state(), app::MenuItem::State::On);
    EXPECT_TRUE(rename.keyEquivalent().isEmpty());
    EXPECT_TRUE(rename.hasAction());

    // Disabled stays disabled though it has an action; destructive changes
    // nothing of the item.
    app::MenuItem& del = menu->itemAt(2);
    EXPECT_FALSE(del.isEnabled());
    EXPECT_EQ(del.state(), app::MenuItem::State::Off);
    EXPECT_TRUE(del.hasAction());
    menu->update();
    EXPECT_FALSE(del.isEnabled());

    app::MenuItem& note = menu->itemAt(3);
    EXPECT_FALSE(note.isEnabled());
    EXPECT_FALSE(note.hasAction());

    rename.performAction();
    EXPECT_EQ(ran, 1);
}

TEST(QuixMenu, SubmenusAreCleanedOnTheirOwnAndKeptWhenEmpty)
{
    const std::vector<QuixKit::MenuEntry> entries {
        submenu("Open With", { separator(), item("Editor"), separator() }),
        submenu("Nothing", { separator() }),
    };
    const auto menu = QuixKit::makeMenu(entries);
    ASSERT_EQ(menu->numberOfItems(), 2U);
    ASSERT_NE(menu->itemAt(0).submenu(), nullptr);
    EXPECT_EQ(describe(*menu->itemAt(0).submenu()), (std::vector<std::string> { "Editor" }));
    ASSERT_NE(menu->itemAt(1).submenu(), nullptr);
    EXPECT_EQ(menu->itemAt(1).submenu()->numberOfItems(), 0U);
}

TEST(QuixMenu, DecorateSetsSymbolIdentifierAndToolTip)
{
    const auto menu = QuixKit::makeMenu({
        item("Copy", [](auto& i) {
            i.systemImage = "doc.on.doc";
            i.identifier = "copy-path";
            i.help = "Copies the path";
        }),
        item("Plain", [](auto& i) { i.systemImage = "no.such.symbol.anywhere"; }),
        submenu("More", {}, [](auto& s) {
            s.identifier = "more-actions";
            s.help = "Other actions";
        }),
    });
    app::MenuItem& copy = menu->itemAt(0);
    EXPECT_EQ(copy.symbolName(), "doc.on.doc");
    EXPECT_EQ(copy.identifier(), "copy-path");
    EXPECT_EQ(copy.accessibilityIdentifier(), "copy-path");
    EXPECT_EQ(copy.toolTip(), "Copies the path");

    app::MenuItem& plain = menu->itemAt(1);
    EXPECT_EQ(plain.symbolName(), "");
    EXPECT_EQ(plain.identifier(), "");
    EXPECT_EQ(plain.accessibilityIdentifier(), "");
    EXPECT_EQ(plain.toolTip(), "");

    app::MenuItem& more = menu->itemAt(2);
    EXPECT_EQ(more.identifier(), "more-actions");
    EXPECT_EQ(more.accessibilityIdentifier(), "more-actions");
    EXPECT_EQ(more.toolTip(), "Other actions");

    // Without help an earlier tool tip is cleared.
    QuixKit::decorate(copy, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(copy.toolTip(), "");
    EXPECT_EQ(copy.identifier(), "copy-path");
}

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

TEST(QuixMenu, PopUpLocationIsFourPointsUnderTheBottomEdge)
{
    FlippedView flipped(Rect(10, 10, 80, 24));
    View unflipped(Rect(10, 10, 80, 24));
    EXPECT_EQ(QuixKit::popUpLocation(flipped), (Point { 0, 28 }));
    EXPECT_EQ(QuixKit::popUpLocation(unflipped), (Point { 0, -4 }));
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

TEST_F(QuixMenuPopUp, PopsUpOnlyInAWindowAndWithItems)
{
    window.setContentView(content);
    auto anchor = std::make_shared<View>(Rect(20, 20, 60, 20));
    content->addSubview(anchor);
    int ran = 0;
    const std::vector<QuixKit::MenuEntry> entries { item("Go", [&](auto& i) { i.perform = [&] { ++ran; }; }) };

    // Separators only: nothing pops up, so nothing is left up either.
    QuixKit::popUp({ separator(), separator() }, *anchor);
    EXPECT_EQ(popUpsShown(), 0);

    QuixKit::popUp(entries, *anchor);
    EXPECT_EQ(popUpsShown(), 1);
    // A second one replaces the first.
    QuixKit::popUp(entries, *anchor);
    QCoreApplication::processEvents();
    EXPECT_EQ(popUpsShown(), 1);
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->type() == Qt::Popup)
            w->hide();
    QCoreApplication::processEvents();

    anchor->removeFromSuperview();
    QuixKit::popUp(entries, *anchor);
    EXPECT_EQ(popUpsShown(), 0);
    EXPECT_EQ(ran, 0);
    window.setContentView(nullptr);
}

} // namespace
} // namespace quix::app
