#include "Platform/UI/ScrollView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

std::chrono::nanoseconds seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// A 300×400 scroll view over a 300×3000 flipped document, on a main queue
// with a virtual clock, counting the live-scroll notices.
class ScrollViewTest : public testing::Test {
protected:
    ScrollViewTest()
    {
        document = std::make_shared<FlippedView>(Rect { 0, 0, 300, 3000 });
        scrollView->setDocumentView(document);
        const auto count = [this](int& counter) {
            return [&counter](const Notification&) { ++counter; };
        };
        observers.push_back(NotificationCenter::defaultCenter().addObserver(
            scrollViewWillStartLiveScrollNotification, scrollView.get(), count(willStart)));
        observers.push_back(NotificationCenter::defaultCenter().addObserver(
            scrollViewDidLiveScrollNotification, scrollView.get(), count(didLiveScroll)));
        observers.push_back(NotificationCenter::defaultCenter().addObserver(
            scrollViewDidEndLiveScrollNotification, scrollView.get(), count(didEnd)));
    }

    // Moves time on a millisecond at a time, running what falls due.
    void advance(std::chrono::nanoseconds duration)
    {
        for (auto left = duration; left > 0ns; left -= 1ms) {
            clock.advance(std::min<std::chrono::nanoseconds>(left, 1ms));
            queue.runUntilIdle();
        }
    }

    [[nodiscard]] double y() const { return scrollView->contentView().bounds().origin.y; }

    void touchpad(double dy, EventPhase phase)
    {
        scrollView->scrollWheel(Event::scrollWheel({ 10, 10 }, 0, dy, true, phase));
    }

    // A touchpad swipe: `events` moves of `dy` points 10 ms apart, then the
    // fingers lift at once.
    void swipe(double dy, int events)
    {
        touchpad(dy, EventPhase::Began);
        for (int i = 1; i < events; ++i) {
            advance(10ms);
            touchpad(dy, EventPhase::Changed);
        }
        touchpad(0, EventPhase::Ended);
    }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    std::shared_ptr<ScrollView> scrollView = std::make_shared<ScrollView>(Rect { 0, 0, 300, 400 });
    std::shared_ptr<FlippedView> document;
    int willStart { 0 };
    int didLiveScroll { 0 };
    int didEnd { 0 };
    std::vector<Cancellable> observers;
};

TEST_F(ScrollViewTest, ScrollToMovesAtOnceOrGlidesOnTheClockWithoutLiveNotices)
{
    scrollView->scrollTo({ 0, 5000 });
    EXPECT_EQ(y(), 2600);   // held at the end of the document
    scrollView->scrollTo({ 0, -20 });
    EXPECT_EQ(y(), 0);

    scrollView->scrollTo({ 0, 1000 }, ScrollView::Animate::Yes);
    EXPECT_EQ(y(), 0);
    advance(100ms);
    EXPECT_GT(y(), 500);   // an ease-out glide is past half way early
    EXPECT_LT(y(), 1000);
    advance(200ms);
    EXPECT_EQ(y(), 1000);
    EXPECT_FALSE(scrollView->isAnimating());
    EXPECT_EQ(willStart, 0);
    EXPECT_EQ(didLiveScroll, 0);
    EXPECT_EQ(didEnd, 0);
}

TEST_F(ScrollViewTest, TouchpadSwipeCarriesOnAsMomentumAndEndsOnce)
{
    swipe(-20, 6);   // fingers move up: the document moves up, y grows
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(y(), 120);
    EXPECT_TRUE(scrollView->isLiveScrolling());
    EXPECT_EQ(didEnd, 0);

    advance(100ms);
    const double coasting = y();
    EXPECT_GT(coasting, 200);   // about 2000 points a second at first
    advance(3s);
    EXPECT_GT(y(), coasting);
    EXPECT_LT(y(), 2600);
    EXPECT_FALSE(scrollView->isLiveScrolling());
    EXPECT_FALSE(scrollView->isAnimating());
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(didEnd, 1);
    EXPECT_GT(didLiveScroll, 6);   // the momentum's frames too
}

