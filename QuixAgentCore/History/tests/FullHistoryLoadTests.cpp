// The full history load and the history fill of a chat opened from its
// checkpoint, on real journal files: the load installs the whole chat,
// retries when the journal moves under it, holds its install back while a
// turn runs, and ends when the chat is unloaded or closed; the fill rebuilds
// the history in the background under the same rules, and the load takes
// over its work.

#include "Session/AgentSession.h"

#include "History/Loads/HistoryHandoff.h"
#include "History/Loads/HistoryLoadWork.h"
#include "Journal/JournalCheckpoint.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

// Runs the loop and the history workers until neither has work left. A job
// that ended hands its outcome to the loop before the pool counts it as
// done, so the loop runs once more after every look at the pool: idle means
// no job outstanding and nothing left for the loop.
void settle(SessionHarness& h)
{
    for (;;) {
        h.runUntilIdle();
        const bool waited = historyWorkers().settle();
        h.context.restart();
        if (!waited && h.context.poll() == 0)
            return;
    }
}

// Keeps every history worker busy until opened, so that the jobs of a load
// wait in the pool's queue and the load is surely in flight meanwhile.
class WorkerGate {
public:
    explicit WorkerGate(SessionHarness& h)
    {
        for (std::size_t index = 0; index < historyWorkers().workerCount(); ++index)
            (void)spawnTask(h.context.get_executor(), occupy(state_), "test worker gate");
        h.runUntilIdle();
        std::unique_lock lock(state_->lock);
        state_->changed.wait(lock, [this] { return state_->occupied == historyWorkers().workerCount(); });
    }
    ~WorkerGate() { open(); }

    void open()
    {
        {
            std::lock_guard lock(state_->lock);
            state_->opened = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::size_t occupied { 0 };
        bool opened { false };
    };

    static asio::awaitable<void> occupy(std::shared_ptr<State> state)
    {
        auto hold = [state] {
            std::unique_lock lock(state->lock);
            state->occupied += 1;
            state->changed.notify_all();
            state->changed.wait(lock, [&state] { return state->opened; });
        };
        co_await historyWorkers().run(std::move(hold));
    }

    std::shared_ptr<State> state_ { std::make_shared<State>() };
};

std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> ids;
    for (const ChatMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

// How one reader's ensureFullHistory ended.
struct Reading {
    bool finished { false };
    std::string outcome;
};

asio::awaitable<void> readFullHistory(std::shared_ptr<AgentSession> session, std::shared_ptr<Reading> reading)
{
    try {
        co_await session->ensureFullHistory();
        reading->outcome = "success";
    } catch (const Cancelled&) {
        reading->outcome = "cancelled";
    } catch (const AgentError& error) {
        reading->outcome = error.code + ": " + error.message;
    }
    reading->finished = true;
}

std::size_t countEvents(const AgentSession& s, const std::string& type)
{
    std::size_t count = 0;
    for (const JSON& event : s.events()) {
        if (JSON::member(event, "type") == JSON(type)) {
            EXPECT_EQ(JSON::member(event, "payload"), JSON(JSON::Object {}));
            count += 1;
        }
    }
    return count;
}

// A chat of a tool call and ten messages whose journal ends in a context
// record naming the last two, so that its checkpoint restores only those: the
// first opening reads it whole and writes the checkpoint, every later one
// resumes from it and holds the last rows only.
class FullHistoryLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto writer = h.open(h.parameters());
        h.on(writer, [](AgentSession& s) {
            s.appendMessage(test::assistantCalling("a-call", { "call-1" }));
            s.appendMessage(test::toolResult("r-call", "call-1"));
            for (int index = 0; index < 10; ++index) {
                const bool user = index % 2 == 0;
                s.appendMessage(test::message((user ? "u-" : "a-") + std::to_string(index), user ? "user" : "assistant",
                    "words of message " + std::to_string(index)));
            }
        });
        h.await(writer->close());
        file = test::journalFile(h);
        JournalAppender(file).append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.native.context.v1") },
            { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-8"), JSON("a-9") }) } }) },
        }));

        auto full = reopen(h, file);
        fullVisible = h.on(full, [](AgentSession& s) { return idsOf(s.visible()); });
        fullHistory = h.on(full, [](AgentSession& s) { return idsOf(s.history()); });
        h.await(full->close());
        ASSERT_TRUE(std::filesystem::exists(JournalCheckpoint::sidecarPath(file)));
    }

    // A session resumed from the checkpoint, holding only its last rows.
    std::shared_ptr<AgentSession> openPartial()
    {
        auto session = reopen(h, file);
        h.on(session, [](AgentSession& s) {
            EXPECT_TRUE(s.partialHistory());
            EXPECT_GT(s.olderRows(), 0);
        });
        return session;
    }

    std::shared_ptr<Reading> startReader(const std::shared_ptr<AgentSession>& session, TaskHandle* task = nullptr)
    {
        auto reading = std::make_shared<Reading>();
        TaskHandle started = spawnTask(h.context.get_executor(), readFullHistory(session, reading), "test reader");
        if (task)
            *task = started;
        return reading;
    }

    SessionHarness h;
    std::filesystem::path file;
    std::vector<std::string> fullVisible;
    std::vector<std::string> fullHistory;
};

