#include "RunLoop/ToolCallBatch.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WakeSignal.h"
#include "Session/tests/SessionHarness.h"
#include "ToolCalls/ToolExecuting.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"
#include "Tools/ToolTextResult.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quix {
namespace {

namespace fs = std::filesystem;
using test::SessionHarness;

// A tool executor whose calls the test ends by hand. A call named "hold"
// waits until the test releases its id; "fail" throws the AgentError its
// "code" and "message" name; "crash" throws something that is not an
// AgentError; every other call answers "done <id>" at once. Settled
// retentions are recorded.
class ScriptedTools final : public ToolExecuting {
public:
    using ToolExecuting::execute;

    asio::awaitable<std::vector<ToolDefinition>> definitions(bool) override { co_return std::vector<ToolDefinition> {}; }
    asio::awaitable<std::vector<std::string>> capabilities(bool) override { co_return std::vector<std::string> {}; }

    asio::awaitable<JSON> execute(ToolCall call, bool, ProgressCallback) override
    {
        started.push_back(call.id);
        if (call.name == "hold") {
            auto& signal = releases[call.id];
            if (!signal)
                signal = std::make_shared<WakeSignal>();
            const std::shared_ptr<WakeSignal> held = signal;
            while (!released.contains(call.id))
                co_await held->wait();
        }
        if (call.name == "fail") {
            throw AgentError(*JSON::stringValue(JSON::member(call.arguments, "code")),
                *JSON::stringValue(JSON::member(call.arguments, "message")));
        }
        if (call.name == "crash")
            throw std::runtime_error("secret detail");
        co_return toolTextResult("done " + call.id, false);
    }

    asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) override
    {
        settled.push_back({ std::move(callIDs), recorded });
        co_return;
    }

    void release(const std::string& id)
    {
        released.insert(id);
        if (const auto signal = releases.find(id); signal != releases.end())
            signal->second->notifyAll();
    }

    std::vector<std::string> started;
    std::set<std::string> released;
    std::map<std::string, std::shared_ptr<WakeSignal>> releases;
    std::vector<std::pair<std::vector<std::string>, bool>> settled;
};

ToolCall call(std::string id, std::string name, JSON arguments = JSON::makeObject({}))
{
    return ToolCall { std::move(id), std::move(name), std::move(arguments), std::nullopt, std::nullopt };
}

// The assistant message that holds the calls, so their cards have a row.
ChatMessage assistantWith(const std::vector<ToolCall>& calls)
{
    std::vector<JSON> parts;
    for (const ToolCall& c : calls) {
        parts.push_back(JSON::makeObject(
            { { "type", JSON("toolCall") }, { "id", JSON(c.id) }, { "name", JSON(c.name) }, { "arguments", c.arguments } }));
    }
    return ChatMessage("assistant", std::move(parts));
}

// What a batch run as the session's run returned.
struct BatchRun {
    std::optional<std::vector<ToolOutcome>> outcomes;
    bool cancelled { false };
    std::exception_ptr failure;
    bool ended { false };
};

std::string textOf(const ChatMessage& message)
{
    return message.text();
}

std::string outcomeOf(const ChatMessage& message)
{
    return JSON::stringValue(JSON::member(message.toolStats.value_or(JSON()), "outcome")).value_or("");
}

class ToolCallBatchTest : public ::testing::Test {
protected:
    // Opens a journaled chat on `tools` that holds the assistant message of
    // `calls`, and runs the batch of `calls` as its run.
    std::shared_ptr<BatchRun> start(std::shared_ptr<ToolExecuting> tools, std::vector<ToolCall> calls,
        AgentSession::OpenParameters p, const std::function<void()>& beforeRun = {})
    {
        p.tools = std::move(tools);
        session = harness.open(std::move(p));
        harness.on(session, [calls](AgentSession& s) { (void)s.recordMessage(assistantWith(calls), JSON()); });
        if (beforeRun)
            beforeRun();
        auto run = std::make_shared<BatchRun>();
        harness.on(session, [run, calls](AgentSession& s) {
            s.setRunDriver([run, calls](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
                return drive(std::move(session), calls, run);
            });
            s.startRun();
        });
        return run;
    }

