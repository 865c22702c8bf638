#include "RunLoop/ContextRecovery.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "RunLoop/TurnRunLoop.h"
#include "RunLoop/tests/ScriptedModel.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/QueueFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::failing;
using test::makeSubmission;
using test::SessionHarness;
using test::stalling;
using test::streaming;
using test::textOf;

// The compaction seam as the context module will fill it, scripted: it
// records the reason, adds a summary message to the context (so the request
// sent after it shows it was prepared again) and answers as told.
class ScriptedCompactor final : public ContextCompactor {
public:
    [[nodiscard]] bool canCompact(const AgentSession&) const override { return compactable; }

    asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string reason) override
    {
        reasons.push_back(reason);
        if (clock)
            co_await clock->sleepFor(std::chrono::hours(1));
        if (failure)
            throw *failure;
        if (result) {
            ChatMessage summary("user", { textContentPart("Summary of the work so far") });
            summary.id = "summary-" + std::to_string(reasons.size());
            session->recordMessage(std::move(summary), JSON(JSON::Object {}));
        }
        co_return result;
    }

    bool compactable { true };
    bool result { true };
    std::optional<AgentError> failure;
    // Set: every compaction waits on this clock first.
    std::shared_ptr<VirtualClock> clock;
    std::vector<std::string> reasons;
};

AgentError overflow(std::optional<ProviderFailure> failure = ProviderFailure::inputPlusOutputContextExceeded,
    std::optional<std::string> attemptID = std::string("attempt-1"))
{
    AgentError error("provider_http", "The request does not fit the model's context window.");
    error.failure = failure;
    error.attemptID = std::move(attemptID);
    error.providerMessage = "This model's maximum context length is 200000 tokens. However, your messages resulted in 250000 tokens.";
    return error;
}

class ContextRecoveryTest : public ::testing::Test {
protected:
    std::shared_ptr<AgentSession> open(bool autoCompaction = true)
    {
        AgentSession::OpenParameters p = h.parameters();
        p.client = model;
        p.autoCompaction = autoCompaction;
        auto session = h.open(std::move(p));
        h.on(session, [this](AgentSession& s) {
            s.setRunLoop(loop);
            s.setRetrySettings({ false, 0, 1 });
        });
        return session;
    }

    void submit(const std::shared_ptr<AgentSession>& session)
    {
        h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    }

    std::vector<std::string> messageIDs(const std::vector<ChatMessage>& messages)
    {
        std::vector<std::string> ids;
        for (const ChatMessage& message : messages)
            ids.push_back(message.id);
        return ids;
    }

    // The context-recovery records of the chat's journal, in order.
    std::vector<JSON> recoveryRecords()
    {
        std::vector<JSON> records;
        std::ifstream file(test::journalFile(h));
        for (std::string line; std::getline(file, line);) {
            JSON record = JSON::parse(line);
            if (JSON::member(record, "customType") == JSON("quix-app.context-recovery.v1"))
                records.push_back(JSON::member(record, "data"));
        }
        return records;
    }

    size_t eventCount(const std::shared_ptr<AgentSession>& session, const std::string& type)
    {
        return h.on(session, [type](AgentSession& s) {
            size_t count = 0;
            for (const JSON& event : s.events())
                count += JSON::member(event, "type") == JSON(type) ? 1 : 0;
            return count;
        });
    }

    SessionHarness h;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::ScriptedModel> model = std::make_shared<test::ScriptedModel>();
    std::shared_ptr<ScriptedCompactor> compactor = std::make_shared<ScriptedCompactor>();
    std::shared_ptr<TurnRunLoop> loop = std::make_shared<TurnRunLoop>(clock, nullptr, nullptr, compactor);
};

