// "turn.stop", "turn.retry", "run.continue", "context.compact" and
// "mcp.invoke" on a chat loaded in the service. Runs are scripted drivers that
// last until the test ends them; compaction is a recording stand-in.

#include "ChatHarness.h"

#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "Session/SessionCompaction.h"
#include "Tools/MCP/MCPManager.h"

#include "QuixTestSupport/LocalMachine.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ChatHarness;
using test::failureOf;
using test::resultOf;
using test::text;

// Takes the waiting message into the chat, as a run does at its start.
asio::awaitable<void> takeFollowUp(std::shared_ptr<AgentSession> session)
{
    (void)co_await session->deliverFollowUps();
}

// Runs that the test ends: each takes the waiting message into the chat,
// counts itself and waits for `release` (a stop ends it at once), then fails
// or ends idle as `failNext` says. While `holdEnding` is set a stopped run
// takes its last steps only at `ending`, as a run loop writing its ending.
struct ScriptedRuns {
    std::shared_ptr<WakeSignal> release { std::make_shared<WakeSignal>() };
    std::shared_ptr<WakeSignal> ending { std::make_shared<WakeSignal>() };
    std::shared_ptr<int> started { std::make_shared<int>(0) };
    std::shared_ptr<bool> failNext { std::make_shared<bool>(false) };
    std::shared_ptr<bool> holdEnding { std::make_shared<bool>(false) };

    void install(ChatHarness& h) const
    {
        ScriptedRuns runs = *this;
        h.onSession([runs](AgentSession& s) {
            s.setRunDriver([runs](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
                ++*runs.started;
                co_await takeFollowUp(session);
                bool stopped = false;
                try {
                    co_await runs.release->wait();
                } catch (const Cancelled&) {
                    stopped = true;
                }
                if (stopped) {
                    if (*runs.holdEnding) {
                        // Not cancellable: a stopped run still ends in order.
                        const TaskHandle steps = spawnTask(session->strand(),
                            [](std::shared_ptr<WakeSignal> ending) -> asio::awaitable<void> { co_await ending->wait(); }(runs.ending),
                            "closing steps");
                        co_await steps.join();
                    }
                    co_return AgentSession::RunOutcome { RunStatus::cancelled, std::nullopt };
                }
                if (std::exchange(*runs.failNext, false))
                    co_return AgentSession::RunOutcome { RunStatus::failed, AgentError("provider_error", "The gateway failed") };
                co_return AgentSession::RunOutcome { RunStatus::idle, std::nullopt };
            });
            return true;
        });
    }
};

// A compaction that records what it was asked and whether a turn ran beside
// it; while `hold` is set it lasts until `finish` (a stop ends it at once).
class RecordingCompactor : public ContextCompactor {
public:
    bool canCompact(const AgentSession&) const override { return true; }

    asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string reason) override
    {
        reasons.push_back(std::move(reason));
        focuses.push_back(session->compaction().manualCompactionInFlight ? session->compaction().compactionFocus
                                                                          : std::optional<std::string>("<not in flight>"));
        statuses.push_back(session->runStatus());
        if (hold)
            co_await finish->wait();
        co_return true;
    }

    std::vector<std::string> reasons;
    std::vector<std::optional<std::string>> focuses;
    std::vector<RunStatus> statuses;
    bool hold { false };
    std::shared_ptr<WakeSignal> finish { std::make_shared<WakeSignal>() };
};

NativeHostService::Environment withCompactor(std::shared_ptr<ContextCompactor> compactor)
{
    NativeHostService::Environment environment = ChatHarness::environment({});
    environment.compactor = std::move(compactor);
    return environment;
}

// Sends a command of the chat without waiting for its reply.
void sendOnChat(ChatHarness& h, const std::string& commandId, const std::string& method, JSON params = JSON::Object {})
{
    JSON frame = h.commandFrame(commandId, method, std::move(params));
    JSON::setMember(frame, "sessionId", JSON(ChatHarness::chat));
    h.send(std::move(frame));
}

// The reply to `commandId` among the frames written since the last take.
std::optional<JSON> replyTo(ChatHarness& h, const std::string& commandId)
{
    for (JSON& frame : h.take()) {
        if (JSON::member(frame, "kind") == JSON("reply") && JSON::member(frame, "commandId") == JSON(commandId))
            return frame;
    }
    return std::nullopt;
}

bool running(ChatHarness& h)
{
    return h.onSession([](AgentSession& s) { return s.hasRunTask(); });
}