    std::shared_ptr<BatchRun> start(std::shared_ptr<ToolExecuting> tools, std::vector<ToolCall> calls)
    {
        return start(std::move(tools), std::move(calls), harness.parameters());
    }

    static asio::awaitable<AgentSession::RunOutcome> drive(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls,
        std::shared_ptr<BatchRun> run)
    {
        try {
            run->outcomes = co_await ToolCallBatch::execute(std::move(session), std::move(calls));
        } catch (const Cancelled&) {
            run->cancelled = true;
        } catch (...) {
            run->failure = std::current_exception();
        }
        run->ended = true;
        co_return AgentSession::RunOutcome {};
    }

    void stop()
    {
        harness.on(session, [](AgentSession& s) { s.stopRun(true); });
    }

    // The result messages of the chat, in their order.
    std::vector<ChatMessage> results()
    {
        return harness.on(session, [](AgentSession& s) {
            std::vector<ChatMessage> found;
            for (const ChatMessage& message : s.context()) {
                if (message.role == "toolResult")
                    found.push_back(message);
            }
            return found;
        });
    }

    JSON stateOf(const std::string& id)
    {
        return harness.on(session, [id](AgentSession& s) {
            const JSON* state = s.toolState(id);
            return state ? *state : JSON();
        });
    }

    SessionHarness harness;
    std::shared_ptr<AgentSession> session;
};

TEST_F(ToolCallBatchTest, AtMostEightCallsInvokeAToolAtOnce)
{
    auto tools = std::make_shared<ScriptedTools>();
    std::vector<ToolCall> calls;
    for (int i = 0; i < 9; ++i)
        calls.push_back(call("c-" + std::to_string(i), "hold"));
    const auto run = start(tools, calls);

    ASSERT_EQ(tools->started.size(), 8u);
    EXPECT_EQ(tools->started.back(), "c-7");
    // The ninth waits for a slot: queued, not begun.
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("c-8"), "state")), "running");
    EXPECT_FALSE(harness.on(session, [](AgentSession& s) { return s.toolInvocationBegan("c-8"); }));

    tools->release("c-3");
    harness.runUntilIdle();
    ASSERT_EQ(tools->started.size(), 9u);
    EXPECT_EQ(tools->started.back(), "c-8");

    for (const ToolCall& c : calls)
        tools->release(c.id);
    harness.runUntilIdle();
    ASSERT_TRUE(run->ended);
    ASSERT_TRUE(run->outcomes);
    EXPECT_EQ(run->outcomes->size(), 9u);
}

TEST_F(ToolCallBatchTest, ResultsAreRecordedInTheRepliesOrder)
{
    auto tools = std::make_shared<ScriptedTools>();
    const std::vector<ToolCall> calls { call("first", "hold"), call("second", "hold"), call("third", "quick") };
    const auto run = start(tools, calls);

    tools->release("second");
    harness.runUntilIdle();
    tools->release("first");
    harness.runUntilIdle();

    ASSERT_TRUE(run->outcomes);
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].toolCallId, "first");
    EXPECT_EQ(recorded[1].toolCallId, "second");
    EXPECT_EQ(recorded[2].toolCallId, "third");
    EXPECT_EQ(textOf(recorded[0]), "done first");
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ((*run->outcomes)[index].index, index);
        EXPECT_EQ(outcomeOf(recorded[index]), "completed");
    }
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("first"), "state")), "completed");
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("first"), "output")), "done first");
}