TEST_F(ScrollViewTest, SwipeThatPausesBeforeLiftingHasNoMomentum)
{
    touchpad(-20, EventPhase::Began);
    advance(10ms);
    touchpad(-20, EventPhase::Changed);
    advance(200ms);
    touchpad(0, EventPhase::Ended);
    EXPECT_EQ(y(), 40);
    EXPECT_FALSE(scrollView->isAnimating());
    EXPECT_EQ(didEnd, 1);
}

TEST_F(ScrollViewTest, FingersTouchingThePadCatchTheMomentum)
{
    swipe(-20, 6);
    advance(50ms);
    touchpad(0, EventPhase::MayBegin);
    const double caught = y();
    advance(500ms);
    EXPECT_EQ(y(), caught);
}

TEST_F(ScrollViewTest, PullingPastTheTopStretchesWithResistanceAndSpringsBack)
{
    touchpad(30, EventPhase::Began);
    for (int i = 0; i < 4; ++i) {
        advance(10ms);
        touchpad(30, EventPhase::Changed);
    }
    const double stretched = y();
    EXPECT_LT(stretched, 0);
    EXPECT_GT(stretched, -150 / 2.0);   // the fingers moved 150 points
    advance(200ms);   // fingers held still, still stretched
    EXPECT_EQ(y(), stretched);

    touchpad(0, EventPhase::Ended);
    double highest = y();
    for (int i = 0; i < 100; ++i) {
        advance(10ms);
        highest = std::max(highest, y());
        EXPECT_LE(y(), 0) << "the spring does not swing through the edge";
    }
    EXPECT_EQ(y(), 0);
    EXPECT_EQ(didEnd, 1);
}

TEST_F(ScrollViewTest, MomentumIntoTheEndOvershootsAndBouncesBack)
{
    scrollView->scrollTo({ 0, 2500 });
    swipe(-40, 5);
    double furthest = y();
    for (int i = 0; i < 200; ++i) {
        advance(10ms);
        furthest = std::max(furthest, y());
    }
    EXPECT_GT(furthest, 2600);
    EXPECT_EQ(y(), 2600);
    EXPECT_EQ(didEnd, 1);
}

