#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

// A 100 × 100 window content with a 40 × 20 button at (10, 10).
class ButtonTest : public testing::Test {
protected:
    ButtonTest()
    {
        content->addSubview(button);
        button->setAction([this](Control&) { ++clicks; });
    }

    void mouse(EventType type, Point location) { router.send(Event::mouse(type, location)); }

    std::shared_ptr<View> content = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    std::shared_ptr<Button> button = std::make_shared<Button>(Rect { 10, 10, 40, 20 });
    EventRouter router { *content };
    int clicks { 0 };
};

TEST_F(ButtonTest, PressTrackingHighlightsWhileInsideAndActsOnUpInside)
{
    mouse(EventType::LeftMouseDown, { 20, 20 });
    EXPECT_TRUE(button->isHighlighted());
    mouse(EventType::LeftMouseDragged, { 80, 80 });   // dragged out
    EXPECT_FALSE(button->isHighlighted());
    mouse(EventType::LeftMouseDragged, { 49, 29 });   // and back in
    EXPECT_TRUE(button->isHighlighted());
    mouse(EventType::LeftMouseUp, { 49, 29 });
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(clicks, 1);

    // Released outside: no action.
    mouse(EventType::LeftMouseDown, { 20, 20 });
    mouse(EventType::LeftMouseUp, { 60, 20 });
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->isHighlighted());
}

TEST_F(ButtonTest, DisabledButtonsIgnoreClicksAndPerformClick)
{
    button->setEnabled(false);
    mouse(EventType::LeftMouseDown, { 20, 20 });
    EXPECT_FALSE(button->isHighlighted());
    mouse(EventType::LeftMouseUp, { 20, 20 });
    button->performClick();
    EXPECT_EQ(clicks, 0);
    button->setEnabled(true);
    button->performClick();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ClicksAdvanceTheStateByButtonType)
{
    struct Case {
        Button::Type type;
        bool allowsMixed;
        std::vector<ControlState> states;   // after each click, from Off
    };
    const Case cases[] = {
        { Button::Type::MomentaryPushIn, false, { ControlState::Off, ControlState::Off } },
        { Button::Type::PushOnPushOff, false, { ControlState::On, ControlState::Off, ControlState::On } },
        { Button::Type::Switch, true, { ControlState::Mixed, ControlState::On, ControlState::Off } },
        { Button::Type::Radio, false, { ControlState::On, ControlState::On } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        button->setButtonType(c.type);
        button->setAllowsMixedState(c.allowsMixed);
        button->setState(ControlState::Off);
        for (const ControlState expected : c.states) {
            button->performClick();
            EXPECT_EQ(button->state(), expected);
        }
    }
    // Mixed is refused without allowsMixedState.
    button->setAllowsMixedState(false);
    button->setState(ControlState::Mixed);
    EXPECT_EQ(button->state(), ControlState::On);
}

TEST_F(ButtonTest, KeyEquivalentClicksWithItsModifiersOnly)
{
    button->setKeyEquivalent("\r");
    EXPECT_TRUE(button->performKeyEquivalent(Event::key(EventType::KeyDown, KeyCode::returnKey, "\r", "\r")));
    EXPECT_FALSE(button->performKeyEquivalent(
        Event::key(EventType::KeyDown, KeyCode::returnKey, "\r", "\r", { ModifierFlags::command })));
    button->setKeyEquivalent("d");
    button->setKeyEquivalentModifierMask(ModifierFlags::command);
    EXPECT_TRUE(
        button->performKeyEquivalent(Event::key(EventType::KeyDown, 2, "d", "d", { ModifierFlags::command })));
    EXPECT_EQ(clicks, 2);
}

} // namespace
} // namespace quix::app
