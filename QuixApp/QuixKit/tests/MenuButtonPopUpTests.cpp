// Menus pop up only in a widgets application: these tests make their own
// and run before the tests that share the text application.
#include "QuixKit/MenuButton.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;
using QuixKit::MenuButton;
using QuixKit::MenuControl;
using QuixKit::MenuEntry;

int popUpsShown()
{
    int count = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        count += (w->isVisible() && w->type() == Qt::Popup) ? 1 : 0;
    return count;
}

void closePopUps()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->type() == Qt::Popup)
            w->hide();
    QCoreApplication::processEvents();
}

MenuEntry item(std::string title)
{
    QuixKit::MenuItem value;
    value.title = std::move(title);
    return { value };
}

class KitMenuButtonPopUpTest : public testing::Test {
protected:
    ~KitMenuButtonPopUpTest() override
    {
        closePopUps();
        window.setContentView(nullptr);
    }

    // A fixed frame: these tests measure no text.
    void show(const std::shared_ptr<View>& view)
    {
        view->setFrame({ 20, 20, 120, 30 });
        content->addSubview(view);
        window.setContentView(content);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }

    // Entries counted at each time they are asked for.
    QuixKit::MenuEntries counted(std::vector<MenuEntry> entries)
    {
        return [this, entries] {
            ++asked;
            return entries;
        };
    }

    int asked { 0 };
    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(0, 0, 400, 300), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 400, 300));
};

TEST_F(KitMenuButtonPopUpTest, EachPressAsksForTheEntriesAndPopsUpAFreshMenu)
{
    const auto button = MenuButton::make("Parts", std::nullopt, std::nullopt, "", std::nullopt, counted({ item("Body") }));
    // Out of a window the entries are asked for, but nothing shows.
    button->performClick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(popUpsShown(), 0);

    show(button);
    EventRouter router(*content);
    const Point middle { button->frame().midX(), button->frame().midY() };
    router.send(Event::mouse(EventType::LeftMouseDown, middle));
    router.send(Event::mouse(EventType::LeftMouseUp, middle));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(popUpsShown(), 1);
    closePopUps();

    button->performClick();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(popUpsShown(), 1);
}

TEST_F(KitMenuButtonPopUpTest, EmptyEntriesShowNothing)
{
    const auto button = MenuButton::make("Parts", std::nullopt, std::nullopt, "", std::nullopt, counted({}));
    show(button);
    button->performClick();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(popUpsShown(), 0);
}

TEST_F(KitMenuButtonPopUpTest, APressAfterTheButtonIsGoneDoesNothing)
{
    auto button = MenuButton::make("Parts", std::nullopt, std::nullopt, "", std::nullopt, counted({ item("Body") }));
    const std::function<void()> press = button->onPress;
    button.reset();
    press();
    EXPECT_EQ(asked, 0);
}

// A caller's face: a label-sized view with a subview of its own.
struct Face {
    std::shared_ptr<View> view = std::make_shared<View>(Rect(0, 0, 90, 22));
    std::shared_ptr<View> inner = std::make_shared<View>(Rect(10, 4, 20, 14));
    Face() { view->addSubview(inner); }
};

TEST_F(KitMenuButtonPopUpTest, AMenuControlIsItsFaceForEveryClick)
{
    Face face;
    std::vector<bool> hovered;
    const auto control = MenuControl::make("Chat actions", std::string("conversationActions"), "Chat actions",
        face.view, [&](bool hovering) { hovered.push_back(hovering); }, counted({ item("Rename") }));
    EXPECT_EQ(control->subviews().size(), 1U);
    EXPECT_EQ(control->subviews().front().get(), face.view.get());
    EXPECT_EQ(face.view->accessibility().isElement, std::optional<bool>(false));
    EXPECT_EQ(control->accessibility().role, AccessibilityRole::MenuButton);
    EXPECT_EQ(control->accessibility().label, "Chat actions");
    EXPECT_EQ(control->accessibility().identifier, "conversationActions");
    EXPECT_EQ(control->toolTip(), "Chat actions");
    EXPECT_FALSE(control->pressScales);
    EXPECT_DOUBLE_EQ(control->disabledOpacity, 0.35);
    EXPECT_EQ(control->intrinsicContentSize(), (Size { 90, 22 }));

    show(control);
    control->setFrame({ 20, 20, 120, 30 });
    control->layout();
    EXPECT_EQ(face.view->frame(), Rect(0, 0, 120, 30));

    // The inner view lies under the point, yet the control is hit.
    EXPECT_EQ(content->hitTest({ 35, 30 }), control.get());
    EXPECT_EQ(content->hitTest({ 139, 49 }), control.get());
    EXPECT_EQ(content->hitTest({ 141, 30 }), content.get());
    EventRouter router(*content);
    router.send(Event::mouse(EventType::LeftMouseDown, { 35, 30 }));
    router.send(Event::mouse(EventType::LeftMouseUp, { 35, 30 }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(popUpsShown(), 1);

    control->setHovering(true);
    control->setHovering(false);
    EXPECT_EQ(hovered, (std::vector<bool> { true, false }));
}

} // namespace
} // namespace quix::app
