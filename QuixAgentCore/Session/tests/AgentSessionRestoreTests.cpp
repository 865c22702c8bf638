#include "Session/AgentSession.h"

#include "JournalFixture.h"
#include "Journal/PartialReplyLog.h"
#include "QuixTestSupport/Matchers.h"
#include "SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;
using test::ThrowsAgentError;

constexpr std::string_view interruptedNotice
    = "The previous run was interrupted. No model or tool request was replayed. Inspect tool effects before continuing.";
constexpr std::string_view replyNotice
    = "The reply that was arriving could not be added back to the chat; it is kept beside the chat's file.";

// Opens the chat of `file` again.
std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

// Leaves a reply that was streaming after the journal's current last line.
void leaveUnfinishedReply(JournalAppender& appender, const std::filesystem::path& file, std::optional<std::string> turn)
{
    const auto& last = appender.journal().lastAppend();
    ASSERT_TRUE(last);
    PartialReplyLog::Header header;
    header.reply = "reply-1";
    header.after = PartialReplyLog::Anchor { last->offset, last->length, *appender.journal().tail() };
    header.turn = std::move(turn);
    PartialReplyLog log;
    log.add(PartialReplyLog::Text { "partial answer" });
    log.flush(file, header);
}

std::vector<std::filesystem::path> keptAside(const std::filesystem::path& file)
{
    std::vector<std::filesystem::path> found;
    const std::string prefix = PartialReplyLog::path(file).filename().string() + "-unrestored-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    }
    return found;
}