TEST_F(FullHistoryLoad, AChatOpenedFromItsCheckpointGetsItsWholeHistory)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) { EXPECT_FALSE(s.toolHistory().hasResult("call-1")); });
    auto reading = startReader(session);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_TRUE(s.toolHistory().hasResult("call-1"));
        EXPECT_EQ(s.olderRows(), 0);
        EXPECT_FALSE(s.checkpointLineage());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(idsOf(s.history()), fullHistory);
        EXPECT_EQ(s.spansScannedTo(), s.journal()->bytes());
        EXPECT_TRUE(s.rowSpans().contains("u-0"));
        ASSERT_TRUE(s.durable());
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
        EXPECT_FALSE(s.historyLoads().fullHistoryLoad);
    });
}

TEST_F(FullHistoryLoad, AChatHoldingItsWholeHistoryLoadsNothing)
{
    JournalCheckpoint::remove(file);
    auto whole = reopen(h, file);
    h.on(whole, [](AgentSession& s) { EXPECT_FALSE(s.partialHistory()); });
    auto reading = startReader(whole);
    h.runUntilIdle();
    EXPECT_EQ(reading->outcome, "success");
    h.on(whole, [](AgentSession& s) {
        EXPECT_FALSE(s.historyLoads().fullHistoryLoad);
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
    });
}

TEST_F(FullHistoryLoad, TwoReadersShareOneLoad)
{
    auto session = openPartial();
    int builds = 0;
    h.on(session, [&builds](AgentSession& s) { s.setHistoryBuildStartedHook([&builds] { builds += 1; }); });
    auto first = startReader(session);
    auto second = startReader(session);
    settle(h);
    EXPECT_EQ(first->outcome, "success");
    EXPECT_EQ(second->outcome, "success");
    EXPECT_EQ(builds, 1);
    h.on(session, [](AgentSession& s) { EXPECT_EQ(countEvents(s, "history.loaded"), 1u); });
}