TEST_F(ScrollViewTest, ElasticityNoneHoldsTheEdges)
{
    struct Case {
        const char* name;
        ScrollElasticity elasticity;
        bool stretches;
    };
    const Case cases[] = {
        { "automatic stretches vertically", ScrollElasticity::Automatic, true },
        { "allowed", ScrollElasticity::Allowed, true },
        { "none", ScrollElasticity::None, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scrollView->scrollTo({ 0, 0 });
        scrollView->setVerticalScrollElasticity(c.elasticity);
        touchpad(30, EventPhase::Began);
        EXPECT_EQ(y() < 0, c.stretches);
        touchpad(0, EventPhase::Ended);
        advance(2s);
        EXPECT_EQ(y(), 0);
    }
}

TEST_F(ScrollViewTest, WheelClickGlidesOneStepAndEndsWhenTheWheelRests)
{
    scrollView->scrollWheel(Event::scrollWheel({ 10, 10 }, 0, -1, false));
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(y(), 0);
    advance(60ms);
    EXPECT_GT(y(), 0);
    EXPECT_LT(y(), scrollView->lineScroll());
    // A second click while gliding adds to where the first one goes.
    scrollView->scrollWheel(Event::scrollWheel({ 10, 10 }, 0, -1, false));
    advance(seconds(ScrollView::gestureIdleInterval) - 1ms);
    EXPECT_EQ(didEnd, 0);
    advance(200ms);
    EXPECT_EQ(y(), 2 * scrollView->lineScroll());
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(didEnd, 1);
    EXPECT_FALSE(scrollView->isAnimating());
}

TEST_F(ScrollViewTest, WheelClicksNeverStretchPastTheEdges)
{
    scrollView->scrollWheel(Event::scrollWheel({ 10, 10 }, 0, 3, false));
    for (int i = 0; i < 30; ++i) {
        advance(10ms);
        EXPECT_EQ(y(), 0);
    }
}

TEST_F(ScrollViewTest, PreciseEventsWithoutPhasesMakeAGestureThatEndsWhenIdle)
{
    for (int i = 0; i < 5; ++i) {
        scrollView->scrollWheel(Event::scrollWheel({ 10, 10 }, 0, -20, true));
        advance(10ms);
    }
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(y(), 100);
    EXPECT_EQ(didEnd, 0);
    // The made-up end comes after the idle interval; the last speed carries.
    advance(seconds(ScrollView::gestureIdleInterval));
    advance(4s);
    EXPECT_GT(y(), 100);
    EXPECT_EQ(didEnd, 1);
}

TEST_F(ScrollViewTest, OverlayScrollersShowWhileScrollingAndHideAfterwards)
{
    auto& scroller = scrollView->verticalScroller();
    EXPECT_TRUE(scroller.isHidden());
    touchpad(-20, EventPhase::Began);
    EXPECT_FALSE(scroller.isHidden());
    EXPECT_NEAR(scroller.knobProportion(), 400.0 / 3000, 1e-9);
    EXPECT_NEAR(scroller.doubleValue(), 20.0 / 2600, 1e-9);
    advance(3s);   // held longer than the hide delay: shown while live
    EXPECT_FALSE(scroller.isHidden());
    touchpad(0, EventPhase::Ended);
    advance(seconds(ScrollView::scrollerHideDelay) - 1ms);
    EXPECT_FALSE(scroller.isHidden());
    advance(1ms);
    EXPECT_TRUE(scroller.isHidden());

    scrollView->flashScrollers();
    EXPECT_FALSE(scroller.isHidden());
    advance(seconds(ScrollView::scrollerHideDelay));
    EXPECT_TRUE(scroller.isHidden());
}

TEST_F(ScrollViewTest, ScrollersOfADocumentThatFitsStayHidden)
{
    document->setFrameSize({ 300, 300 });
    scrollView->tile();
    scrollView->flashScrollers();
    EXPECT_TRUE(scrollView->verticalScroller().isHidden());
    scrollView->setAutohidesScrollers(false);
    scrollView->flashScrollers();
    EXPECT_FALSE(scrollView->verticalScroller().isHidden());
}

TEST_F(ScrollViewTest, LegacyScrollersTakeAStripAndStay)
{
    scrollView->setScrollerStyle(ScrollerStyle::Legacy);
    const double strip = Scroller::scrollerWidth(ScrollerStyle::Legacy);
    EXPECT_EQ(scrollView->contentView().frame(), (Rect { 0, 0, 300 - strip, 400 }));
    EXPECT_FALSE(scrollView->verticalScroller().isHidden());
    advance(5s);
    EXPECT_FALSE(scrollView->verticalScroller().isHidden());
}

TEST_F(ScrollViewTest, ContentInsetsWidenTheRangeAndTheDocumentRestsBelowTheTopInset)
{
    scrollView->setContentInsets({ 50, 0, 30, 0 });
    const auto range = scrollView->contentView().scrollRange();
    EXPECT_EQ(range.minY, -50);
    EXPECT_EQ(range.maxY, 3000 + 30 - 400);
    scrollView->setDocumentView(std::make_shared<FlippedView>(Rect { 0, 0, 300, 3000 }));
    EXPECT_EQ(y(), -50);
    EXPECT_EQ(scrollView->verticalScroller().frame(),
        (Rect { 300 - Scroller::scrollerWidth(ScrollerStyle::Overlay), 30, Scroller::scrollerWidth(ScrollerStyle::Overlay), 320 }));
}

TEST_F(ScrollViewTest, UnflippedDocumentStartsAtItsTopAndWheelDeltasKeepTheirMeaning)
{
    auto plain = std::make_shared<View>(Rect { 0, 0, 300, 3000 });
    scrollView->setDocumentView(plain);
    EXPECT_EQ(y(), 2600);   // the top of an unflipped document is its largest y
    touchpad(-20, EventPhase::Began);
    EXPECT_EQ(y(), 2580);   // moving towards the end lowers y here
    EXPECT_NEAR(scrollView->verticalScroller().doubleValue(), 20.0 / 2600, 1e-9);
}

} // namespace
} // namespace quix::app
