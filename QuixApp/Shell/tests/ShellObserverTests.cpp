#include "Shell/ShellEasing.h"
#include "Shell/ShellObserver.h"

#include "Shell/tests/FakeShellHost.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace quix::app::shell {
namespace {

struct ShellKitTest : ::testing::Test {
    VirtualClock clock;
    MainQueue queue { clock };
};

TEST_F(ShellKitTest, TenChangesInOneTurnCauseOneUpdate)
{
    test::FakeShellHost model;
    int updates = 0;
    WorkspacePage seen = WorkspacePage::Chats;
    ShellObserver observer([&] {
        ++updates;
        seen = model.page();
    });
    observer.observeWorkspaceModel(model);
    for (int i = 0; i < 9; ++i)
        model.publishChange();
    model.setPage(WorkspacePage::Report);
    EXPECT_EQ(updates, 0);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(seen, WorkspacePage::Report);
}

TEST_F(ShellKitTest, FlushRunsAtOnceAndTheQueuedTurnDoesNothing)
{
    PassthroughSubject<int> subject;
    int updates = 0;
    ShellObserver observer([&] { ++updates; });
    observer.observe(subject);
    subject.send(1);
    observer.flush();
    EXPECT_EQ(updates, 1);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 1);
}

TEST_F(ShellKitTest, CancelDropsThePendingUpdateAndTheObservations)
{
    PassthroughSubject<int> subject;
    int updates = 0;
    ShellObserver observer([&] { ++updates; });
    observer.observe(subject);
    subject.send(1);
    observer.cancel();
    queue.runUntilIdle();
    subject.send(2);
    queue.runUntilIdle();
    EXPECT_EQ(updates, 0);
}

TEST_F(ShellKitTest, ObserverGoneBeforeItsTurnRunsNothing)
{
    PassthroughSubject<int> subject;
    int updates = 0;
    {
        ShellObserver observer([&] { ++updates; });
        observer.observe(subject);
        subject.send(1);
    }
    queue.runUntilIdle();
    EXPECT_EQ(updates, 0);
}

TEST(ShellEasingCurve, EasesInAndOut)
{
    EXPECT_DOUBLE_EQ(ShellEasing::curve(0), 0);
    EXPECT_DOUBLE_EQ(ShellEasing::curve(1), 1);
    EXPECT_NEAR(ShellEasing::curve(0.5), 0.5, 1e-9);
    EXPECT_LT(ShellEasing::curve(0.1), 0.1);
    EXPECT_GT(ShellEasing::curve(0.9), 0.9);
}

TEST_F(ShellKitTest, EasingReportsHalfPointStepsAndEnds)
{
    ShellEasing easing;
    std::vector<double> shown;
    int ticks = 0;
    easing.tick = [&] {
        ++ticks;
        shown.push_back(easing.value(200));
    };
    easing.start(100, 100.4);
    EXPECT_FALSE(easing.isRunning());
    clock.advance(300ms);
    queue.runUntilIdle();
    EXPECT_EQ(ticks, 0);

    easing.start(100, 200);
    EXPECT_TRUE(easing.isRunning());
    for (int frame = 0; frame < 40; ++frame) {
        clock.advance(std::chrono::nanoseconds(1'000'000'000 / 120));
        queue.runUntilIdle();
    }
    EXPECT_FALSE(easing.isRunning());
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.back(), 200);
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]);
    // Fewer ticks than frames while values move slowly at the ends, more
    // than one in all.
    EXPECT_LE(ticks, 26);
    EXPECT_EQ(easing.value(250), 250);
}

TEST_F(ShellKitTest, EasingTicksOnlyWhenTheHalfPointValueMoves)
{
    ShellEasing easing;
    easing.duration = 10;
    int ticks = 0;
    easing.tick = [&] { ++ticks; };
    easing.start(0, 1);
    // 1 point over 10 s: the rounded value changes twice (0.5, 1.0) before the end.
    for (int frame = 0; frame < 1300; ++frame) {
        clock.advance(std::chrono::nanoseconds(1'000'000'000 / 120));
        queue.runUntilIdle();
    }
    EXPECT_FALSE(easing.isRunning());
    EXPECT_EQ(ticks, 4); // 0, 0.5, 1 and the final tick
}

} // namespace
} // namespace quix::app::shell
