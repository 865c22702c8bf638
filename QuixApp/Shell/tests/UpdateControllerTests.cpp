#include "Shell/UpdateController.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace quix::app::shell {
namespace {

struct FakeUpdater final : Updater {
    std::vector<std::string>* log;
    bool failStart { false };
    std::function<void(bool)> canCheck;

    explicit FakeUpdater(std::vector<std::string>* log)
        : log(log)
    {
    }
    void start() override
    {
        log->push_back("start");
        if (failStart)
            throw std::runtime_error("The feed address is not valid.");
    }
    void setAutomaticallyChecksForUpdates(bool automatic) override
    {
        log->push_back(automatic ? "automatic" : "manual");
    }
    void checkForUpdates() override { log->push_back("check"); }
    Cancellable observeCanCheckForUpdates(std::function<void(bool)> changed) override
    {
        canCheck = std::move(changed);
        canCheck(true);
        return Cancellable([this] { canCheck = nullptr; });
    }
};

struct UpdateTest : ::testing::Test {
    UpdateTest()
    {
        ::unsetenv("QUIX_APP_TESTING");
        controller = std::make_unique<UpdateController>(std::nullopt, questions, [this](UpdateController&) {
            auto made = std::make_unique<FakeUpdater>(&log);
            updater = made.get();
            return made;
        });
        controller->hooks.hasActiveWork = [this] { return activeWork; };
        controller->hooks.acquireBarrier = [this] {
            log.push_back("acquire");
            return barrierFree;
        };
        controller->hooks.releaseBarrier = [this] { log.push_back("release"); };
        controller->hooks.reportFailure = [this](const std::string& message) { failures.push_back(message); };
        controller->hooks.runningChats = [this] { return chats; };
        controller->hooks.runningToolCalls = [this] { return toolCalls; };
        controller->hooks.pauseActiveWork = [this] { return pauseChats(); };
        controller->hooks.prepareForInstall = [this]() -> asio::awaitable<void> {
            log.push_back("quiesce");
            co_return;
        };
        questions.answerAlert = [this](const Alert& alert) -> std::optional<int> {
            asked.push_back(alert.messageText);
            askedDetail = alert.informativeText;
            return answer;
        };
    }

    // One install handshake; answers the continuation's value. `meanwhile`
    // runs after the postponement was accepted, before it proceeds.
    std::optional<bool> install(const std::function<void()>& meanwhile = {})
    {
        std::optional<bool> proceed;
        EXPECT_TRUE(controller->postponeRelaunch([&](bool go) { proceed = go; }));
        if (meanwhile)
            meanwhile();
        queue.runUntilIdle();
        return proceed;
    }

    asio::awaitable<void> pauseChats()
    {
        log.push_back("pause");
        if (pauseFails)
            throw std::runtime_error("A message is still being sent. Try the update again in a moment.");
        activeWork = false;
        co_return;
    }

    VirtualClock clock;
    MainQueue queue { clock };
    QuestionPresenter questions;
    std::vector<std::string> log;
    std::vector<std::string> failures;
    std::vector<std::string> asked;
    std::string askedDetail;
    int answer { Alert::firstButtonReturn };
    bool activeWork { false };
    bool barrierFree { true };
    bool pauseFails { false };
    int chats { 0 };
    int toolCalls { 0 };
    FakeUpdater* updater { nullptr };
    std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdateTest, ConfigureStartsOnceAndFollowsTheAutomaticSetting)
{
    EXPECT_TRUE(controller->canCheckForUpdates());
    controller->configure(true, false);
    controller->configure(true, true);
    controller->configure(false, true);
    EXPECT_EQ(log, (std::vector<std::string> { "manual", "automatic", "start", "manual" }));
    controller->checkNow();
    EXPECT_EQ(log.back(), "check");
}

TEST_F(UpdateTest, AFailedStartIsReportedAndRetried)
{
    updater->failStart = true;
    controller->configure(true, true);
    EXPECT_EQ(failures, (std::vector<std::string> { "The updater could not start. The feed address is not valid." }));
    updater->failStart = false;
    controller->configure(true, true);
    EXPECT_EQ(std::count(log.begin(), log.end(), "start"), 2);
}

TEST(UpdateControllerSetup, NoUpdaterForABadReleaseOrATestRun)
{
    VirtualClock clock;
    MainQueue queue(clock);
    QuestionPresenter questions;
    int made = 0;
    auto make = [&](UpdateController&) -> std::unique_ptr<Updater> {
        ++made;
        return nullptr;
    };
    UpdateController bad(std::string("The update key does not match this release."), questions, make);
    EXPECT_FALSE(bad.hasUpdater());
    EXPECT_FALSE(bad.canCheckForUpdates());
    ::setenv("QUIX_APP_TESTING", "1", 1);
    UpdateController testRun(std::nullopt, questions, make);
    ::unsetenv("QUIX_APP_TESTING");
    EXPECT_EQ(made, 0);
}

TEST_F(UpdateTest, NothingRunningInstallsWithoutAsking)
{
    EXPECT_TRUE(controller->shouldRelaunch());
    EXPECT_EQ(install(), true);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(log, (std::vector<std::string> { "acquire", "quiesce" }));
}

TEST_F(UpdateTest, PauseConfirmationTexts)
{
    struct Case {
        int chats;
        int toolCalls;
        const char* message;
        const char* detailStart;
    };
    const Case cases[] = {
        { 1, 0, "Pause the running chat and install?", "They pause as they do when you quit" },
        { 3, 5, "Pause 3 running chats and install?", "They pause as they do when you quit" },
        { 0, 1, "A tool call is still running", "Installing stops active Inspector tool calls." },
        { 0, 2, "Tool calls are still running", "Installing stops active Inspector tool calls." },
        { 0, 0, "Work is still running", "Installing stops the active background work" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        asked.clear();
        chats = c.chats;
        toolCalls = c.toolCalls;
        activeWork = true;
        EXPECT_TRUE(controller->shouldRelaunch());
        EXPECT_EQ(install(), true);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], c.message);
        EXPECT_EQ(askedDetail.rfind(c.detailStart, 0), 0u);
    }
}