TEST_F(FullHistoryLoad, ARecordAppendedWhileTheBuildRunsIsReadByTheNextAttempt)
{
    auto session = openPartial();
    int builds = 0;
    AgentSession* raw = session.get();
    h.on(session, [&builds, raw](AgentSession& s) {
        s.setHistoryBuildStartedHook([&builds, raw] {
            builds += 1;
            // On the strand, after the attempt fixed the size it reads to.
            if (builds == 1)
                raw->appendMessage(test::message("u-10", "user", "written while the history loaded"));
        });
    });
    auto reading = startReader(session);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    EXPECT_EQ(builds, 2);
    h.on(session, [this](AgentSession& s) {
        std::vector<std::string> expected = fullVisible;
        expected.push_back("u-10");
        EXPECT_EQ(idsOf(s.visible()), expected);
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

TEST_F(FullHistoryLoad, EightStaleAttemptsGiveUpAndSevenDoNot)
{
    struct Case {
        const char* name;
        int staleAttempts;
        const char* outcome;
    };
    const Case cases[] = {
        { "seven stale, then a valid one", 7, "success" },
        { "eight stale", 8, "history_changed: The conversation kept changing while its history loaded. Try again." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = openPartial();
        int builds = 0;
        const int stale = c.staleAttempts;
        h.on(session, [&builds, stale](AgentSession& s) {
            AgentSession* raw = &s;
            s.setHistoryBuildStartedHook([&builds, stale, raw] {
                builds += 1;
                // A new row shown moves the display generation under the build.
                if (builds <= stale)
                    raw->invalidateDisplay(std::nullopt, false);
            });
        });
        auto reading = startReader(session);
        settle(h);
        EXPECT_EQ(reading->outcome, c.outcome);
        EXPECT_EQ(builds, std::min(stale + 1, 8));
        h.on(session, [&c](AgentSession& s) {
            EXPECT_EQ(s.partialHistory(), c.staleAttempts == 8);
            EXPECT_FALSE(s.historyLoads().fullHistoryLoad);
        });
        h.await(session->close());
    }
}

TEST_F(FullHistoryLoad, ARunningTurnHoldsTheInstallBackUntilItEnds)
{
    auto session = openPartial();
    SessionHarness::ScriptedRun run = h.startScriptedRun(session);
    auto reading = startReader(session);
    settle(h);
    EXPECT_FALSE(reading->finished);
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory());
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
    });

    h.finish(run);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

TEST_F(FullHistoryLoad, UnloadingCancelsTheLoadAndItsReaderIsToldTheChatClosed)
{
    auto session = openPartial();
    std::shared_ptr<SharedHistoryLoad> load;
    WorkerGate gate(h);
    auto reading = startReader(session);
    h.runUntilIdle();
    h.on(session, [&load](AgentSession& s) { load = s.historyLoads().fullHistoryLoad; });
    ASSERT_TRUE(load);
    EXPECT_TRUE(h.await(session->releaseRuntime()));
    EXPECT_TRUE(load->isRetired());
    gate.open();
    settle(h);
    EXPECT_EQ(reading->outcome, "session_closed: The conversation is closed");
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory());
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
    });
}

TEST_F(FullHistoryLoad, ClosingCancelsTheLoad)
{
    auto session = openPartial();
    std::shared_ptr<SharedHistoryLoad> load;
    WorkerGate gate(h);
    auto reading = startReader(session);
    h.runUntilIdle();
    h.on(session, [&load](AgentSession& s) { load = s.historyLoads().fullHistoryLoad; });
    ASSERT_TRUE(load);
    h.await(session->close());
    EXPECT_TRUE(load->isRetired());
    gate.open();
    settle(h);
    EXPECT_EQ(reading->outcome, "session_closed: The conversation is closed");
}

TEST_F(FullHistoryLoad, ACancelledOnlyReaderAbandonsTheLoad)
{
    auto session = openPartial();
    TaskHandle task;
    WorkerGate gate(h);
    auto reading = startReader(session, &task);
    h.runUntilIdle();
    task.cancel();
    gate.open();
    settle(h);
    EXPECT_EQ(reading->outcome, "cancelled");
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory());
        EXPECT_FALSE(s.historyLoads().fullHistoryLoad);
    });
    // The next reader starts a load of its own.
    auto next = startReader(session);
    settle(h);
    EXPECT_EQ(next->outcome, "success");
}

TEST_F(FullHistoryLoad, AClosedChatRefusesAtOnce)
{
    auto session = openPartial();
    h.await(session->close());
    auto reading = startReader(session);
    h.runUntilIdle();
    EXPECT_EQ(reading->outcome, "session_closed: The conversation is closed");
}

TEST_F(FullHistoryLoad, TheLoadOnTheStrandInstallsTheSameHistory)
{
    auto session = openPartial();
    h.on(session, [this](AgentSession& s) {
        s.loadFullHistory();
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(idsOf(s.history()), fullHistory);
        ASSERT_TRUE(s.durable());
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        // Loaded once, it reads nothing again.
        const std::shared_ptr<JournalReplayConsumer> durable = s.durable();
        s.loadFullHistory();
        EXPECT_EQ(s.durable(), durable);
    });
}