TEST(RunControlCommands, StopEndsTheRunningTurnAndIsAcknowledgedOnAnIdleChatToo)
{
    ChatHarness h;
    ScriptedRuns runs;
    runs.install(h);
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.stop"))), R"({"accepted":true})");
    const std::int64_t stops = h.onSession([](AgentSession& s) { return s.stopCount(); });
    EXPECT_EQ(stops, 1);

    (void)resultOf(h.onChat("queue.resume"));
    (void)resultOf(h.submit("t-1", "hello"));
    ASSERT_TRUE(running(h));
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.stop"))), R"({"accepted":true})");
    EXPECT_FALSE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.runStatus(); }), RunStatus::cancelled);
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.stopCount(); }), stops + 1);
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.state(); }), SessionState::paused);
}

TEST(RunControlCommands, StopStillWorksWhileTheWorkspaceIsQuiescedAndTheRunCommandsDoNot)
{
    ChatHarness h;
    EXPECT_EQ(JSON::encodedText(resultOf(h.command("workspace.quiesce"))), R"({"quiesced":true})");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.stop"))), R"({"accepted":true})");
    for (const char* method : { "turn.retry", "run.continue", "context.compact", "mcp.invoke" }) {
        SCOPED_TRACE(method);
        EXPECT_EQ(failureOf(h.onChat(method)), "closing: Host is closing or quiesced");
    }
}

TEST(RunControlCommands, RetryRunsTheFailedTurnAgainWithoutASecondCopyOfTheMessage)
{
    ChatHarness h;
    ScriptedRuns runs;
    runs.install(h);
    EXPECT_EQ(failureOf(h.onChat("turn.retry")),
        "nothing_to_retry: There is no failed request to retry; send a new message instead");

    *runs.failNext = true;
    (void)resultOf(h.submit("t-1", "hello"));
    runs.release->notifyAll();
    h.run();
    ASSERT_EQ(h.onSession([](AgentSession& s) { return std::string(s.errorCode().value_or("")); }), "provider_error");

    EXPECT_EQ(failureOf(h.onChat("turn.retry", JSON::parse(R"({"input":["video"]})"))),
        "invalid_params: Invalid turn input override");
    EXPECT_EQ(*runs.started, 1);

    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.retry", JSON::parse(R"({"model":"other"})")))), R"({"accepted":true})");
    EXPECT_EQ(*runs.started, 2);
    EXPECT_TRUE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.activeSubmission()->model; }), std::optional<std::string>("other"));
    EXPECT_EQ(failureOf(h.onChat("turn.retry")), "session_busy: Run already active");

    runs.release->notifyAll();
    h.run();
    const std::vector<ChatMessage> history = h.onSession([](AgentSession& s) { return s.history(); });
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const ChatMessage& m) { return m.role == "user"; }), 1);
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.state(); }), SessionState::idle);
}

TEST(RunControlCommands, ContinueSendsTheContextAgainWhenItsNewestMessageInvitesIt)
{
    ChatHarness h;
    ScriptedRuns runs;
    runs.install(h);
    EXPECT_EQ(failureOf(h.onChat("run.continue")),
        "nothing_to_continue: There is nothing to resume; send a new message instead");

    (void)resultOf(h.submit("t-1", "hello"));
    (void)resultOf(h.onChat("turn.stop"));
    ASSERT_FALSE(running(h));
    const std::string token = h.onSession([](AgentSession& s) { return s.resumeToken(); });

    const std::string superseded
        = "resume_superseded: This Resume was prepared before the chat was stopped. Choose Resume again to go on.";
    EXPECT_EQ(failureOf(h.onChat("run.continue", JSON::parse(R"({"resumeToken":7})"))), superseded);
    EXPECT_EQ(failureOf(h.onChat("run.continue", JSON::makeObject({ { "resumeToken", JSON("other:0") } }))), superseded);
    EXPECT_EQ(failureOf(h.onChat("run.continue", JSON::parse(R"({"input":[]})"))), "invalid_params: Invalid turn input override");
    EXPECT_EQ(*runs.started, 1);

    sendOnChat(h, "resume-1", "run.continue", JSON::makeObject({ { "resumeToken", JSON(token) }, { "thinkingLevel", JSON("high") } }));
    const std::optional<JSON> reply = replyTo(h, "resume-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(JSON::encodedText(resultOf(*reply)), R"({"accepted":true,"continued":true})");
    EXPECT_EQ(*runs.started, 2);
    const Submission active = h.onSession([](AgentSession& s) { return *s.activeSubmission(); });
    EXPECT_EQ(active.turnID, "continue:resume-1");
    EXPECT_EQ(active.thinkingLevel, std::optional<std::string>("high"));
    EXPECT_TRUE(active.text.empty());
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.currentTurnID(); }), "t-1");
    EXPECT_EQ(failureOf(h.onChat("run.continue")), "session_busy: Run already active");

    // The receipt answers a repeat of the same Resume, and refuses its id to
    // anything else.
    runs.release->notifyAll();
    h.run();
    const JSON repeated = h.onSession([](AgentSession& s) { return s.continuePausedWork("resume-1", JSON::Object {}, s.stopCount()); });
    EXPECT_EQ(JSON::encodedText(repeated), R"({"accepted":true,"continued":true,"duplicate":true,"state":"queued"})");
    EXPECT_EQ(*runs.started, 2);
    const std::string submitted = h.onSession([](AgentSession& s) { return text(s.commands().front(), "commandId"); });
    EXPECT_EQ(h.onSession([&submitted](AgentSession& s) {
        try {
            (void)s.continuePausedWork(submitted, JSON::Object {}, s.stopCount());
        } catch (const AgentError& error) {
            return error.code + ": " + error.message;
        }
        return std::string("accepted");
    }),
        "command_conflict: Command identity already used for another command");
}

