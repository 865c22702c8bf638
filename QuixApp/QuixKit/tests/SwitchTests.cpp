#include "QuixKit/Switch.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix::app {
namespace {

using ControlSize = QuixKit::Switch::ControlSize;

TEST(QuixKitSwitch, EmptyLabelMeasuresTheTrackAndTheKnobFitsInside)
{
    const std::pair<ControlSize, Size> cases[] = {
        { ControlSize::mini, { 26, 15 } },
        { ControlSize::small, { 32, 18 } },
        { ControlSize::regular, { 38, 22 } },
        { ControlSize::large, { 38, 22 } },
    };
    for (const auto& [size, track] : cases) {
        SCOPED_TRACE(static_cast<int>(size));
        QuixKit::Switch control(false, "", size);
        EXPECT_EQ(control.intrinsicContentSize(), track);
        control.setFrame({ 0, 0, track.width, track.height });
        control.layout();
        const double side = track.height - 4;
        EXPECT_EQ(control.knob().bounds(), (Rect { 0, 0, side, side }));
        EXPECT_EQ(control.knob().position(), (Point { side / 2 + 2, track.height / 2 }));
    }
}

// A labelled regular switch 100 × 30 in a 200 × 100 content view.
class QuixKitSwitchTest : public testing::Test {
protected:
    QuixKitSwitchTest()
    {
        control->setFrame({ 10, 10, 100, 30 });
        content->addSubview(control);
        control->setAppearance(Appearance(Appearance::Name::Aqua));
        control->onChange = [this](bool on) { changes.push_back(on); };
        control->layout();
    }

    void click(Point location)
    {
        router.send(Event::mouse(EventType::LeftMouseDown, location));
        router.send(Event::mouse(EventType::LeftMouseUp, location));
    }

    std::shared_ptr<View> content = std::make_shared<View>(Rect { 0, 0, 200, 100 });
    std::shared_ptr<QuixKit::Switch> control = std::make_shared<QuixKit::Switch>(false, "Wrap lines");
    EventRouter router { *content };
    std::vector<bool> changes;
};

TEST_F(QuixKitSwitchTest, TrackHugsTheRightEdgeAndOnlyTheTrackTakesClicks)
{
    EXPECT_EQ(control->track().frame(), (Rect { 62, 4, 38, 22 }));
    EXPECT_EQ(control->focusRingMaskBounds(), (Rect { 62, 4, 38, 22 }));
    // The label's side falls through.
    EXPECT_EQ(content->hitTest({ 20, 25 }), content.get());
    EXPECT_EQ(content->hitTest({ 91, 25 }), control.get());
    control->resetCursorRects();
    ASSERT_EQ(control->cursorRects().size(), 1U);
    EXPECT_EQ(control->cursorRects()[0].rect, (Rect { 62, 4, 38, 22 }));
}

TEST_F(QuixKitSwitchTest, APressTogglesAndReportsButSettingFromCodeDoesNot)
{
    click({ 91, 25 });
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(changes, (std::vector<bool> { true }));
    EXPECT_EQ(control->knob().position(), (Point { 38 - 2 - 9, 11 }));
    EXPECT_EQ(control->accessibility().value, "1");
    EXPECT_EQ(control->accessibility().role, AccessibilityRole::CheckBox);
    EXPECT_EQ(control->accessibility().label, "Wrap lines");
    // No press shrink.
    EXPECT_EQ(control->face().transform(), AffineTransform::identity());

    control->setOn(false);
    EXPECT_EQ(changes.size(), 1U);
    EXPECT_EQ(control->knob().position(), (Point { 11, 11 }));
    EXPECT_EQ(control->accessibility().value, "0");
}

TEST_F(QuixKitSwitchTest, DisabledFadesTheTrackNotTheFace)
{
    control->setEnabled(false);
    EXPECT_DOUBLE_EQ(control->face().opacity(), 1);
    EXPECT_DOUBLE_EQ(control->track().opacity(), 0.225);
    click({ 91, 25 });
    EXPECT_FALSE(control->isOn());
    EXPECT_TRUE(changes.empty());
}

} // namespace
} // namespace quix::app