// A Stop reaches the calls that run and the one that waits for a slot; each
// still gets its result in the chat, and the batch ends as stopped.
TEST_F(ToolCallBatchTest, StopAnswersRunningAndWaitingCalls)
{
    auto tools = std::make_shared<ScriptedTools>();
    std::vector<ToolCall> calls;
    for (int i = 0; i < 9; ++i)
        calls.push_back(call("c-" + std::to_string(i), "hold"));
    const auto run = start(tools, calls);
    ASSERT_EQ(tools->started.size(), 8u);

    stop();

    ASSERT_TRUE(run->ended);
    EXPECT_TRUE(run->cancelled);
    EXPECT_EQ(tools->started.size(), 8u);
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), 9u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(textOf(recorded[i]),
            "Tool interrupted. Effects may already have occurred; inspect before retrying. No automatic replay.");
        EXPECT_EQ(outcomeOf(recorded[i]), "unknown");
    }
    EXPECT_EQ(textOf(recorded[8]), "Not executed: cancelled before invocation");
    EXPECT_EQ(outcomeOf(recorded[8]), "not_executed");
    EXPECT_TRUE(JSON::isNull(JSON::member(*recorded[8].toolStats, "durationMs")));
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("c-8"), "state")), "cancelled");
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("c-8"), "output")), "Not executed: cancelled before invocation");
}

TEST_F(ToolCallBatchTest, FailedAndRefusedCallsAnswerWithTheirTexts)
{
    struct Case {
        const char* name;
        ToolCall call;
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        { "agent control without a coordinator", call("w", "wait_agent"), "Agent control was not admitted", "not_executed" },
        { "delegation that is unavailable", call("d", "subagent"), "Sub-agent delegation is unavailable here", "not_executed" },
        { "known failure of a call with effects", call("k", "fail", JSON::makeObject({ { "code", JSON("file_too_large") }, { "message", JSON("File is too large") } })),
            "File is too large", "failed" },
        { "other failure of a call without effects", call("r", "crash"), "Tool failed; inspect its effects before retrying.", "failed" },
    };
    std::vector<ToolCall> calls;
    for (const Case& c : cases)
        calls.push_back(c.call);
    // The same failures of bash, whose effects are uncertain.
    calls.push_back(call("bash-known", "fail", JSON::makeObject({ { "code", JSON("tool_busy") }, { "message", JSON("Busy") } })));
    auto tools = std::make_shared<ScriptedTools>();
    const auto run = start(tools, calls);

    ASSERT_TRUE(run->ended);
    ASSERT_TRUE(run->outcomes);
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), calls.size());
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(textOf(recorded[index]), cases[index].text);
        EXPECT_EQ(outcomeOf(recorded[index]), cases[index].outcome);
    }
    // Agent-control and delegation calls never reach the tools.
    EXPECT_EQ(tools->started, (std::vector<std::string> { "k", "r", "bash-known" }));
}

TEST_F(ToolCallBatchTest, RunStoppedBeforeTheBatchRunsNothingAndAnswersEveryCall)
{
    auto tools = std::make_shared<ScriptedTools>();
    const std::vector<ToolCall> calls { call("a", "quick"), call("b", "quick") };
    auto p = harness.parameters();
    p.tools = tools;
    session = harness.open(std::move(p));
    harness.on(session, [calls](AgentSession& s) { (void)s.recordMessage(assistantWith(calls), JSON()); });
    auto run = std::make_shared<BatchRun>();
    auto release = std::make_shared<WakeSignal>();
    harness.on(session, [run, calls, release](AgentSession& s) {
        s.setRunDriver([run, calls, release](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
            return [](std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls, std::shared_ptr<BatchRun> run,
                       std::shared_ptr<WakeSignal> release) -> asio::awaitable<AgentSession::RunOutcome> {
                try {
                    co_await release->wait();
                } catch (const Cancelled&) {
                    // The Stop arrived while the reply was still streaming.
                }
                co_return co_await drive(std::move(session), std::move(calls), run);
            }(std::move(session), calls, run, release);
        });
        s.startRun();
    });
    stop();

    ASSERT_TRUE(run->ended);
    EXPECT_TRUE(run->cancelled);
    EXPECT_TRUE(tools->started.empty());
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), 2u);
    for (const ChatMessage& message : recorded) {
        EXPECT_EQ(textOf(message), "Not executed: cancelled before invocation");
        EXPECT_EQ(outcomeOf(message), "not_executed");
    }
}