TEST(RunControlCommands, ContinueResumesAPausedQueueWhenTheContextHasNothingToSend)
{
    ChatHarness h;
    // Without a run loop the message stays queued and the context empty.
    (void)resultOf(h.submit("t-1", "hello"));
    (void)resultOf(h.onChat("turn.stop"));
    ASSERT_TRUE(h.onSession([](AgentSession& s) { return s.queuePaused(); }));
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("run.continue"))), R"({"accepted":true,"continued":false,"resumedQueue":true})");
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.queuePaused(); }));
}

TEST(RunControlCommands, AResumeOfAChatPausedAtItsLimitChecksTheLimitAgainFirst)
{
    ChatHarness h;
    // A limit of nothing: the chat's spend has reached it.
    const std::shared_ptr<AgentSession> chat = h.session();
    ASSERT_TRUE(test::runToEnd(h.context, chat->perform([](AgentSession& s) { s.setCostLimitUSD(0.0); })));

    // Not paused: the limit is not looked at, and there is nothing to resume.
    EXPECT_EQ(failureOf(h.onChat("run.continue", JSON::Object {})),
        "nothing_to_continue: There is nothing to resume; send a new message instead");

    ASSERT_TRUE(test::runToEnd(h.context, chat->perform([](AgentSession& s) { s.syncCostPauseClock(true); })));
    EXPECT_EQ(failureOf(h.onChat("run.continue", JSON::Object {})),
        "cost_limit: Still at the cost limit. Raise the limit above the current spend, then choose Resume.");

    // Above the spend now: the Resume gets past the check; with nothing of
    // its own to send, the chat only leaves the pause.
    (void)resultOf(h.onChat("session.configure", JSON::makeObject({ { "costLimit", JSON::makeObject({ { "usd", JSON(5.0) } }) } })));
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("run.continue", JSON::Object {}))),
        R"({"accepted":true,"continued":false,"pausedMembers":[],"resumedFamily":true})");
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.costPaused(); }));
}

TEST(RunControlCommands, CompactionChecksItsParametersBeforeAnythingElse)
{
    auto compactor = std::make_shared<RecordingCompactor>();
    ChatHarness h(withCompactor(compactor));
    struct Case {
        const char* name;
        JSON params;
        const char* failure;
    };
    const Case cases[] = {
        { "a focus over 4 KB", JSON::makeObject({ { "focus", JSON(std::string(5000, 'a')) } }),
            "invalid_params: A compaction focus is limited to 4 KB" },
        { "an empty model beside a focus", JSON::makeObject({ { "focus", JSON("tests") }, { "model", JSON("") } }),
            "invalid_params: Invalid model override" },
        { "a bad window", JSON::makeObject({ { "contextWindow", JSON(0) } }), "invalid_params: Invalid turn contextWindow override" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(h.onChat("context.compact", c.params)), c.failure);
    }
    EXPECT_TRUE(compactor->reasons.empty());

    // A focus that only has white space around it over the limit is trimmed
    // first; a focus that is not a string is no focus.
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("context.compact",
                  JSON::makeObject({ { "focus", JSON("  " + std::string(4096, 'b') + "\n") }, { "model", JSON("other") } })))),
        R"({"accepted":true})");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("context.compact", JSON::makeObject({ { "focus", JSON(42) } })))),
        R"({"accepted":true})");
    EXPECT_EQ(compactor->reasons, (std::vector<std::string> { "manual", "manual" }));
    EXPECT_EQ(compactor->focuses, (std::vector<std::optional<std::string>> { std::string(4096, 'b'), std::nullopt }));
    EXPECT_EQ(compactor->statuses, (std::vector<RunStatus> { RunStatus::compacting, RunStatus::compacting }));
    // The chat is at rest again, with no focus left behind.
    EXPECT_FALSE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.state(); }), SessionState::idle);
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.compaction().manualCompactionInFlight || s.compaction().compactionFocus; }));
}