TEST(AgentSessionRestore, TheStateRecordDecidesTheQueueAndTheRunStatus)
{
    struct Case {
        const char* name;
        JSON data;
        SessionState state;
        RunStatus runStatus;
        bool queuePaused;
        std::optional<std::string> errorCode;
        std::optional<std::string> errorMessage;
    };
    const Case cases[] = {
        { "quiet", test::stateData(), SessionState::idle, RunStatus::idle, false, std::nullopt, std::nullopt },
        { "held queue", test::stateData({ { "queuePaused", JSON(true) } }), SessionState::paused, RunStatus::idle, true,
            std::nullopt, std::nullopt },
        { "a queued follow-up holds the queue whatever the record says",
            test::stateData({ { "queue", JSON(JSON::Array { test::submission("t-1") }) } }), SessionState::paused,
            RunStatus::idle, true, std::nullopt, std::nullopt },
        { "a run was live", test::stateData({ { "active", JSON(true) }, { "runStatus", JSON("waitingTool") }, { "errorCode", JSON("x") } }),
            SessionState::paused, RunStatus::idle, true, std::nullopt, std::string(interruptedNotice) },
        { "the last run failed", test::stateData({ { "runStatus", JSON("failed") }, { "errorCode", JSON("provider_error") } }),
            SessionState::error, RunStatus::failed, false, "provider_error", "Run failed." },
        { "the last run failed with a message",
            test::stateData({ { "runStatus", JSON("failed") }, { "errorMessage", JSON("The gateway refused.") } }),
            SessionState::error, RunStatus::failed, false, std::nullopt, "The gateway refused." },
        { "the cost pause comes before the interruption",
            test::stateData({ { "active", JSON(true) }, { "costPaused", JSON(true) }, { "costPendingCalls", JSON::makeArray({ JSON("c-1") }) } }),
            SessionState::paused, RunStatus::cancelled, true, "cost_limit",
            "Paused at the shared cost limit. Raise the main chat\u2019s limit above the spend, then choose Resume." },
        { "a cost pause keeps its recorded message",
            test::stateData({ { "costPaused", JSON(true) }, { "errorMessage", JSON("Limit reached.") },
                { "costPendingCalls", JSON::makeArray({ JSON("c-1") }) } }),
            SessionState::paused, RunStatus::cancelled, true, "cost_limit", "Limit reached." },
        { "a cost pause with nothing left to resume is released",
            test::stateData({ { "costPaused", JSON(true) }, { "errorCode", JSON("cost_limit") }, { "errorMessage", JSON("Limit reached.") } }),
            SessionState::idle, RunStatus::idle, false, std::nullopt, std::nullopt },
        { "calls held by the cost pause hold the queue", test::stateData({ { "costPendingCalls", JSON::makeArray({ JSON("c-9") }) } }),
            SessionState::paused, RunStatus::idle, true, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const std::filesystem::path file = test::createChat(h);
        JournalAppender(file).state(c.data);
        auto session = reopen(h, file);
        h.on(session, [&c](AgentSession& s) {
            EXPECT_EQ(s.state(), c.state);
            EXPECT_EQ(s.runStatus(), c.runStatus);
            EXPECT_EQ(s.queuePaused(), c.queuePaused);
            EXPECT_EQ(s.errorCode(), c.errorCode);
            EXPECT_EQ(s.errorMessage(), c.errorMessage);
            EXPECT_FALSE(s.hasRunTask());
        });
    }
}

TEST(AgentSessionRestore, ADeliveringSubmissionWaitsAgainAtTheHeadOfItsLane)
{
    struct Case {
        const char* name;
        std::string lane;
        bool delivered;
        std::vector<std::string> queue;
        std::vector<std::string> steering;
    };
    const Case cases[] = {
        { "steering", "steering", false, { "q-1" }, { "d-1", "s-1" } },
        { "follow-up", "follow-up", false, { "d-1", "q-1" }, { "s-1" } },
        { "any other word", "elsewhere", false, { "d-1", "q-1" }, { "s-1" } },
        { "already delivered", "steering", true, { "q-1" }, { "s-1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const std::filesystem::path file = test::createChat(h);
        {
            JournalAppender appender(file);
            if (c.delivered)
                appender.message(test::message("d-1", "user", "delivered"));
            appender.state(test::stateData({
                { "queue", JSON(JSON::Array { test::submission("q-1") }) },
                { "steering", JSON(JSON::Array { test::submission("s-1") }) },
                { "delivering", JSON::makeObject({ { "lane", JSON(c.lane) }, { "submission", test::submission("d-1") } }) },
            }));
        }
        auto session = reopen(h, file);
        h.on(session, [&c](AgentSession& s) {
            std::vector<std::string> queue, steering;
            for (const Submission& submission : s.queue())
                queue.push_back(submission.turnID);
            for (const Submission& submission : s.steering())
                steering.push_back(submission.turnID);
            EXPECT_EQ(queue, c.queue);
            EXPECT_EQ(steering, c.steering);
            EXPECT_EQ(s.state(), SessionState::paused);
        });
    }
}

TEST(AgentSessionRestore, ReceiptsModesEditsAndTimingComeBack)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    const JSON receipt = JSON::makeObject({ { "commandId", JSON("c-1") }, { "turnId", JSON("t-1") }, { "status", JSON("queued") },
        { "state", JSON("idle") } });
    const JSON hold = JSON::makeObject({ { "editID", JSON("e-1") }, { "turnID", JSON("t-1") }, { "lane", JSON("follow-up") },
        { "sequence", JSON(4) } });
    const JSON outcome = JSON::makeObject({ { "editID", JSON("e-0") }, { "turnID", JSON("t-0") }, { "outcome", JSON("cancelled") },
        { "sequence", JSON(3) }, { "revision", JSON(6) } });
    JournalAppender(file).state(test::stateData({
        { "queue", JSON(JSON::Array { test::submission("t-1") }) },
        { "commands", JSON(JSON::Array { receipt }) },
        { "steeringMode", JSON("all") },
        { "queueEdit", hold },
        { "queueEditOutcomes", JSON(JSON::Array { outcome }) },
        { "queueEditSequence", JSON(4) },
        { "queueEditRevision", JSON(7) },
        { "queueEditForgottenRevision", JSON(2) },
        { "timing", JSON::makeObject({ { "modelMs", JSON(1200.5) }, { "toolMs", JSON("soon") } }) },
    }));
    auto session = reopen(h, file);
    h.on(session, [&](AgentSession& s) {
        EXPECT_EQ(s.commands(), (JSON::Array { receipt }));
        EXPECT_EQ(s.journaledCommands().journaledCommands, (JSON::Array { receipt }));
        EXPECT_EQ(s.steeringMode(), "all");
        EXPECT_EQ(s.followUpMode(), "one-at-a-time");
        ASSERT_TRUE(s.queueEdit());
        EXPECT_EQ(s.queueEdit()->editID, "e-1");
        EXPECT_EQ(s.queueEdits().outcomes.size(), 1u);
        EXPECT_EQ(s.queueEdits().sequence, 4);
        EXPECT_EQ(s.queueEdits().revision, 7);
        EXPECT_EQ(s.queueEdits().forgottenRevision, 2);
        EXPECT_EQ(s.cumulativeModelMs(), 1200.5);
        EXPECT_FALSE(s.cumulativeToolMs());
        EXPECT_FALSE(s.isPausedIdle());
    });
}

TEST(AgentSessionRestore, AnEditOfAMessageNoLongerQueuedIsDropped)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("t-1", "user", "delivered"));
        appender.state(test::stateData({
            { "queue", JSON(JSON::Array { test::submission("t-1") }) },
            { "queueEdit", JSON::makeObject({ { "editID", JSON("e-1") }, { "turnID", JSON("t-1") }, { "lane", JSON("follow-up") },
                               { "sequence", JSON(1) } }) },
            { "queueEditSequence", JSON(1) },
            { "queueEditRevision", JSON(1) },
        }));
    }
    auto session = reopen(h, file);
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.queue().empty());
        EXPECT_FALSE(s.queueEdit());
        EXPECT_EQ(s.queueEdits().revision, 1);
        // The record still held the queue.
        EXPECT_EQ(s.state(), SessionState::paused);
    });
}

