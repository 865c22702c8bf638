#include "QuixKit/ShellClipWatcher.h"
#include "QuixKit/ShellEasing.h"
#include "QuixKit/ShellObserver.h"

#include "Concurrency/Clock.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Published.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Scroller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::ShellEasing;
using QuixKit::ShellObserver;
using namespace std::chrono_literals;

class KitShellTest : public testing::Test {
protected:
    VirtualClock clock;
    MainQueue queue { clock };
};

TEST_F(KitShellTest, ABurstOfChangesIsOneUpdate)
{
    int updates = 0;
    PassthroughSubject<int> model;
    PassthroughSubject<int> other;
    const auto observer = std::make_shared<ShellObserver>([&] { ++updates; });
    observer->observe(model);
    observer->observe(other);
    for (int i = 0; i < 10; ++i)
        model.send(i);
    other.send(1);
    EXPECT_EQ(updates, 0) << "the update waits for a later turn";
    EXPECT_TRUE(observer->isScheduled());
    queue.runUntilIdle();
    EXPECT_EQ(updates, 1);
    model.send(11);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 2);
}

TEST_F(KitShellTest, FlushRunsAtOnceAndTheQueuedTurnFindsNothing)
{
    int updates = 0;
    PassthroughSubject<int> model;
    const auto observer = std::make_shared<ShellObserver>([&] { ++updates; });
    observer->observe(model);
    model.send(1);
    observer->flush();
    EXPECT_EQ(updates, 1);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 1);
    observer->flush();
    EXPECT_EQ(updates, 1) << "nothing pending, nothing run";
}

TEST_F(KitShellTest, CancelDropsThePendingUpdateAndTheObservations)
{
    int updates = 0;
    PassthroughSubject<int> model;
    const auto observer = std::make_shared<ShellObserver>([&] { ++updates; });
    observer->observe(model);
    model.send(1);
    observer->cancel();
    queue.runUntilIdle();
    model.send(2);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 0);
}

TEST_F(KitShellTest, AnObserverGoneWhileScheduledRunsNothing)
{
    int updates = 0;
    PassthroughSubject<int> model;
    auto observer = std::make_shared<ShellObserver>([&] { ++updates; });
    observer->observe(model);
    model.send(1);
    observer.reset();
    queue.runUntilIdle();
    EXPECT_EQ(updates, 0);
}

TEST(KitShellEasing, CurveRunsFromZeroToOneSymmetrically)
{
    EXPECT_DOUBLE_EQ(ShellEasing::curve(0), 0);
    EXPECT_DOUBLE_EQ(ShellEasing::curve(1), 1);
    EXPECT_NEAR(ShellEasing::curve(0.5), 0.5, 1e-9);
    EXPECT_NEAR(ShellEasing::curve(0.25) + ShellEasing::curve(0.75), 1, 1e-6);
    EXPECT_LT(ShellEasing::curve(0.1), 0.1) << "slow at the start";
}

TEST_F(KitShellTest, HalfAPointIsNoEasing)
{
    const auto easing = std::make_shared<ShellEasing>();
    int ticks = 0;
    easing->tick = [&] { ++ticks; };
    easing->start(100, 100.4);
    EXPECT_FALSE(easing->isRunning());
    clock.advance(1s);
    queue.runUntilIdle();
    EXPECT_EQ(ticks, 0);
}

TEST_F(KitShellTest, EasesOverTwoTenthsOfASecondInHalfPoints)
{
    const auto easing = std::make_shared<ShellEasing>();
    std::vector<double> shown;
    int ticks = 0;
    easing->tick = [&] {
        ++ticks;
        shown.push_back(easing->value(200));
    };
    easing->start(100, 200);
    EXPECT_TRUE(easing->isRunning());
    EXPECT_DOUBLE_EQ(easing->value(200), 100);
    const auto frame = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1.0 / 120));
    for (int i = 0; i < 30; ++i) {
        clock.advance(frame);
        queue.runUntilIdle();
    }
    EXPECT_FALSE(easing->isRunning());
    ASSERT_FALSE(shown.empty());
    EXPECT_DOUBLE_EQ(shown.back(), 200) << "the final tick shows the target";
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]);
    // About 24 frames in 0.2 seconds, each one tick at most, plus the end.
    EXPECT_LE(ticks, 26);
    EXPECT_GE(ticks, 10);
    // After the end, the value is whatever target is asked for.
    EXPECT_DOUBLE_EQ(easing->value(250), 250);
}

TEST_F(KitShellTest, ATinyMoveTicksOnlyWhenTheHalfPointValueChanges)
{
    const auto easing = std::make_shared<ShellEasing>();
    int ticks = 0;
    easing->tick = [&] { ++ticks; };
    easing->start(100, 101);
    const auto frame = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1.0 / 120));
    for (int i = 0; i < 30; ++i) {
        clock.advance(frame);
        queue.runUntilIdle();
    }
    // 100, 100.5, 101 and the end: never one tick a frame.
    EXPECT_LE(ticks, 4);
    EXPECT_GE(ticks, 2);
}

TEST_F(KitShellTest, AClipWatcherMarksTheViewWhenWidthsDisagree)
{
    const auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 300, 200));
    const auto document = std::make_shared<View>(Rect(0, 0, 300, 600));
    scroll->setDocumentView(document);
    scroll->layoutSubtreeIfNeeded();
    const auto list = std::make_shared<View>(Rect {});
    list->setNeedsLayout(false);
    const QuixKit::ShellClipWatcher watcher(scroll, list);
    const double visible = static_cast<const View&>(scroll->contentView()).frame().width();
    document->setFrameSize({ visible, 600 });
    watcher.check();
    EXPECT_FALSE(list->needsLayout()) << "matching widths change nothing";

    // The clip view grows; the document keeps its old width.
    scroll->setFrameSize({ 400, 200 });
    scroll->layoutSubtreeIfNeeded();
    EXPECT_TRUE(list->needsLayout());

    list->setNeedsLayout(false);
    document->setFrameSize({ static_cast<const View&>(scroll->contentView()).frame().width() - 10, 600 });
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
    EXPECT_TRUE(list->needsLayout());
}

TEST_F(KitShellTest, AClipWatcherHoldsNeitherView)
{
    auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 300, 200));
    scroll->setDocumentView(std::make_shared<View>(Rect(0, 0, 10, 10)));
    auto list = std::make_shared<View>(Rect {});
    const std::weak_ptr<View> weakList = list;
    const QuixKit::ShellClipWatcher watcher(scroll, list);
    list.reset();
    EXPECT_TRUE(weakList.expired());
    NotificationCenter::defaultCenter().post(preferredScrollerStyleDidChangeNotification);
    watcher.check();
}

} // namespace
} // namespace quix::app