TEST(RunControlCommands, WithoutACompactorTheRunningTurnIsLeftAlone)
{
    ChatHarness h;
    ScriptedRuns runs;
    runs.install(h);
    (void)resultOf(h.submit("t-1", "hello"));
    EXPECT_EQ(failureOf(h.onChat("context.compact", JSON::makeObject({ { "focus", JSON("tests") } }))),
        "compact_unavailable: This host cannot compact a chat's context yet. The context is unchanged.");
    EXPECT_TRUE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.stopCount(); }), 0);
}

// A chat with a running turn whose last steps wait for the test, and a
// compactor, for a compaction asked for while the turn runs.
class CompactionBehindATurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        runs.install(h);
        *runs.holdEnding = true;
        (void)resultOf(h.submit("t-1", "hello"));
    }

    // Lets the stopped turn take its last steps; the reply to "compact-1"
    // then, if any.
    std::optional<JSON> endTheTurn()
    {
        runs.ending->notifyAll();
        h.run();
        return replyTo(h, "compact-1");
    }

    std::shared_ptr<RecordingCompactor> compactor { std::make_shared<RecordingCompactor>() };
    ChatHarness h { withCompactor(compactor) };
    ScriptedRuns runs;
};

TEST_F(CompactionBehindATurn, CompactionStopsTheRunningTurnAndStartsOnlyAfterItsLastSteps)
{
    sendOnChat(h, "compact-1", "context.compact");
    // The run was stopped and is still taking its last steps: no compaction,
    // no reply yet.
    EXPECT_FALSE(replyTo(h, "compact-1"));
    EXPECT_TRUE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.state(); }), SessionState::stopping);
    EXPECT_TRUE(compactor->reasons.empty());

    const std::optional<JSON> reply = endTheTurn();
    ASSERT_TRUE(reply);
    EXPECT_EQ(JSON::encodedText(resultOf(*reply)), R"({"accepted":true})");
    EXPECT_EQ(compactor->reasons, std::vector<std::string> { "manual" });
    EXPECT_EQ(*runs.started, 1);
}

TEST(RunControlCommands, MessagesSentDuringCompactionWaitAndGoOutAfterIt)
{
    auto compactor = std::make_shared<RecordingCompactor>();
    compactor->hold = true;
    ChatHarness h(withCompactor(compactor));
    ScriptedRuns runs;
    runs.install(h);

    sendOnChat(h, "compact-1", "context.compact", JSON::makeObject({ { "focus", JSON("the parser") } }));
    EXPECT_FALSE(replyTo(h, "compact-1"));
    EXPECT_EQ(compactor->focuses, std::vector<std::optional<std::string>> { std::string("the parser") });
    EXPECT_EQ(JSON::encodedText(resultOf(h.submit("t-1", "hello"))),
        R"({"accepted":true,"delivery":"after-run-would-stop","queueCount":1,"queued":true,"turnId":"t-1"})");
    EXPECT_EQ(failureOf(h.onChat("turn.retry")), "session_busy: Run already active");
    EXPECT_EQ(failureOf(h.onChat("context.compact")),
        "session_busy: The running turn did not stop, so the chat was not compacted");
    EXPECT_EQ(*runs.started, 0);

    compactor->finish->notifyAll();
    h.run();
    const std::optional<JSON> reply = replyTo(h, "compact-1");
    ASSERT_TRUE(reply);
    EXPECT_EQ(JSON::encodedText(resultOf(*reply)), R"({"accepted":true})");
    // The waiting message opened the next turn once the compaction ended.
    EXPECT_EQ(*runs.started, 1);
    EXPECT_TRUE(running(h));
}