TEST(AgentSessionRestore, AStateMemberThatDoesNotDecodeFailsTheOpening)
{
    struct Case {
        const char* name;
        JSON data;
    };
    JSON broken = test::submission("t-1");
    JSON::setMember(broken, "skills", JSON("none"));
    const Case cases[] = {
        { "queue not an array", test::stateData({ { "queue", JSON("q") } }) },
        { "steering element", test::stateData({ { "steering", JSON(JSON::Array { broken }) } }) },
        { "delivering submission", test::stateData({ { "delivering", JSON::makeObject({ { "lane", JSON("steering") } }) } }) },
        { "queue edit", test::stateData({ { "queueEdit", JSON::makeObject({ { "editID", JSON("e") } }) } }) },
        { "queue edit outcomes", test::stateData({ { "queueEditOutcomes", JSON("x") } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const std::filesystem::path file = test::createChat(h);
        JournalAppender(file).state(c.data);
        EXPECT_THROW((void)reopen(h, file), AgentError);
        // The failed opening released the writer: the chat can be opened by
        // a writer again.
        EXPECT_NO_THROW(JournalAppender { file });
    }
}

TEST(AgentSessionRestore, AToolCallWithoutResultGetsOneUnknownOutcomeAndHoldsTheQueue)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("u-1", "user", "read both"));
        ChatMessage calling = test::assistantCalling("a-1", { "call-1", "call-2" });
        calling.requestAttemptIDs = std::vector<std::string> { "attempt-1" };
        appender.message(calling);
        appender.message(test::toolResult("r-1", "call-1"));
        appender.state(test::stateData());
    }
    auto session = reopen(h, file);
    std::string resultID;
    h.on(session, [&resultID](AgentSession& s) {
        ASSERT_EQ(s.history().size(), 4u);
        const ChatMessage& result = s.history().back();
        resultID = result.id;
        EXPECT_EQ(result.role, "toolResult");
        EXPECT_EQ(result.toolCallId, "call-2");
        EXPECT_EQ(result.toolName, "read");
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.text(),
            "Interrupted before durable tool result. Outcome unknown; inspect effects. The application did not rerun this tool.");
        EXPECT_EQ(JSON::encodedText(*result.toolStats), R"({"durationMs":null,"outcome":"unknown"})");
        EXPECT_EQ(s.context().back().id, result.id);
        EXPECT_EQ(s.visible().back().id, result.id);
        EXPECT_TRUE(s.rowSpans().contains(result.id));
        EXPECT_EQ(s.pendingRequestLinks().at("attempt-1").back(), result.id);
        EXPECT_EQ(s.boundary().size(), 4u);
        EXPECT_TRUE(s.queuePaused());
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_TRUE(s.toolHistory().hasResult("call-2"));
    });
    h.await(session->close());

    // The result is in the journal: the next opening synthesizes nothing.
    const auto size = test::fileSize(file);
    session = reopen(h, file);
    h.on(session, [&resultID](AgentSession& s) {
        ASSERT_EQ(s.history().size(), 4u);
        EXPECT_EQ(s.history().back().id, resultID);
    });
    EXPECT_EQ(test::fileSize(file), size);
}

TEST(AgentSessionRestore, CallsHeldByTheCostPauseAreNotClosed)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::assistantCalling("a-1", { "call-1" }));
        appender.state(test::stateData({ { "costPendingCalls", JSON::makeArray({ JSON("call-1") }) } }));
    }
    auto session = reopen(h, file);
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.history().size(), 1u);
        EXPECT_EQ(s.costPendingCalls(), (std::vector<std::string> { "call-1" }));
        // The boundary stops before the call that waits.
        EXPECT_TRUE(s.boundary().empty());
        EXPECT_EQ(s.state(), SessionState::paused);
    });
}