TEST_F(ToolCallBatchTest, RetainedMCPResultsAreSettledAsRecordedOnceDurable)
{
    auto tools = std::make_shared<ScriptedTools>();
    const JSON invoke = JSON::makeObject({ { "action", JSON("invoke") } });
    const std::vector<ToolCall> calls { call("m-1", "mcp", invoke), call("plain", "quick"),
        call("m-2", "mcp", JSON::makeObject({ { "action", JSON("list") } })), call("m-3", "mcp", invoke) };
    const auto run = start(tools, calls);

    ASSERT_TRUE(run->outcomes);
    ASSERT_EQ(tools->settled.size(), 1u);
    EXPECT_EQ(tools->settled[0].first, (std::vector<std::string> { "m-1", "m-3" }));
    EXPECT_TRUE(tools->settled[0].second);
}

// Recording the results fails: every retained MCP result is settled as not
// recorded, and then the failure ends the batch.
TEST_F(ToolCallBatchTest, FailedRecordingSettlesEveryMCPResultAsNotRecorded)
{
    auto tools = std::make_shared<ScriptedTools>();
    const JSON invoke = JSON::makeObject({ { "action", JSON("invoke") } });
    const std::vector<ToolCall> calls { call("m-1", "mcp", invoke), call("plain", "quick"), call("m-2", "mcp", invoke) };
    auto failWrites = std::make_shared<bool>(false);
    AgentSession::OpenParameters p = harness.parameters();
    p.journalWrite = [failWrites](int fd, const void* bytes, std::size_t count) -> ssize_t {
        if (*failWrites) {
            errno = EIO;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    const auto run = start(tools, calls, std::move(p), [failWrites] { *failWrites = true; });

    ASSERT_TRUE(run->ended);
    ASSERT_TRUE(run->failure);
    EXPECT_THROW(std::rethrow_exception(run->failure), AgentError);
    ASSERT_EQ(tools->settled.size(), 1u);
    EXPECT_EQ(tools->settled[0].first, (std::vector<std::string> { "m-1", "m-2" }));
    EXPECT_FALSE(tools->settled[0].second);
}

// The user's case: a long bash command, stopped. Its process group is
// killed, and the chat says the tool was interrupted.
TEST_F(ToolCallBatchTest, StopEndsALongBashCallAndKillsItsProcessGroup)
{
    const fs::path work = harness.folder.path() / "work";
    fs::create_directories(work);
    auto mcp = std::make_shared<MCPManager>(harness.context.get_executor(), work, std::vector<fs::path> {}, std::nullopt);
    auto tools = std::make_shared<NativeTools>(harness.context.get_executor(), work, std::vector<fs::path> {},
        harness.folder.path() / "tool-output", mcp);
    const std::vector<ToolCall> calls { call("long", "bash",
        JSON::makeObject({ { "command", JSON("echo started; sleep 300 & echo $! > child.pid; wait") } })) };
    AgentSession::OpenParameters p = harness.parameters();
    p.reportsUnknownToolOutcomes = true;
    const auto run = start(tools, calls, std::move(p));

    const fs::path pidFile = work / "child.pid";
    ASSERT_TRUE(test::waitUntil([&] {
        harness.runUntilIdle();
        std::ifstream in(pidFile);
        std::string line;
        return std::getline(in, line) && !line.empty();
    }));
    pid_t child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_GT(child, 0);
    // The running card shows the command's output as it comes.
    EXPECT_TRUE(test::waitUntil([&] {
        harness.runUntilIdle();
        const JSON state = stateOf("long");
        return JSON::stringValue(JSON::member(state, "state")) == "running"
            && JSON::stringValue(JSON::member(state, "output")).value_or("").find("started") != std::string::npos;
    }));

    stop();
    ASSERT_TRUE(test::waitUntil([&] {
        harness.runUntilIdle();
        return run->ended;
    }));

    EXPECT_TRUE(run->cancelled);
    // The sleep in the background is gone with its group (or a zombie that
    // nobody reaped in this container).
    EXPECT_TRUE(test::waitUntil([&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            return true;
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
    }));
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(textOf(recorded[0]), "Tool interrupted. Effects may already have occurred; inspect before retrying. No automatic replay.");
    EXPECT_EQ(outcomeOf(recorded[0]), "unknown");
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("long"), "state")), "unknown");
}

} // namespace
} // namespace quix