TEST(RunControlCommands, AStopDuringCompactionCancelsIt)
{
    auto compactor = std::make_shared<RecordingCompactor>();
    compactor->hold = true;
    ChatHarness h(withCompactor(compactor));
    sendOnChat(h, "compact-1", "context.compact");
    ASSERT_EQ(compactor->reasons.size(), 1u);
    sendOnChat(h, "stop-1", "turn.stop");
    std::map<std::string, JSON> replies;
    for (JSON& frame : h.take())
        replies[text(frame, "commandId")] = frame;
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(failureOf(replies["compact-1"]), "compaction_cancelled: Compaction was cancelled because the chat was stopped");
    EXPECT_EQ(JSON::encodedText(resultOf(replies["stop-1"])), R"({"accepted":true})");
    EXPECT_FALSE(running(h));
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.runStatus(); }), RunStatus::cancelled);
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.compaction().manualCompactionInFlight; }));
}

TEST_F(CompactionBehindATurn, AStopWhileCompactionWaitsForTheRunCancelsIt)
{
    sendOnChat(h, "compact-1", "context.compact");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("turn.stop"))), R"({"accepted":true})");
    const std::optional<JSON> reply = endTheTurn();
    ASSERT_TRUE(reply);
    EXPECT_EQ(failureOf(*reply), "compaction_cancelled: Compaction was cancelled because the chat was stopped");
    EXPECT_TRUE(compactor->reasons.empty());
}

// Why the MCP server from npm cannot run here, or nothing when it can.
std::optional<std::string> missingEverything()
{
    const char* path = std::getenv("PATH");
    return test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-everything" }, path ? path : "");
}

JSON mcpServers(JSON entries)
{
    return JSON::makeObject({ { "config", JSON::makeObject({ { "servers", std::move(entries) } }) } });
}

JSON invocation(const std::string& server, const std::string& tool, JSON arguments)
{
    return JSON::makeObject({ { "action", JSON("list") }, { "server", JSON(server) }, { "tool", JSON(tool) },
        { "arguments", std::move(arguments) } });
}

const std::string mcpBusy = "mcp_busy: An MCP invocation is executing or awaiting result retention";

TEST(RunControlCommands, InvokeRunsTheToolAndKeepsItsResultUntilTheApplicationAnswers)
{
    if (const auto missing = missingEverything())
        GTEST_SKIP() << *missing;
    ChatHarness h;
    const std::filesystem::path program = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin" / "mcp-server-everything";
    (void)resultOf(h.command("mcp.configure", mcpServers(JSON::makeObject({ { "everything",
        JSON::makeObject({ { "command", JSON(program.native()) }, { "args", JSON::makeArray({ JSON("stdio") }) } }) } }))));

    // The action named in the params is replaced by "invoke".
    sendOnChat(h, "inv-1", "mcp.invoke", invocation("everything", "echo", JSON::makeObject({ { "message", JSON("hi") } })));
    std::optional<JSON> reply;
    ASSERT_TRUE(test::waitUntil([&] {
        h.run();
        if (!reply)
            reply = replyTo(h, "inv-1");
        return reply.has_value();
    }));
    EXPECT_NE(JSON::encodedText(resultOf(*reply)).find("Echo: hi"), std::string::npos) << JSON::encodedText(*reply);

    // Until the application says it kept the result, under the command's id.
    EXPECT_EQ(failureOf(h.command("workspace.quiesce")), mcpBusy);
    (void)resultOf(h.command("mcp.resultRetained", JSON::makeObject({ { "commandId", JSON("inv-1") }, { "retained", JSON(true) } })));

    // A refused invocation leaves nothing counted. The params are the tool's
    // arguments whole: a session id among them is one member too many.
    EXPECT_EQ(failureOf(h.onChat("mcp.invoke", invocation("everything", "echo", JSON::Object {}))),
        "mcp_arguments: Invoke requires exactly one server, tool and arguments object; batches are not supported");
    sendOnChat(h, "inv-2", "mcp.invoke", invocation("everything", "no-such-tool", JSON::Object {}));
    reply.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        h.run();
        if (!reply)
            reply = replyTo(h, "inv-2");
        return reply.has_value();
    }));
    EXPECT_EQ(failureOf(*reply), "mcp_tool: Unknown or disallowed MCP tool");

    // A result the application could not keep leaves the outcome unknown:
    // no invocation runs until the user has checked and acknowledged it.
    const auto invokeEcho = [&](const std::string& id) {
        sendOnChat(h, id, "mcp.invoke", invocation("everything", "echo", JSON::makeObject({ { "message", JSON("again") } })));
        std::optional<JSON> answer;
        EXPECT_TRUE(test::waitUntil([&] {
            h.run();
            if (!answer)
                answer = replyTo(h, id);
            return answer.has_value();
        }));
        return answer.value_or(JSON());
    };
    (void)resultOf(invokeEcho("inv-3"));
    (void)resultOf(h.command("mcp.resultRetained", JSON::makeObject({ { "commandId", JSON("inv-3") }, { "retained", JSON(false) } })));
    EXPECT_EQ(failureOf(invokeEcho("inv-4")),
        "mcp_outcome_unknown: A previous invocation has an unknown outcome. The user must verify it and acknowledge before another invocation.");
    (void)resultOf(h.command("mcp.acknowledgeUnknown", JSON::makeObject({ { "confirmed", JSON(true) } })));
    (void)resultOf(invokeEcho("inv-5"));
    (void)resultOf(h.command("mcp.resultRetained", JSON::makeObject({ { "commandId", JSON("inv-5") }, { "retained", JSON(true) } })));

    EXPECT_EQ(JSON::encodedText(resultOf(h.command("workspace.quiesce"))), R"({"quiesced":true})");
    EXPECT_TRUE(h.finish(h.service->workspaceMCP()->close()));
}

