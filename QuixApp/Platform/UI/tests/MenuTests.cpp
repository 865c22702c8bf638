#include "Platform/UI/Menu.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app {
namespace {

constexpr auto command = KeyModifiers::Command;
constexpr auto shift = KeyModifiers::Shift;

struct Recorder {
    std::vector<std::string> ran;
    std::function<void(MenuItem&)> action(std::string name)
    {
        return [this, name](MenuItem&) { ran.push_back(name); };
    }
};

TEST(Menu, ItemsAddInsertAndRemove)
{
    Recorder r;
    Menu menu("File");
    menu.addItem(std::make_unique<MenuItem>("New", r.action("new"), KeyEquivalent { U'n', command }));
    menu.addItem(MenuItem::separator());
    MenuItem& close = menu.addItem(std::make_unique<MenuItem>("Close", r.action("close")));
    menu.insertItem(std::make_unique<MenuItem>("Open", r.action("open")), 1);
    ASSERT_EQ(menu.numberOfItems(), 4u);
    EXPECT_EQ(menu.itemAt(1).title(), "Open");
    EXPECT_TRUE(menu.itemAt(2).isSeparatorItem());
    EXPECT_EQ(menu.indexOfItem(close), 3);
    EXPECT_EQ(close.menu(), &menu);

    auto taken = menu.removeItem(close);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->menu(), nullptr);
    EXPECT_EQ(menu.indexOfItem(*taken), -1);
    EXPECT_EQ(menu.removeItem(*taken), nullptr);
    EXPECT_EQ(menu.itemWithTitle("Open"), &menu.itemAt(1));
    EXPECT_EQ(menu.itemWithTitle("Close"), nullptr);
    menu.removeAllItems();
    EXPECT_EQ(menu.numberOfItems(), 0u);
}

TEST(Menu, KeyEquivalentsRunTheValidatedItem)
{
    Recorder r;
    Menu main("Main Menu");
    auto edit = std::make_unique<Menu>("Edit");
    edit->addItem(std::make_unique<MenuItem>("Undo", r.action("undo"), KeyEquivalent { U'z', command }));
    edit->addItem(std::make_unique<MenuItem>("Redo", r.action("redo"), KeyEquivalent { U'Z', command }));
    edit->addItem(std::make_unique<MenuItem>("Cut", r.action("cut"), KeyEquivalent { U'x', command }));
    auto& editItem = main.addItem(std::make_unique<MenuItem>("Edit", nullptr));
    editItem.setSubmenu(std::move(edit));

    bool cutAllowed = false;
    int updates = 0;
    editItem.submenu()->setUpdateHook([&](Menu&) { ++updates; });
    // The root's validator serves its submenus.
    main.setValidator([&](MenuItem& item) { return item.title() != "Cut" || cutAllowed; });

    EXPECT_TRUE(main.performKeyEquivalent({ U'z', command | shift }));
    EXPECT_TRUE(main.performKeyEquivalent({ U'z', command }));
    EXPECT_EQ(r.ran, (std::vector<std::string> { "redo", "undo" }));
    EXPECT_EQ(updates, 2);

    // A matching disabled item swallows the press without running.
    EXPECT_TRUE(main.performKeyEquivalent({ U'x', command }));
    EXPECT_EQ(r.ran.size(), 2u);
    EXPECT_FALSE(editItem.submenu()->itemAt(2).isEnabled());
    cutAllowed = true;
    EXPECT_TRUE(main.performKeyEquivalent({ U'x', command }));
    EXPECT_EQ(r.ran.back(), "cut");

    EXPECT_FALSE(main.performKeyEquivalent({ U'q', command }));
}

TEST(Menu, ActionMayRemoveItsOwnItem)
{
    Menu menu;
    bool ran = false;
    menu.addItem(std::make_unique<MenuItem>(
        "Once", [&](MenuItem& item) { ran = true; item.menu()->removeItem(item); }, KeyEquivalent { U'o', command }));
    EXPECT_TRUE(menu.performKeyEquivalent({ U'o', command }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(menu.numberOfItems(), 0u);
}

// Chosen before the application object exists: Qt reads it once.
struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class MenuPopUp : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "MenuTests";
    char* argv[2] = { name, nullptr };
    QApplication application { argc, argv };
};

TEST_F(MenuPopUp, ReturnsAtOnceAndRunsTheChoiceFromTheLoop)
{
    Recorder r;
    Menu menu("Main Menu");
    int updates = 0;
    menu.setUpdateHook([&](Menu&) { ++updates; });
    MenuItem& first = menu.addItem(std::make_unique<MenuItem>("First", r.action("first")));
    MenuItem& second = menu.addItem(std::make_unique<MenuItem>("Second", r.action("second")));
    menu.setValidator([](MenuItem& item) { return item.title() != "Second"; });

    menu.popUp({ 40, 500 });
    EXPECT_TRUE(menu.isTracking());
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(menu.chooseWhileTracking(second)); // disabled
    EXPECT_TRUE(menu.chooseWhileTracking(first));
    // Nothing ran inside the call: the choice waits for the loop.
    EXPECT_TRUE(r.ran.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(r.ran, (std::vector<std::string> { "first" }));
    EXPECT_FALSE(menu.isTracking());
}

TEST_F(MenuPopUp, ItemRemovedWhileTheChoiceWaitsDoesNotRun)
{
    Recorder r;
    Menu menu;
    MenuItem& item = menu.addItem(std::make_unique<MenuItem>("Gone", r.action("gone")));
    menu.popUp({ 10, 10 });
    ASSERT_TRUE(menu.chooseWhileTracking(item));
    menu.removeItem(item);
    QCoreApplication::processEvents();
    EXPECT_TRUE(r.ran.empty());
}

TEST_F(MenuPopUp, SecondPopUpReplacesTheFirst)
{
    Menu menu;
    menu.addItem(std::make_unique<MenuItem>("Item", nullptr));
    menu.popUp({ 10, 10 });
    menu.popUp({ 20, 20 });
    EXPECT_TRUE(menu.isTracking());
    menu.cancelTracking();
    EXPECT_FALSE(menu.isTracking());
}

} // namespace
} // namespace quix::app

#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

namespace quix::app {
namespace {

TEST_F(MenuPopUp, AtAPointOfAViewInItsWindow)
{
    Window window(Rect(100, 100, 300, 200), Window::Titled);
    auto view = std::make_shared<View>();
    window.setContentView(view);
    Menu menu;
    menu.addItem(std::make_unique<MenuItem>("Item", nullptr));
    View loose;
    menu.popUp({ 10, 10 }, loose);
    EXPECT_FALSE(menu.isTracking());
    menu.popUp({ 10, 10 }, *view);
    EXPECT_TRUE(menu.isTracking());
}

} // namespace
} // namespace quix::app
