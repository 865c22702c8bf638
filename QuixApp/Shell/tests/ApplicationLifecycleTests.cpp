#include "Shell/ApplicationLifecycle.h"

#include "Shell/tests/FakeShellHost.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace quix::app::shell {
namespace {

using Reply = ApplicationLifecycle::TerminateReply;

const std::vector<std::string> fullSequence {
    "closeUnkeptSides",
    "flushDraftWrites",
    "flushReadStates",
    "flushSidebarState",
    "flushTopics",
    "flushLaunchSelection",
    "stopAllHosts",
    "flushRunHolds",
    "cancelHistorySearches",
    "shutDown",
};

struct LifecycleTest : ::testing::Test {
    LifecycleTest()
    {
        host->clock = &clock;
        lifecycle.setModel(host);
        lifecycle.answerTermination = [this](bool terminate) { answers.push_back(terminate); };
        lifecycle.retryTermination = [this] { ++retries; };
        questions.answerAlert = [this](const Alert& alert) -> std::optional<int> {
            alerts.push_back(alert.messageText);
            return alertResponse;
        };
    }

    // Runs the main queue, moving the clock one second at a time, until
    // nothing more happens within `span`.
    void runFor(Clock::Duration span)
    {
        queue.runUntilIdle();
        for (Clock::Duration passed {}; passed < span; passed += 1s) {
            clock.advance(1s);
            queue.runUntilIdle();
        }
    }