TEST(RunControlCommands, ADiscussionOnlyChatMayNotInvokeAndTheActionIsAlwaysInvoke)
{
    ChatHarness h;
    (void)resultOf(h.command("session.open", JSON::makeObject({
        { "sessionId", JSON("s-ro") },
        { "profile", ChatHarness::profile() },
        { "apiKey", JSON("test-key") },
        { "toolMode", JSON("read-only") },
    })));
    JSON frame = h.commandFrame("inv-ro", "mcp.invoke", invocation("any", "echo", JSON::Object {}));
    JSON::setMember(frame, "sessionId", JSON("s-ro"));
    h.send(std::move(frame));
    std::optional<JSON> reply = replyTo(h, "inv-ro");
    ASSERT_TRUE(reply);
    EXPECT_EQ(failureOf(*reply), "read_only: MCP invocation is disabled in discussion-only sessions; annotations are not authorization");

    // A command without params is an invocation without arguments; a "list"
    // never runs in its place.
    JSON bare = h.commandFrame("inv-bare", "mcp.invoke");
    JSON::setMember(bare, "sessionId", JSON(ChatHarness::chat));
    h.send(std::move(bare));
    reply = replyTo(h, "inv-bare");
    ASSERT_TRUE(reply);
    EXPECT_EQ(failureOf(*reply), "mcp_arguments: Invoke requires exactly one server, tool and arguments object; batches are not supported");
    EXPECT_EQ(JSON::encodedText(resultOf(h.command("workspace.quiesce"))), R"({"quiesced":true})");
}

TEST(RunControlCommands, AnInvocationInFlightHoldsOffQuiesceUntilItEnds)
{
    ChatHarness h;
    // A server that never answers: the invocation waits for its handshake
    // until the (virtual) time limit.
    (void)resultOf(h.command("mcp.configure", mcpServers(JSON::makeObject({ { "mute",
        JSON::makeObject({ { "command", JSON("/bin/sh") }, { "args", JSON::makeArray({ JSON("-c"), JSON("exec sleep 3600") }) } }) } }))));
    sendOnChat(h, "inv-1", "mcp.invoke", invocation("mute", "echo", JSON::Object {}));
    EXPECT_FALSE(replyTo(h, "inv-1"));
    EXPECT_EQ(failureOf(h.command("workspace.quiesce")), mcpBusy);
    EXPECT_EQ(failureOf(h.command("mcp.configure", mcpServers(JSON::Object {}))), mcpBusy);

    h.advance(std::chrono::seconds(MCPManager::maximumTimeoutSeconds + 1));
    std::optional<JSON> reply;
    ASSERT_TRUE(test::waitUntil([&] {
        h.run();
        if (!reply)
            reply = replyTo(h, "inv-1");
        return reply.has_value();
    }));
    EXPECT_EQ(JSON::member(*reply, "ok"), JSON(false));
    EXPECT_EQ(JSON::encodedText(resultOf(h.command("workspace.quiesce"))), R"({"quiesced":true})");
    EXPECT_TRUE(h.finish(h.service->workspaceMCP()->close()));
}

} // namespace
} // namespace quix