TEST(AgentSessionRestore, ARunningTaskComesBackOnceAsInterruptedWithoutWritingAnything)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    TaskPresentationRecord running("root-1", "exec-1", 5000, 1'700'000'000'000.0);
    running.modelMs = 100;
    {
        JournalAppender appender(file);
        ChatMessage user = test::message("u-1", "user", "go");
        user.taskRootID = "root-1";
        user.taskExecutionID = "exec-1";
        appender.message(user);
        ChatMessage before = test::assistantCalling("a-1", { "call-1" });
        before.taskRootID = "root-1";
        before.taskExecutionID = "exec-1";
        before.modelMs = 40;
        appender.message(before);
        ChatMessage result = test::toolResult("r-1", "call-1");
        result.taskRootID = "root-1";
        result.taskExecutionID = "exec-1";
        result.toolStats = JSON::makeObject({ { "durationMs", JSON(250) } });
        appender.message(result);
        appender.state(test::stateData({ { "active", JSON(true) }, { "taskPresentation", running.jsonValue() } }));
        ChatMessage after = test::message("a-2", "assistant", "done");
        after.taskRootID = "root-1";
        after.taskExecutionID = "exec-1";
        after.modelMs = 60;
        appender.message(after);
    }
    const auto size = test::fileSize(file);
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        auto session = reopen(h, file);
        h.on(session, [](AgentSession& s) {
            ASSERT_EQ(s.recentTaskPresentations().size(), 1u);
            const TaskPresentationRecord& task = s.recentTaskPresentations()[0];
            EXPECT_EQ(task.outcome, "interrupted");
            EXPECT_EQ(task.phase, "terminal");
            EXPECT_EQ(task.endedAt, 5000);
            EXPECT_FALSE(task.endedAtUnixMs);
            EXPECT_EQ(task.lastSourceID, "a-2");
            EXPECT_EQ(task.replies, 2);
            EXPECT_EQ(task.issuedCalls, 1);
            EXPECT_EQ(task.preparingCalls, 0);
            // The recorded time, plus the reply journaled after the record.
            EXPECT_EQ(task.modelMs, 160);
            EXPECT_EQ(task.toolMs, 250);
            EXPECT_EQ(task.detail,
                "Previous runtime ended without a terminal receipt. Tool effects may be unknown; no work was replayed.");
            EXPECT_FALSE(s.activeTaskPresentation());
            EXPECT_EQ(s.errorMessage(), std::string(interruptedNotice));
        });
        h.await(session->close());
        EXPECT_EQ(test::fileSize(file), size);
    }
}

TEST(AgentSessionRestore, AnUnfinishedReplyOfAVisibleTurnComesBackAsAnInterruptedReply)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("u-1", "user", "question"));
        leaveUnfinishedReply(appender, file, "u-1");
    }
    auto session = reopen(h, file);
    h.on(session, [](AgentSession& s) {
        ASSERT_EQ(s.history().size(), 2u);
        const ChatMessage& reply = s.history().back();
        EXPECT_EQ(reply.role, "assistant");
        EXPECT_EQ(reply.text(), "partial answer");
        EXPECT_TRUE(reply.timestamp);
        EXPECT_EQ(s.context().back().id, reply.id);
        EXPECT_EQ(s.visible().back().id, reply.id);
        EXPECT_EQ(s.assistantMessageCount(), 1);
        EXPECT_EQ(s.latestAssistantMessageID(), reply.id);
        EXPECT_TRUE(s.rowSpans().contains(reply.id));
        EXPECT_FALSE(s.errorMessage());
    });
    EXPECT_FALSE(std::filesystem::exists(PartialReplyLog::path(file)));
    EXPECT_TRUE(keptAside(file).empty());
}

TEST(AgentSessionRestore, AnUnfinishedReplyWhoseTurnIsGoneIsKeptAsideWithANotice)
{
    for (const bool active : { false, true }) {
        SCOPED_TRACE(active ? "after an interrupted run" : "alone");
        SessionHarness h;
        const std::filesystem::path file = test::createChat(h);
        {
            JournalAppender appender(file);
            appender.message(test::message("u-1", "user", "question"));
            appender.state(test::stateData({ { "active", JSON(active) } }));
            leaveUnfinishedReply(appender, file, "edited-away");
        }
        auto session = reopen(h, file);
        const std::string expected = active ? std::string(interruptedNotice) + " " + std::string(replyNotice) : std::string(replyNotice);
        h.on(session, [&expected](AgentSession& s) {
            EXPECT_EQ(s.history().size(), 1u);
            EXPECT_EQ(s.errorMessage(), expected);
        });
        EXPECT_FALSE(std::filesystem::exists(PartialReplyLog::path(file)));
        EXPECT_EQ(keptAside(file).size(), 1u);
    }
}

TEST(AgentSessionRestore, ASideFileWithoutAUsableReplyIsDeletedQuietly)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        std::ofstream stream(PartialReplyLog::path(file));
        stream << "{\"at\":1}\n";
    }
    auto session = reopen(h, file);
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.errorMessage(); }));
    EXPECT_FALSE(std::filesystem::exists(PartialReplyLog::path(file)));
    EXPECT_TRUE(keptAside(file).empty());
}

} // namespace
} // namespace quix