TEST_F(FullHistoryLoad, AMessageChangedInMemoryKeepsItsLiveForm)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        std::vector<ChatMessage> history = s.history();
        ASSERT_FALSE(history.empty());
        history.back().content = { textContentPart("changed in memory") };
        s.setHistory(std::move(history));
    });
    auto reading = startReader(session);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.history().back().id, "a-9");
        EXPECT_EQ(JSON::member(s.history().back().content.at(0), "text"), JSON("changed in memory"));
    });
}

// --- The history fill ------------------------------------------------------------

class HistoryFillRuns : public FullHistoryLoad {
};

TEST_F(HistoryFillRuns, AFillInstallsTheWholeHistoryOnce)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        s.beginHistoryFill();
        ASSERT_TRUE(s.historyFill());
        EXPECT_EQ(s.historyFill()->token, 1);
    });
    settle(h);
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_FALSE(s.historyFill());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(idsOf(s.history()), fullHistory);
        ASSERT_TRUE(s.durable());
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
        EXPECT_EQ(s.historyFillTokens(), 1);
    });
}

TEST_F(HistoryFillRuns, AFillStartsOnlyOnAnOpenPartialChatWithoutOne)
{
    auto whole = h.openWithHistory({}, "s-2");
    h.on(whole, [](AgentSession& s) {
        s.beginHistoryFill();
        EXPECT_FALSE(s.historyFill());
        EXPECT_EQ(s.historyFillTokens(), 0);
    });

    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        s.beginHistoryFill();
        // A second one while the first runs.
        s.beginHistoryFill();
        EXPECT_EQ(s.historyFillTokens(), 1);
    });
    settle(h);
    h.on(session, [](AgentSession& s) {
        // No longer partial.
        s.beginHistoryFill();
        EXPECT_EQ(s.historyFillTokens(), 1);
    });

    h.await(session->close());
    auto closed = openPartial();
    h.await(closed->close());
    h.on(closed, [](AgentSession& s) {
        s.beginHistoryFill();
        EXPECT_EQ(s.historyFillTokens(), 0);
    });
}

TEST_F(HistoryFillRuns, RecordsAppendedWhileTheReplayRunsAreReadByThePreparation)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        s.beginHistoryFill();
        s.appendMessage(test::message("u-10", "user", "written while the fill replayed"));
    });
    settle(h);
    h.on(session, [this](AgentSession& s) {
        std::vector<std::string> expected = fullVisible;
        expected.push_back("u-10");
        EXPECT_EQ(idsOf(s.visible()), expected);
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(s.durable()->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

TEST_F(HistoryFillRuns, ARunningTurnHoldsThePreparationBackUntilItEnds)
{
    auto session = openPartial();
    SessionHarness::ScriptedRun run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) { s.beginHistoryFill(); });
    settle(h);
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.partialHistory());
        ASSERT_TRUE(s.historyFill());
        EXPECT_TRUE(s.historyFill()->replay);
        EXPECT_FALSE(s.historyFill()->preparation);
    });
    h.finish(run);
    settle(h);
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

TEST_F(HistoryFillRuns, AReplayThatDoesNotEndInTheHeldRowsEndsTheFill)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        std::vector<ChatMessage> visible = s.visible();
        visible.back().id = "not-in-the-journal";
        s.setVisible(std::move(visible));
        s.beginHistoryFill();
    });
    settle(h);
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.historyFill());
        EXPECT_TRUE(s.partialHistory());
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
        // A fill that ended does not come back by itself; the next one is
        // numbered anew.
        s.beginHistoryFill();
        ASSERT_TRUE(s.historyFill());
        EXPECT_EQ(s.historyFill()->token, 2);
    });
    settle(h);
}

TEST_F(HistoryFillRuns, ClosingDropsTheFill)
{
    auto session = openPartial();
    WorkerGate gate(h);
    h.on(session, [](AgentSession& s) { s.beginHistoryFill(); });
    h.await(session->close());
    gate.open();
    settle(h);
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.historyFill());
        EXPECT_TRUE(s.partialHistory());
        EXPECT_EQ(countEvents(s, "history.loaded"), 0u);
    });
}