TEST_F(ContextRecoveryTest, AnOverflowIsRecoveredOnceByACompactionAndTheRequestGoesOutAgain)
{
    auto session = open();
    model->steps.push_back(failing(overflow(), { "Half an ans" }));
    model->steps.push_back(streaming({ "The whole answer" }));
    submit(session);

    EXPECT_EQ(compactor->reasons, (std::vector<std::string> { "context-rejection" }));
    ASSERT_EQ(model->requests.size(), 2u);
    // The re-issued request is prepared from the compacted context.
    EXPECT_EQ(messageIDs(model->requests[0]), (std::vector<std::string> { "u-1" }));
    EXPECT_EQ(model->requests[1].back().id, "summary-1");
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorCode());

    // What the rejected request streamed stays as its own unfinished reply,
    // named by the failed attempt; the answer is a reply of its own.
    std::vector<ChatMessage> replies;
    for (const ChatMessage& message : session->history()) {
        if (message.role == "assistant")
            replies.push_back(message);
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(textOf(replies[0]), "Half an ans");
    EXPECT_EQ(replies[0].stopReason, "interrupted");
    EXPECT_FALSE(replies[0].replayEligible);
    EXPECT_EQ(replies[0].requestAttemptIDs, (std::vector<std::string> { "attempt-1" }));
    EXPECT_EQ(textOf(replies[1]), "The whole answer");
    EXPECT_NE(replies[0].id, replies[1].id);
    EXPECT_EQ(eventCount(session, "message_start"), 2u);

    // Journaled and kept on the chat for its readers.
    const std::vector<JSON> records = recoveryRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(JSON::member(records[0], "consumed"), JSON(true));
    EXPECT_EQ(JSON::member(records[0], "failedAttemptId"), JSON("attempt-1"));
    EXPECT_EQ(JSON::member(records[0], "failure"), JSON("inputPlusOutputContextExceeded"));
    EXPECT_TRUE(JSON::member(records[0], "logicalRequestId").stringIfAny());
    EXPECT_TRUE(JSON::isNull(JSON::member(records[0], "failedFingerprint")));
    EXPECT_EQ(session->contextRecovery(), records[0]);
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, ASecondOverflowInTheSameRunEndsItWithTheOverflowError)
{
    auto session = open();
    model->steps.push_back(failing(overflow()));
    model->steps.push_back(failing(overflow(ProviderFailure::inputContextExceeded, "attempt-2")));
    submit(session);

    EXPECT_EQ(compactor->reasons.size(), 1u);
    EXPECT_EQ(model->requests.size(), 2u);
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorCode(), "provider_http");
    EXPECT_EQ(session->errorMessage(), "The request does not fit the model's context window.");
    EXPECT_EQ(recoveryRecords().size(), 1u);
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, ARetryOfARequestWhoseRecoveryWasSpentGetsNoSecondOne)
{
    auto session = open();
    model->steps.push_back(failing(overflow()));
    model->steps.push_back(failing(overflow(ProviderFailure::inputPlusOutputContextExceeded, "attempt-2")));
    submit(session);
    ASSERT_EQ(session->runStatus(), RunStatus::failed);
    ASSERT_EQ(compactor->reasons.size(), 1u);

    model->steps.push_back(failing(overflow(ProviderFailure::inputPlusOutputContextExceeded, "attempt-3")));
    h.on(session, [](AgentSession& s) { s.retryFailedRequest(JSON::Object {}); });
    EXPECT_EQ(model->requests.size(), 3u);
    EXPECT_EQ(compactor->reasons.size(), 1u);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorCode(), "provider_http");
    EXPECT_EQ(recoveryRecords().size(), 1u);
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, ANewMessageAfterASpentRecoveryMayBeRecoveredAgain)
{
    auto session = open();
    model->steps.push_back(failing(overflow()));
    model->steps.push_back(failing(overflow(ProviderFailure::inputPlusOutputContextExceeded, "attempt-2")));
    submit(session);
    ASSERT_EQ(compactor->reasons.size(), 1u);

    model->steps.push_back(failing(overflow(ProviderFailure::inputPlusOutputContextExceeded, "attempt-3")));
    model->steps.push_back(streaming({ "Fine now" }));
    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-2"), false, std::nullopt); });
    EXPECT_EQ(compactor->reasons.size(), 2u);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(recoveryRecords().size(), 2u);
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, AStopDuringTheReissuedRequestKeepsItsTextAsAReplyOfItsOwn)
{
    auto session = open();
    model->steps.push_back(failing(overflow(), { "First" }));
    model->steps.push_back(stalling(clock, { "Second ", "text" }));
    submit(session);
    ASSERT_EQ(model->requests.size(), 2u);
    ASSERT_TRUE(session->modelActive());

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(session->state(), SessionState::paused);
    std::vector<ChatMessage> replies;
    for (const ChatMessage& message : session->history()) {
        if (message.role == "assistant")
            replies.push_back(message);
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(textOf(replies[0]), "First");
    EXPECT_EQ(textOf(replies[1]), "Second text");
    EXPECT_NE(replies[0].id, replies[1].id);
    EXPECT_FALSE(replies[1].replayEligible);
    EXPECT_EQ(replies[1].stopReason, "interrupted");
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, AStopDuringTheCompactionEndsTheRunCancelledWithoutAReissue)
{
    compactor->clock = clock;
    auto session = open();
    model->steps.push_back(failing(overflow(), { "Part" }));
    submit(session);
    ASSERT_EQ(compactor->reasons.size(), 1u);

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(model->requests.size(), 1u);
    // The unfinished reply was kept once, before the compaction.
    size_t kept = 0;
    for (const ChatMessage& message : session->history())
        kept += message.role == "assistant" ? 1 : 0;
    EXPECT_EQ(kept, 1u);
    h.await(session->close());
}

// Every case ends the run with the error shown; `journaled` says whether the
// recovery got as far as its record.
TEST_F(ContextRecoveryTest, ARecoveryThatCannotGoAheadEndsTheRunWithTheError)
{
    struct Case {
        std::string name;
        std::function<void(SessionHarness&, ScriptedCompactor&, AgentSession&)> arrange;
        AgentError failure;
        bool autoCompaction;
        bool withCompactor;
        std::string code;
        std::string message;
        bool journaled;
        size_t compactions;
        // The turn's own message clears the spent summary, so that case
        // spends it while the request is out.
        bool summarySpentDuringRequest { false };
    };
    AgentError rateLimited("provider_http", "The gateway is rate limiting requests (HTTP 429).");
    rateLimited.failure = ProviderFailure::rateLimited;
    const std::vector<Case> cases {
        { "no compaction service", {}, overflow(), true, false, "provider_http",
            "The request does not fit the model's context window.", false, 0 },
        { "automatic compaction off", {}, overflow(), false, true, "provider_http",
            "The request does not fit the model's context window.", false, 0 },
        { "the task's compaction suppressed",
            [](SessionHarness&, ScriptedCompactor&, AgentSession& s) { s.compaction().suppressedCompactionTask = "u-1"; },
            overflow(), true, true, "provider_http", "The request does not fit the model's context window.", false, 0 },
        { "the automatic summary spent", {}, overflow(), true, true, "provider_http",
            "The request does not fit the model's context window.", false, 0, true },
        { "nothing to summarise",
            [](SessionHarness&, ScriptedCompactor& c, AgentSession&) { c.compactable = false; },
            overflow(), true, true, "provider_http", "The request does not fit the model's context window.", false, 0 },
        { "the compaction shrinks nothing",
            [](SessionHarness&, ScriptedCompactor& c, AgentSession&) { c.result = false; },
            overflow(), true, true, "provider_http", "The request does not fit the model's context window.", true, 1 },
        { "the compaction fails",
            [](SessionHarness&, ScriptedCompactor& c, AgentSession&) {
                c.failure = AgentError("compact_unavailable", "Nothing useful to compact while keeping the task in hand and required inputs intact.");
            },
            overflow(), true, true, "compact_unavailable",
            "Nothing useful to compact while keeping the task in hand and required inputs intact.", true, 1 },
        { "not an overflow", {}, rateLimited, true, true, "provider_http",
            "The gateway is rate limiting requests (HTTP 429).", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness local;
        auto scripted = std::make_shared<test::ScriptedModel>();
        scripted->steps.push_back(failing(c.failure, { "Some" }));
        std::weak_ptr<AgentSession> during;
        if (c.summarySpentDuringRequest) {
            scripted->steps.front() = [&during, step = scripted->steps.front()](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
                during.lock()->compaction().automaticSummarySpent = true;
                co_return co_await step(std::move(onDelta));
            };
        }
        auto compaction = std::make_shared<ScriptedCompactor>();
        auto runLoop = std::make_shared<TurnRunLoop>(clock, nullptr, nullptr,
            c.withCompactor ? std::shared_ptr<ContextCompactor>(compaction) : nullptr);
        AgentSession::OpenParameters p = local.parameters();
        p.client = scripted;
        p.autoCompaction = c.autoCompaction;
        auto session = local.open(std::move(p));
        during = session;
        local.on(session, [&](AgentSession& s) {
            s.setRunLoop(runLoop);
            s.setRetrySettings({ false, 0, 1 });
            if (c.arrange)
                c.arrange(local, *compaction, s);
        });
        local.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });

        EXPECT_EQ(scripted->requests.size(), 1u);
        EXPECT_EQ(compaction->reasons.size(), c.compactions);
        EXPECT_EQ(session->runStatus(), RunStatus::failed);
        EXPECT_EQ(session->errorCode(), c.code);
        EXPECT_EQ(session->errorMessage(), c.message);
        EXPECT_EQ(JSON::isNull(session->contextRecovery()), !c.journaled);
        // The streamed text is kept once, whoever kept it.
        size_t kept = 0;
        for (const ChatMessage& message : session->history()) {
            if (message.role == "assistant") {
                kept += 1;
                EXPECT_EQ(textOf(message), "Some");
            }
        }
        EXPECT_EQ(kept, 1u);
        local.await(session->close());
        size_t records = 0;
        std::ifstream file(test::journalFile(local));
        for (std::string line; std::getline(file, line);)
            records += line.find("quix-app.context-recovery.v1") != std::string::npos ? 1 : 0;
        EXPECT_EQ(records, c.journaled ? 1u : 0u);
    }
}