TEST_F(UpdateTest, CancelInstallsNothingAndRefusesTheNextRelaunchOnce)
{
    activeWork = true;
    answer = Alert::firstButtonReturn + 1;
    EXPECT_TRUE(controller->shouldRelaunch());
    EXPECT_EQ(install(), false);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), "quiesce"), 0);
    EXPECT_EQ(log.back(), "release");
    EXPECT_FALSE(controller->isPausing());
    EXPECT_FALSE(controller->shouldRelaunch());
    EXPECT_TRUE(controller->shouldRelaunch());
}

TEST_F(UpdateTest, FailuresOnTheWayAbortWithTheirSentence)
{
    struct Case {
        const char* name;
        std::function<void(UpdateTest&)> arrange;
        const char* message;
        std::function<void(UpdateTest&)> meanwhile {};
    };
    const Case cases[] = {
        { "pausing fails", [](UpdateTest& t) { t.pauseFails = true; },
            "Chats could not be paused for the update, so it was not installed. A message is still being sent. Try "
            "the update again in a moment." },
        { "work starts again",
            [](UpdateTest& t) {
                t.controller->hooks.pauseActiveWork = []() -> asio::awaitable<void> { co_return; };
            },
            "Work started again before the update could install. Pause it and try again." },
        { "quiesce fails",
            [](UpdateTest& t) {
                t.controller->hooks.prepareForInstall = []() -> asio::awaitable<void> {
                    throw std::runtime_error("The update idle barrier was not acquired");
                    co_return;
                };
            },
            "The update idle barrier was not acquired" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        activeWork = true;
        pauseFails = false;
        controller->hooks.pauseActiveWork = [this] { return pauseChats(); };
        controller->hooks.prepareForInstall = []() -> asio::awaitable<void> { co_return; };
        c.arrange(*this);
        EXPECT_TRUE(controller->shouldRelaunch());
        EXPECT_EQ(install([&] {
            if (c.meanwhile)
                c.meanwhile(*this);
        }),
            false);
        EXPECT_EQ(failures, (std::vector<std::string> { c.message }));
        EXPECT_FALSE(controller->shouldRelaunch()); // the refused relaunch
        queue.runUntilIdle();
    }
}

TEST_F(UpdateTest, AQuestionAlreadyOnScreenRefusesTheSecondPause)
{
    // Two installs under way: the first asks, the second meets its question.
    activeWork = true;
    std::optional<bool> first;
    std::optional<bool> second;
    EXPECT_TRUE(controller->shouldRelaunch());
    controller->postponeRelaunch([&](bool go) { first = go; });
    activeWork = true;
    EXPECT_TRUE(controller->shouldRelaunch());
    controller->postponeRelaunch([&](bool go) { second = go; });
    queue.runUntilIdle();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, false);
    EXPECT_EQ(failures, (std::vector<std::string> { "Answer the question already on screen first." }));
}

TEST_F(UpdateTest, AbortsAndFailedCyclesGiveTheBarrierBack)
{
    controller->updaterDidAbort();
    controller->updateCycleDidFinish(false);
    controller->updateCycleDidFinish(true);
    EXPECT_EQ(log, (std::vector<std::string> { "release", "release" }));
}

} // namespace
} // namespace quix::app::shell

#include "Shell/tests/FakeShellHost.h"

namespace quix::app::shell {
namespace {

TEST_F(UpdateTest, HooksFollowTheWorkspaceAndAnswerNothingWhenItIsGone)
{
    auto model = std::make_shared<test::FakeShellHost>();
    bindUpdateHooks(*controller, model);
    model->busyChats = 2;
    model->invocations = { { "bash", 2 }, { "grep", 1 } };
    model->activeWork = true;
    EXPECT_EQ(controller->hooks.runningChats(), 2);
    EXPECT_EQ(controller->hooks.runningToolCalls(), 3);
    EXPECT_TRUE(controller->hooks.hasActiveWork());
    EXPECT_FALSE(controller->hooks.acquireBarrier());
    controller->hooks.reportFailure("The update failed.");
    EXPECT_EQ(model->error(), "The update failed.");

    model.reset();
    EXPECT_EQ(controller->hooks.runningChats(), 0);
    EXPECT_EQ(controller->hooks.runningToolCalls(), 0);
    EXPECT_FALSE(controller->hooks.hasActiveWork());
    EXPECT_FALSE(controller->hooks.acquireBarrier());
}

} // namespace
} // namespace quix::app::shell