    VirtualClock clock;
    MainQueue queue { clock };
    WorkerPool pool { 1, 4 };
    QuestionPresenter questions;
    ApplicationLifecycle lifecycle { clock, pool, questions };
    std::shared_ptr<test::FakeShellHost> host { std::make_shared<test::FakeShellHost>() };
    std::vector<bool> answers;
    std::vector<std::string> alerts;
    int retries { 0 };
    int alertResponse { Alert::firstButtonReturn };
};

TEST_F(LifecycleTest, QuitSavesEverythingInOrderThenTerminates)
{
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    EXPECT_TRUE(lifecycle.isTerminating());
    EXPECT_TRUE(host->installPreparing());
    queue.runUntilIdle();
    EXPECT_EQ(host->calls, fullSequence);
    EXPECT_EQ(answers, (std::vector<bool> { true }));
    EXPECT_TRUE(host->isShutDown());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(LifecycleTest, QuitDuringTheSequenceStartsNoSecondOne)
{
    host->delays["flushReadStates"] = 2s;
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    queue.runUntilIdle();
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    runFor(3s);
    EXPECT_EQ(host->calls, fullSequence);
    EXPECT_EQ(answers, (std::vector<bool> { true }));
}

TEST_F(LifecycleTest, RefusalsLeaveEverythingAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(test::FakeShellHost&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        { "settings saving",
            [](test::FakeShellHost& h) {
                auto editor = std::make_shared<test::FakeSettingsEditor>();
                editor->saving = true;
                h.editors = { editor };
            },
            "Settings are still being saved. Quit again once the save finishes." },
        { "image being added", [](test::FakeShellHost& h) { h.attachmentImports = true; },
            "An image is still being added. Quit again once it finishes." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<test::FakeShellHost>();
        lifecycle.setModel(host);
        c.arrange(*host);
        EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Cancel);
        queue.runUntilIdle();
        EXPECT_EQ(host->error(), c.message);
        EXPECT_TRUE(host->calls.empty());
        EXPECT_FALSE(lifecycle.isTerminating());
        EXPECT_FALSE(host->installPreparing());
    }
}

TEST_F(LifecycleTest, UnsavedSettingsAreResolvedThenQuitIsTriedAgain)
{
    auto editor = std::make_shared<test::FakeSettingsEditor>();
    editor->unsaved = { "Connections" };
    host->editors = { editor };
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    EXPECT_TRUE(lifecycle.isAsking());
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    queue.runUntilIdle();
    EXPECT_EQ(editor->resolveCalls, 1);
    EXPECT_FALSE(lifecycle.isAsking());
    EXPECT_EQ(answers, (std::vector<bool> { false }));
    EXPECT_EQ(retries, 1);

    // Kept changes: the application stays open and nothing retries.
    editor->unsaved = { "Connections" };
    editor->resolution = false;
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    queue.runUntilIdle();
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(LifecycleTest, RunningWorkAsksOnceAndCancelKeepsTheApplicationOpen)
{
    host->activeWork = true;
    alertResponse = Alert::firstButtonReturn + 1; // Cancel
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    EXPECT_TRUE(lifecycle.isAsking());
    // A second quit while the alert is up opens no second alert.
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    queue.runUntilIdle();
    EXPECT_EQ(alerts, (std::vector<std::string> { "Stop active work and quit?" }));
    EXPECT_EQ(answers, (std::vector<bool> { false }));
    EXPECT_FALSE(lifecycle.isAsking());
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(LifecycleTest, RunningWorkStopsAndQuitsWhenConfirmed)
{
    host->activeWork = true;
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    queue.runUntilIdle();
    EXPECT_EQ(host->calls, fullSequence);
    EXPECT_EQ(answers, (std::vector<bool> { true }));
}

TEST_F(LifecycleTest, ModelGoneBeforeTheAnswerKeepsTheApplicationOpen)
{
    host->activeWork = true;
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
    host.reset();
    queue.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<bool> { false }));
}

TEST_F(LifecycleTest, FailedOrLateSavesKeepTheApplicationOpen)
{
    struct Case {
        const char* name;
        std::function<void(test::FakeShellHost&)> arrange;
        const char* reason;
        std::size_t stepsRun;
    };
    const Case cases[] = {
        { "side close fails", [](test::FakeShellHost& h) { h.failures["closeUnkeptSides"] = "The side could not be closed."; },
            "The side could not be closed.", 1 },
        { "draft writes fail", [](test::FakeShellHost& h) { h.failures["flushDraftWrites"] = "Disk full."; },
            "Disk full.", 2 },
        { "read states late", [](test::FakeShellHost& h) { h.delays["flushReadStates"] = 6s; },
            "Desktop storage is unavailable.", 3 },
        { "read states unfinished", [](test::FakeShellHost& h) { h.failures["flushReadStates"] = ""; },
            "Desktop storage is unavailable.", 3 },
        { "sidebar state late", [](test::FakeShellHost& h) { h.delays["flushSidebarState"] = 60s; },
            "Desktop storage is unavailable.", 4 },
        { "topics unfinished", [](test::FakeShellHost& h) { h.failures["flushTopics"] = ""; },
            "Desktop storage is unavailable.", 5 },
        { "draft writes hang", [](test::FakeShellHost& h) { h.delays["flushDraftWrites"] = 3600s; },
            "Desktop storage is unavailable.", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = std::make_shared<test::FakeShellHost>();
        host->clock = &clock;
        lifecycle.setModel(host);
        answers.clear();
        c.arrange(*host);
        EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Later);
        runFor(7s);
        EXPECT_EQ(answers, (std::vector<bool> { false }));
        EXPECT_EQ(host->error(),
            std::string("Tessel Agent stayed open because your drafts or preferences could not be saved. Resolve the "
                        "storage error and try quitting again. ")
                + c.reason);
        EXPECT_EQ(host->calls, std::vector<std::string>(fullSequence.begin(), fullSequence.begin() + c.stepsRun));
        EXPECT_FALSE(lifecycle.isTerminating());
        EXPECT_FALSE(host->installPreparing());
        EXPECT_FALSE(host->isShutDown());
    }
}

TEST_F(LifecycleTest, CoverIsRestoredToWhatItWas)
{
    host->installPreparing_ = true;
    host->failures["flushTopics"] = "";
    lifecycle.applicationShouldTerminate();
    queue.runUntilIdle();
    EXPECT_TRUE(host->installPreparing());
}

TEST_F(LifecycleTest, SlowStepsWhoseOutcomeIsNotConsultedDoNotStopTheQuit)
{
    struct Case {
        const char* name;
        const char* step;
        Clock::Duration delay;
        Clock::Duration quitWithin;
    };
    const Case cases[] = {
        { "run holds past 3 s", "flushRunHolds", 10s, 4s },
        { "hosts past 5 s", "stopAllHosts", 3600s, 6s },
        { "launch selection past 5 s", "flushLaunchSelection", 3600s, 6s },
        { "history readers past 5 s", "cancelHistorySearches", 3600s, 6s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A quit that succeeded ends the process: each case is a fresh one.
        ApplicationLifecycle fresh { clock, pool, questions };
        fresh.answerTermination = [this](bool terminate) { answers.push_back(terminate); };
        host = std::make_shared<test::FakeShellHost>();
        host->clock = &clock;
        fresh.setModel(host);
        answers.clear();
        host->delays[c.step] = c.delay;
        EXPECT_EQ(fresh.applicationShouldTerminate(), Reply::Later);
        runFor(c.quitWithin);
        EXPECT_EQ(answers, (std::vector<bool> { true }));
        EXPECT_EQ(host->calls, fullSequence);
    }
}

TEST_F(LifecycleTest, StaleIndexCleanupStartsOnce)
{
    lifecycle.applicationDidFinishLaunching();
    lifecycle.startStaleIndexCleanup();
    lifecycle.applicationDidFinishLaunching();
    queue.runUntilIdle();
    EXPECT_EQ(host->calls, (std::vector<std::string> { "removeStaleHistoryIndexes" }));
}

TEST_F(LifecycleTest, WithoutAModelQuitIsImmediate)
{
    lifecycle.setModel({});
    EXPECT_EQ(lifecycle.applicationShouldTerminate(), Reply::Now);
    EXPECT_FALSE(lifecycle.applicationShouldTerminateAfterLastWindowClosed());
}

} // namespace
} // namespace quix::app::shell