TEST_F(HistoryFillRuns, TheFullLoadTakesOverTheFillsReplay)
{
    auto session = openPartial();
    int builds = 0;
    h.on(session, [&builds](AgentSession& s) {
        s.setHistoryBuildStartedHook([&builds] { builds += 1; });
        s.beginHistoryFill();
    });
    auto reading = startReader(session);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    // The load built once from the fill's replay, or, when the fill was
    // quicker, took its preparation without a build of its own.
    EXPECT_LE(builds, 1);
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_FALSE(s.historyFill());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

TEST_F(HistoryFillRuns, TheFullLoadTakesOverTheFillsPreparation)
{
    auto session = openPartial();
    SessionHarness::ScriptedRun run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) { s.beginHistoryFill(); });
    settle(h);
    // The run's end starts the preparation; the reader arrives while it runs.
    *run.outcome = {};
    run.release->notifyAll();
    h.runUntilIdle();
    auto reading = startReader(session);
    settle(h);
    EXPECT_EQ(reading->outcome, "success");
    h.on(session, [this](AgentSession& s) {
        EXPECT_FALSE(s.partialHistory());
        EXPECT_FALSE(s.historyFill());
        EXPECT_EQ(idsOf(s.visible()), fullVisible);
        EXPECT_EQ(countEvents(s, "history.loaded"), 1u);
    });
}

// --- The durable replay ------------------------------------------------------------

TEST_F(FullHistoryLoad, AdvancingBringsTheDurableReplayToTheJournalsEnd)
{
    auto session = openPartial();
    h.on(session, [](AgentSession& s) {
        s.appendMessage(test::message("u-10", "user", "after the opening"));
        const std::shared_ptr<const JournalReplayConsumer> advanced = s.advanceDurableReplay();
        ASSERT_TRUE(advanced);
        EXPECT_EQ(advanced, s.durable());
        EXPECT_EQ(advanced->r.coveredBytes, s.journal()->bytes());
        EXPECT_EQ(advanced->r.history.back().id, "u-10");
    });
    auto unjournaled = h.openWithHistory({}, "s-2");
    h.on(unjournaled, [](AgentSession& s) {
        EXPECT_FALSE(s.advanceDurableReplay());
        EXPECT_FALSE(s.currentReplay());
    });
}

TEST_F(FullHistoryLoad, TheCurrentReplayResumesFromTheSideFileOnlyPastEightMiBAndWithoutANewContext)
{
    struct Case {
        const char* name;
        int megabytes;
        bool newContext;
        bool resumed;
    };
    const Case cases[] = {
        { "a small tail is advanced", 1, false, false },
        { "a long tail resumes from the side file", 9, false, true },
        { "a context record after the checkpoint is advanced over", 9, true, false },
    };
    const std::filesystem::path original = file.string() + ".original";
    std::filesystem::copy_file(file, original);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The chat as the fixture wrote it, opened whole: its durable replay
        // is a full one, and the opening writes the side file again.
        std::filesystem::copy_file(original, file, std::filesystem::copy_options::overwrite_existing);
        JournalCheckpoint::remove(file);
        auto session = reopen(h, file);
        ASSERT_TRUE(std::filesystem::exists(JournalCheckpoint::sidecarPath(file)));
        h.on(session, [&c](AgentSession& s) {
            ASSERT_FALSE(s.durable()->r.resumed);
            for (int index = 0; index < c.megabytes; ++index)
                s.appendMessage(test::message("big-" + std::to_string(index), "user", std::string(1'048'576, 'x')));
            if (c.newContext) {
                (void)s.journal()->append(JSON::makeObject({
                                              { "type", JSON("custom") },
                                              { "customType", JSON("quix-app.native.context.v1") },
                                              { "data", JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-8") }) } }) },
                                          }),
                    "context-2", SessionJournal::Sync::Yes);
            }
            const std::shared_ptr<const JournalReplayConsumer> replay = s.currentReplay();
            ASSERT_TRUE(replay);
            EXPECT_EQ(replay, s.durable());
            EXPECT_EQ(replay->r.resumed, c.resumed);
            EXPECT_EQ(replay->r.coveredBytes, s.journal()->bytes());
            const std::string last = "big-" + std::to_string(c.megabytes - 1);
            EXPECT_EQ(replay->r.history.back().id, last);
        });
        h.await(session->close());
    }
}

} // namespace
} // namespace quix