TEST(ContextRecoveryData, NamesTheKindOfOverflowAndTheFailedAttempt)
{
    struct Case {
        std::string name;
        AgentError error;
        JSON failure;
        JSON attempt;
    };
    AgentError textOnly("provider_http", "Bad request");
    textOnly.providerMessage = "prompt is too long: 250000 tokens > 200000 maximum";
    const std::vector<Case> cases {
        { "input and output", overflow(ProviderFailure::inputPlusOutputContextExceeded), JSON("inputPlusOutputContextExceeded"), JSON("attempt-1") },
        { "input", overflow(ProviderFailure::inputContextExceeded), JSON("inputContextExceeded"), JSON("attempt-1") },
        { "from the provider's text", textOnly, JSON("contextOverflow"), JSON() },
        { "no attempt", overflow(ProviderFailure::inputContextExceeded, std::nullopt), JSON("inputContextExceeded"), JSON() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON data = contextRecoveryData("L-1", c.error);
        EXPECT_EQ(data, JSON::makeObject({
                            { "logicalRequestId", JSON("L-1") },
                            { "consumed", JSON(true) },
                            { "failedAttemptId", c.attempt },
                            { "failedFingerprint", JSON() },
                            { "failure", c.failure },
                        }));
    }
}

TEST_F(ContextRecoveryTest, AFailedRequestWithoutAnAttemptKeepsItsReplyWithoutAttemptIDs)
{
    auto session = open();
    model->steps.push_back(failing(overflow(ProviderFailure::inputContextExceeded, std::nullopt), { "Part" }));
    model->steps.push_back(streaming({ "Done" }));
    submit(session);
    ASSERT_EQ(session->state(), SessionState::idle);
    const auto unfinished = std::find_if(session->history().begin(), session->history().end(),
        [](const ChatMessage& message) { return message.role == "assistant"; });
    ASSERT_NE(unfinished, session->history().end());
    EXPECT_EQ(textOf(*unfinished), "Part");
    EXPECT_FALSE(unfinished->requestAttemptIDs);
    EXPECT_TRUE(JSON::isNull(JSON::member(session->contextRecovery(), "failedAttemptId")));
    h.await(session->close());
}

TEST_F(ContextRecoveryTest, AChatWithoutAJournalStillKeepsTheRecoveryAndSendsAgain)
{
    AgentSession::OpenParameters p = h.parameters();
    p.history = std::vector<ChatMessage> {};
    p.client = model;
    auto unjournaled = h.open(std::move(p));
    h.on(unjournaled, [this](AgentSession& s) {
        s.setRunLoop(loop);
        s.setRetrySettings({ false, 0, 1 });
    });
    ASSERT_EQ(unjournaled->journal(), nullptr);
    model->steps.push_back(failing(overflow()));
    model->steps.push_back(streaming({ "Done" }));
    h.on(unjournaled, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    EXPECT_EQ(unjournaled->state(), SessionState::idle);
    EXPECT_EQ(model->requests.size(), 2u);
    EXPECT_EQ(JSON::member(unjournaled->contextRecovery(), "consumed"), JSON(true));
    h.await(unjournaled->close());
}

// The manual compaction that a cost pause held runs first when the chat is
// resumed; a refusal drops it and the run goes on to its request.
class HeldCompactionTest : public ContextRecoveryTest {
protected:
    std::shared_ptr<AgentSession> openHeld()
    {
        const std::filesystem::path file = test::createChat(h);
        {
            test::JournalAppender appender(file);
            (void)appender.state(test::stateData({
                { "costPendingCompaction", JSON(true) },
                { "costPendingCompactionFocus", JSON("the parser work") },
            }));
        }
        AgentSession::OpenParameters p = h.parameters();
        p.client = model;
        p.journalPath = file.string();
        auto session = h.open(std::move(p));
        h.on(session, [this](AgentSession& s) {
            s.setRunLoop(loop);
            s.setRetrySettings({ false, 0, 1 });
        });
        EXPECT_TRUE(session->costPendingCompaction());
        return session;
    }

    // Queues a follow-up while the queue is held, then starts the run as the
    // cost pause's Resume does: with the held compaction due.
    void resume(const std::shared_ptr<AgentSession>& session)
    {
        h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
        ASSERT_FALSE(session->hasRunTask());
        h.on(session, [](AgentSession& s) {
            s.compaction().compactOnResume = true;
            s.startRun();
        });
    }
};

TEST_F(HeldCompactionTest, ARefusedHeldCompactionIsDroppedAndTheRunGoesOn)
{
    auto session = openHeld();
    compactor->failure = AgentError("compact_unavailable",
        "No useful checkpoint can be planned while preserving required inputs and continuation headroom. Original context is unchanged.");
    model->steps.push_back(streaming({ "Answer" }));
    resume(session);

    EXPECT_EQ(compactor->reasons, (std::vector<std::string> { "manual" }));
    EXPECT_EQ(model->requests.size(), 1u);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorCode());
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->costPendingCompaction());
    EXPECT_FALSE(session->costPendingCompactionFocus());
    EXPECT_FALSE(session->compaction().manualCompactionInFlight);
    EXPECT_FALSE(session->compaction().manualCompactionInFlightFocus);
    EXPECT_FALSE(session->compaction().compactOnResume);
    EXPECT_EQ(session->compaction().compactionFocus, "the parser work");
    EXPECT_EQ(eventCount(session, "error"), 0u);
    h.await(session->close());
}

TEST_F(HeldCompactionTest, AHeldCompactionThatFailsOtherwiseEndsTheRun)
{
    auto session = openHeld();
    compactor->failure = AgentError("compact_failed", "The summary request failed.");
    resume(session);

    EXPECT_EQ(model->requests.size(), 0u);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorCode(), "compact_failed");
    EXPECT_EQ(session->errorMessage(), "The summary request failed.");
    h.await(session->close());
}

TEST_F(HeldCompactionTest, ACompletedHeldCompactionClearsItAndTheRequestSendsTheCompactedContext)
{
    auto session = openHeld();
    model->steps.push_back(streaming({ "Answer" }));
    resume(session);

    EXPECT_EQ(compactor->reasons, (std::vector<std::string> { "manual" }));
    ASSERT_EQ(model->requests.size(), 1u);
    EXPECT_EQ(model->requests[0].back().id, "summary-1");
    EXPECT_FALSE(session->costPendingCompaction());
    EXPECT_FALSE(session->compaction().manualCompactionInFlight);
    EXPECT_EQ(session->state(), SessionState::idle);
    h.await(session->close());
}

} // namespace
} // namespace quix
