#include "QuixKit/QuixPopoverTriggerButton.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

class QuixPopoverTriggerButtonTest : public testing::Test {
protected:
    QuixPopoverTriggerButtonTest()
    {
        window.setContentView(content);
        content->addSubview(button);
        button->onPress = [this](View& sender) { pressedBy.push_back(&sender); };
        button->onHover = [this](bool hovered) { hovers.push_back(hovered); };
    }
    ~QuixPopoverTriggerButtonTest() override { window.setContentView(nullptr); }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(0, 0, 300, 200), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 300, 200));
    std::shared_ptr<QuixPopoverTriggerButton> button
        = std::make_shared<QuixPopoverTriggerButton>(Rect(40, 50, 120, 24));
    std::vector<View*> pressedBy;
    std::vector<bool> hovers;
};

TEST_F(QuixPopoverTriggerButtonTest, IsAnInvisibleFocusablePushButton)
{
    EXPECT_EQ(button->title(), "");
    EXPECT_EQ(button->buttonType(), Button::Type::MomentaryPushIn);
    EXPECT_EQ(button->focusRingType(), View::FocusRingType::Exterior);
    EXPECT_TRUE(button->acceptsFirstResponder());
    EXPECT_EQ(button->focusRingMaskBounds(), Rect(0, 0, 120, 24));
    // The ring is a capsule: the layer's corners are half the height.
    button->layout();
    EXPECT_DOUBLE_EQ(button->layer()->cornerRadius(), 12);
    EXPECT_FALSE(button->layer()->backgroundColor().has_value());

    button->resetCursorRects();
    ASSERT_EQ(button->cursorRects().size(), 1U);
    EXPECT_EQ(button->cursorRects().front().rect, Rect(0, 0, 120, 24));
    EXPECT_EQ(button->cursorRects().front().cursor, Cursor::PointingHand);
}

TEST_F(QuixPopoverTriggerButtonTest, AClickCallsOnPressWithTheButton)
{
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 60, 60 }));
    EXPECT_TRUE(pressedBy.empty());
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 60, 60 }));
    EXPECT_EQ(pressedBy, (std::vector<View*> { button.get() }));

    // Released outside: no press.
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 60, 60 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 250, 150 }));
    EXPECT_EQ(pressedBy.size(), 1U);
}

TEST_F(QuixPopoverTriggerButtonTest, TracksTheVisibleRectAndReportsHover)
{
    button->updateTrackingAreas();
    ASSERT_TRUE(button->tracking());
    const auto first = button->tracking();
    EXPECT_EQ(first->options(),
        TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeInActiveApp
            | TrackingAreaOptions::inVisibleRect);
    EXPECT_EQ(first->owner(), button.get());
    EXPECT_EQ(first->rect(), Rect {});
    // A new area replaces the last one.
    button->updateTrackingAreas();
    ASSERT_EQ(button->trackingAreas().size(), 1U);
    EXPECT_NE(button->tracking(), first);

    button->mouseEntered(Event::mouse(EventType::MouseEntered, { 60, 60 }));
    button->mouseExited(Event::mouse(EventType::MouseExited, { 10, 10 }));
    EXPECT_EQ(hovers, (std::vector<bool> { true, false }));
}

TEST_F(QuixPopoverTriggerButtonTest, LeavingTheWindowReportsHoverOff)
{
    button->mouseEntered(Event::mouse(EventType::MouseEntered, { 60, 60 }));
    button->removeFromSuperview();
    EXPECT_EQ(hovers, (std::vector<bool> { true, false }));
}

} // namespace
} // namespace quix::app
