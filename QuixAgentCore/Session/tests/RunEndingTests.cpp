#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "JournalFixture.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <unistd.h>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;

// Tools whose every call fails with an error that is not an AgentError, the
// way a bug in a tool would surface.
class ThrowingTools final : public ToolExecuting {
public:
    using ToolExecuting::execute;
    asio::awaitable<std::vector<ToolDefinition>> definitions(bool) override { co_return std::vector<ToolDefinition> {}; }
    asio::awaitable<JSON> execute(ToolCall, bool, ProgressCallback) override
    {
        calls += 1;
        throw std::runtime_error("tool crashed with a path /home/user/secret");
        co_return JSON();
    }
    asio::awaitable<std::vector<std::string>> capabilities(bool) override { co_return std::vector<std::string> { "read" }; }
    asio::awaitable<void> settleRetention(std::vector<std::string>, bool) override { co_return; }

    int calls { 0 };
};

// What a run ended with, as the run-ending rule shows it: an AgentError
// gives its code and message, anything else "Run failed." and no code.
struct ExpectedEnding {
    std::optional<std::string> code;
    std::string message;
};

ExpectedEnding endingFor(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& failure) {
        return { failure.code, failure.message };
    } catch (...) {
        return { std::nullopt, "Run failed." };
    }
}

// A run that delivers the waiting follow-up, then does `step` and keeps what
// it threw.
AgentSession::RunDriver deliveringThen(std::function<asio::awaitable<void>(std::shared_ptr<AgentSession>)> step,
    std::shared_ptr<std::exception_ptr> thrown)
{
    return [step = std::move(step), thrown](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
        return [](std::shared_ptr<AgentSession> session, std::function<asio::awaitable<void>(std::shared_ptr<AgentSession>)> step,
                   std::shared_ptr<std::exception_ptr> thrown) -> asio::awaitable<AgentSession::RunOutcome> {
            (void)co_await session->deliverFollowUps();
            try {
                co_await step(session);
            } catch (...) {
                *thrown = std::current_exception();
                throw;
            }
            co_return AgentSession::RunOutcome {};
        }(std::move(session), step, thrown);
    };
}

class RunEnding : public ::testing::Test {
protected:
    void expectEndedAs(const AgentSession& session, const ExpectedEnding& expected)
    {
        EXPECT_FALSE(session.hasRunTask());
        EXPECT_EQ(session.state(), SessionState::error);
        EXPECT_EQ(session.runStatus(), RunStatus::failed);
        EXPECT_EQ(session.errorCode(), expected.code);
        EXPECT_EQ(session.errorMessage(), expected.message);
    }

    void TearDown() override
    {
        retried.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    SessionHarness::ScriptedRun retried;
};

TEST_F(RunEnding, AToolThrowingAnyErrorEndsTheRunAndARetryRuns)
{
    auto tools = std::make_shared<ThrowingTools>();
    AgentSession::OpenParameters p = h.parameters();
    p.tools = tools;
    auto session = h.open(std::move(p));
    auto thrown = std::make_shared<std::exception_ptr>();
    const auto callTool = [tools](std::shared_ptr<AgentSession>) -> asio::awaitable<void> {
        // The call is a local of its own: g++ 12 destroys a braced temporary
        // inside an awaited expression twice when the await throws.
        ToolCall call;
        call.id = "call-1";
        call.name = "read";
        (void)co_await tools->execute(std::move(call), false);
    };
    h.on(session, [driver = deliveringThen(callTool, thrown)](AgentSession& s) { s.setRunDriver(driver); });

    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    EXPECT_EQ(tools->calls, 1);
    ASSERT_TRUE(*thrown);
    expectEndedAs(*session, { std::nullopt, "Run failed." });
    EXPECT_EQ(session->history().back().id, "u-1");

    h.on(session, [driver = retried.driver()](AgentSession& s) { s.setRunDriver(driver); });
    h.on(session, [](AgentSession& s) { s.retryFailedRequest(JSON::Object {}); });
    EXPECT_EQ(*retried.started, 1);
    EXPECT_EQ(session->state(), SessionState::running);
    h.finish(retried);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
}

TEST_F(RunEnding, AFullDiskInsideARunEndsTheRunAndTheReopenedChatRetries)
{
    auto diskFull = std::make_shared<bool>(false);
    AgentSession::OpenParameters p = h.parameters();
    p.journalWrite = [diskFull](int fd, const void* bytes, std::size_t count) -> ssize_t {
        if (*diskFull) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    auto session = h.open(std::move(p));
    auto thrown = std::make_shared<std::exception_ptr>();
    const auto appendNotice = [diskFull](std::shared_ptr<AgentSession> session) -> asio::awaitable<void> {
        *diskFull = true;
        ChatMessage notice("system", { textContentPart("progress") });
        notice.kind = "notice";
        session->appendMessage(std::move(notice));
        co_return;
    };
    h.on(session, [driver = deliveringThen(appendNotice, thrown)](AgentSession& s) { s.setRunDriver(driver); });

    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    ASSERT_TRUE(*thrown);
    expectEndedAs(*session, endingFor(*thrown));
    ASSERT_TRUE(session->journal()->isPoisoned());

    // The retry is no longer refused as busy: its state write meets the
    // damaged journal, and the chat is left idle without a run.
    h.on(session, [driver = retried.driver()](AgentSession& s) { s.setRunDriver(driver); });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.retryFailedRequest(JSON::Object {}); }); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    EXPECT_EQ(*retried.started, 0);
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_EQ(session->state(), SessionState::idle);
    h.await(session->close());

    *diskFull = false;
    AgentSession::OpenParameters again = h.parameters();
    again.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(again));
    EXPECT_EQ(reopened->history().back().id, "u-1");
    h.on(reopened, [driver = retried.driver()](AgentSession& s) { s.setRunDriver(driver); });
    h.on(reopened, [](AgentSession& s) { s.retryFailedRequest(JSON::Object {}); });
    EXPECT_EQ(*retried.started, 1);
    EXPECT_EQ(reopened->currentTurnID(), "u-1");
    h.finish(retried);
    EXPECT_EQ(reopened->state(), SessionState::idle);
}

} // namespace
} // namespace quix
