#include "QuixKit/ButtonBase.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix::app {
namespace {

// A kit button that counts its hooks.
class CountingButton : public QuixKit::ButtonBase {
public:
    using ButtonBase::ButtonBase;
    int styled { 0 };

protected:
    void styleLayers() override { ++styled; }
};

// A 100 × 100 content view with a 40 × 20 capsule button at (10, 10).
class KitButtonBaseTest : public testing::Test {
protected:
    KitButtonBaseTest()
    {
        content->addSubview(button);
        button->onPress = [this] { ++presses; };
        button->layout();
    }

    void mouse(EventType type, Point location) { router.send(Event::mouse(type, location)); }

    std::shared_ptr<View> content = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    std::shared_ptr<CountingButton> button = std::make_shared<CountingButton>(Rect { 10, 10, 40, 20 });
    EventRouter router { *content };
    int presses { 0 };
};

TEST_F(KitButtonBaseTest, FaceHoldsTheLayerStackInOrder)
{
    QuixKit::ButtonBase& b = *button;
    ASSERT_NE(b.layer(), nullptr);
    ASSERT_EQ(b.layer()->sublayers().size(), 1U);
    EXPECT_EQ(b.layer()->sublayers()[0].get(), &b.face());
    const std::vector<Layer*> expected { &b.shadowLayer(), &b.fill(), &b.shade(), &b.stroke(), &b.content() };
    std::vector<Layer*> actual;
    for (const auto& layer : b.face().sublayers())
        actual.push_back(layer.get());
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(b.shadowLayer().mask().get(), &b.shadowMask());
    EXPECT_EQ(b.shadowMask().fillRule(), FillRule::EvenOdd);
    EXPECT_FALSE(b.layer()->masksToBounds());
    EXPECT_EQ(b.accessibility().role, AccessibilityRole::Button);
}

TEST_F(KitButtonBaseTest, LayoutFitsTheLayersToTheCapsule)
{
    QuixKit::ButtonBase& b = *button;
    EXPECT_EQ(b.face().bounds(), (Rect { 0, 0, 40, 20 }));
    EXPECT_EQ(b.face().position(), (Point { 20, 10 }));
    EXPECT_EQ(b.fill().frame(), (Rect { 0, 0, 40, 20 }));
    EXPECT_EQ(b.stroke().frame(), (Rect { -0.5, -0.5, 41, 21 }));
    EXPECT_DOUBLE_EQ(b.fill().cornerRadius(), 10);
    EXPECT_DOUBLE_EQ(b.stroke().cornerRadius(), 10.5);
    EXPECT_DOUBLE_EQ(b.stroke().borderWidth(), 1);
    // A capsule's outline takes the circular curve; the fill keeps the
    // continuous one unless asked.
    EXPECT_EQ(b.stroke().cornerCurve(), CornerCurve::Circular);
    EXPECT_EQ(b.fill().cornerCurve(), CornerCurve::Continuous);
    // The mask lets the shadow show only outside the shape.
    ASSERT_TRUE(b.shadowMask().path().has_value());
    EXPECT_TRUE(b.shadowMask().path()->contains({ -20, 10 }, FillRule::EvenOdd));
    EXPECT_FALSE(b.shadowMask().path()->contains({ 20, 10 }, FillRule::EvenOdd));
}

// A button made at its final size is laid out by the next layout pass,
// though its size never changes.
TEST(KitButtonBase, AButtonMadeAtItsFinalSizeIsLaidOutByTheNextPass)
{
    const auto holder = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    const auto made = std::make_shared<CountingButton>(Rect { 10, 10, 40, 20 });
    holder->addSubview(made);
    holder->layoutSubtreeIfNeeded();
    EXPECT_EQ(made->fill().frame(), (Rect { 0, 0, 40, 20 }));
    EXPECT_EQ(made->face().bounds(), (Rect { 0, 0, 40, 20 }));
}

TEST_F(KitButtonBaseTest, PressShrinksTheFaceOnlyWhenPressScalesAndRunsOnPress)
{
    mouse(EventType::LeftMouseDown, { 30, 20 });
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(button->face().transform(), AffineTransform::scale(0.97, 0.97));
    // Resizing a pressed button keeps the scale.
    button->setFrame({ 10, 10, 60, 20 });
    button->layout();
    EXPECT_EQ(button->face().transform(), AffineTransform::scale(0.97, 0.97));
    mouse(EventType::LeftMouseUp, { 30, 20 });
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->face().transform(), AffineTransform::identity());
    EXPECT_EQ(presses, 1);

    button->pressScales = false;
    mouse(EventType::LeftMouseDown, { 30, 20 });
    EXPECT_EQ(button->face().transform(), AffineTransform::identity());
    mouse(EventType::LeftMouseUp, { 30, 20 });
    EXPECT_EQ(presses, 2);
}

TEST_F(KitButtonBaseTest, ClicksOutsideTheShapePassThroughUnlessHitsShapeOnlyIsOff)
{
    // (11, 11) is inside the bounds but in the capsule's transparent corner.
    EXPECT_EQ(content->hitTest({ 11, 11 }), content.get());
    EXPECT_EQ(content->hitTest({ 30, 20 }), button.get());
    button->hitsShapeOnly = false;
    EXPECT_EQ(content->hitTest({ 11, 11 }), button.get());
}

TEST_F(KitButtonBaseTest, DisabledShowsDisabledOpacityAndNoPointer)
{
    button->setEnabled(false);
    EXPECT_DOUBLE_EQ(button->face().opacity(), 0.4);
    button->discardCursorRects();
    button->resetCursorRects();
    EXPECT_TRUE(button->cursorRects().empty());
    EXPECT_FALSE(button->accessibility().press());
    EXPECT_FALSE(button->accessibility().isEnabled);
    EXPECT_EQ(presses, 0);

    button->setEnabled(true);
    EXPECT_DOUBLE_EQ(button->face().opacity(), 1);
    button->resetCursorRects();
    ASSERT_EQ(button->cursorRects().size(), 1U);
    EXPECT_EQ(button->cursorRects()[0].cursor, Cursor::PointingHand);
    EXPECT_TRUE(button->accessibility().press());
    EXPECT_EQ(presses, 1);
}

TEST_F(KitButtonBaseTest, SettingTheSameEnabledOrStateDoesNotRestyle)
{
    const int before = button->styled;
    button->setEnabled(true);
    button->setState(ControlState::Off);
    EXPECT_EQ(button->styled, before);
    button->setState(ControlState::On);
    EXPECT_EQ(button->styled, before + 1);
    button->setEnabled(false);
    EXPECT_EQ(button->styled, before + 2);
}

TEST_F(KitButtonBaseTest, HoverIsReportedOncePerChange)
{
    std::vector<bool> reported;
    button->onHover = [&](bool hovering) { reported.push_back(hovering); };
    button->mouseEntered(Event::mouse(EventType::MouseEntered, { 30, 20 }));
    button->setHovering(true);
    button->mouseExited(Event::mouse(EventType::MouseExited, { 90, 90 }));
    EXPECT_EQ(reported, (std::vector<bool> { true, false }));
    EXPECT_FALSE(button->isHovering());
}

} // namespace
} // namespace quix::app
