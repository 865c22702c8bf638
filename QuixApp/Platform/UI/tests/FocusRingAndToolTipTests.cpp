#include "Platform/UI/Event.h"
#include "Platform/UI/FocusRing.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/ToolTips.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class FocusableView : public View {
public:
    using View::View;
    bool acceptsFirstResponder() const override { return true; }
};

// A field that asks for a ring around its bounds.
class RingedView : public FocusableView {
public:
    using FocusableView::FocusableView;
    Rect focusRingMaskBounds() const override { return bounds(); }
};

class FocusRingTest : public ::testing::Test, private OffscreenPlatform {
protected:
    void SetUp() override
    {
        auto content = std::make_shared<View>();
        field = std::make_shared<RingedView>(Rect(40, 40, 100, 30));
        plain = std::make_shared<FocusableView>(Rect(40, 100, 100, 30));
        content->addSubview(field);
        content->addSubview(plain);
        window.setContentView(content);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
    }
    void TearDown() override { window.setContentView(nullptr); }

    // The alpha just outside the field's left edge, halfway up, and well
    // away from it.
    [[nodiscard]] std::pair<int, int> ringAlpha() const
    {
        const Image image = window.renderToImage(2.0);
        const int y = (200 - 55) * 2;
        return { image.pixelAt(static_cast<int>((40 - 1.5) * 2), y).alpha, image.pixelAt(20 * 2, y).alpha };
    }

    int argc { 1 };
    char name[16] = "FocusRingTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
    Window window { Rect(100, 100, 300, 200), Window::Titled };
    std::shared_ptr<RingedView> field;
    std::shared_ptr<FocusableView> plain;
};

TEST_F(FocusRingTest, TheKeyWindowsFirstResponderGetsARingOutsideIt)
{
    ASSERT_TRUE(window.isKeyWindow());
    EXPECT_EQ(ringAlpha().first, 0);
    ASSERT_TRUE(window.makeFirstResponder(field.get()));
    const auto [onRing, away] = ringAlpha();
    EXPECT_GT(onRing, 0);
    EXPECT_EQ(away, 0);
    // Inside the field the ring draws nothing.
    EXPECT_EQ(window.renderToImage(2.0).pixelAt(50 * 2, (200 - 55) * 2).alpha, 0);

    // Another window taking the keyboard takes the ring away.
    {
        Window other(Rect(500, 100, 100, 100), Window::Titled);
        other.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
        ASSERT_FALSE(window.isKeyWindow());
        EXPECT_EQ(ringAlpha().first, 0);
    }
    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isKeyWindow());
    EXPECT_GT(ringAlpha().first, 0);

    field->setFocusRingType(View::FocusRingType::None);
    EXPECT_EQ(ringAlpha().first, 0);
}

TEST_F(FocusRingTest, AViewThatAsksForNoRingGetsNone)
{
    ASSERT_TRUE(window.makeFirstResponder(plain.get()));
    EXPECT_FALSE(focusRingPath(*plain));
    const Image image = window.renderToImage(2.0);
    EXPECT_EQ(image.pixelAt(static_cast<int>((40 - 1.5) * 2), (200 - 115) * 2).alpha, 0);
}

TEST_F(FocusRingTest, TheRingFollowsTheMaskAndTheLayersCorners)
{
    const auto square = focusRingPath(*field);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->controlPointBounds(), Rect(38.5, 38.5, 103, 33));
    field->setWantsLayer(true);
    field->layer()->setCornerRadius(6);
    const auto rounded = focusRingPath(*field);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->controlPointBounds(), Rect(38.5, 38.5, 103, 33));
    EXPECT_FALSE(rounded->contains({ 38.6, 38.6 }));
    EXPECT_TRUE(square->contains({ 38.6, 38.6 }));
    field->setHidden(true);
    EXPECT_FALSE(focusRingPath(*field));
}

class ToolTipTest : public ::testing::Test, private OffscreenPlatform {
protected:
    void SetUp() override
    {
        auto content = std::make_shared<View>();
        send = std::make_shared<View>(Rect(10, 10, 50, 20));
        send->setToolTip("Send");
        stop = std::make_shared<View>(Rect(100, 10, 50, 20));
        stop->setToolTip("Stop");
        auto icon = std::make_shared<View>(Rect(5, 5, 10, 10));
        stop->addSubview(icon);
        content->addSubview(send);
        content->addSubview(stop);
        window.setContentView(content);
    }
    void TearDown() override { window.setContentView(nullptr); }

    void moveTo(Point point) { window.sendEvent(Event::mouse(EventType::MouseMoved, point)); }
    void wait(Clock::Duration duration)
    {
        clock.advance(duration);
        queue.runUntilIdle();
    }

    int argc { 1 };
    char name[16] = "ToolTipTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    Window window { Rect(100, 100, 300, 200), Window::Titled };
    std::shared_ptr<View> send;
    std::shared_ptr<View> stop;
};

TEST_F(ToolTipTest, ATipShowsAfterTheHoverDelay)
{
    moveTo({ 20, 20 });
    wait(ToolTipController::hoverDelay - 1ms);
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
    // Moving inside the same view does not start over.
    moveTo({ 25, 22 });
    wait(1ms);
    EXPECT_EQ(window.shownToolTip(), "Send");
    // Over a subview without a tip of its own: the ancestor's, at once.
    moveTo({ 108, 18 });
    EXPECT_EQ(window.shownToolTip(), "Stop");
    moveTo({ 250, 150 });
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
    // Back over a tip: the delay again.
    moveTo({ 20, 20 });
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
    wait(ToolTipController::hoverDelay);
    EXPECT_EQ(window.shownToolTip(), "Send");
}

TEST_F(ToolTipTest, APressHidesTheTipUntilThePointerMovesOn)
{
    moveTo({ 20, 20 });
    wait(ToolTipController::hoverDelay);
    ASSERT_EQ(window.shownToolTip(), "Send");
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 20, 20 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 20, 20 }));
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
    moveTo({ 21, 20 });
    wait(ToolTipController::hoverDelay * 2);
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
    moveTo({ 110, 20 });
    wait(ToolTipController::hoverDelay);
    EXPECT_EQ(window.shownToolTip(), "Stop");
}

TEST_F(ToolTipTest, APendingTipIsForgottenWhenThePointerLeaves)
{
    moveTo({ 20, 20 });
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(window.qtWindow(), &leave);
    wait(ToolTipController::hoverDelay);
    EXPECT_EQ(window.shownToolTip(), std::nullopt);
}

} // namespace
} // namespace quix::app
