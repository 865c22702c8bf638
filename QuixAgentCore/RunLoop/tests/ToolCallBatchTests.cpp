#include "RunLoop/ToolCallBatch.h"

#include "RunLoop/ToolCallBudget.h"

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
#include <iterator>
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

// A budget whose admissions the test scripts, counted from 0 (the batch's
// gate) on: the calls' own admissions follow in the order they reach the
// gate. An admission in `refused` throws that error; one in `blocked` waits
// until the test lifts the block.
class ScriptedBudget final : public ToolCallBudget {
public:
    asio::awaitable<void> admitToolBatch(std::shared_ptr<AgentSession>) override
    {
        const int admission = admissions++;
        while (blocked.contains(admission))
            co_await unblocked.wait();
        if (const auto found = refused.find(admission); found != refused.end())
            std::rethrow_exception(found->second);
    }

    asio::awaitable<bool> isCostLimitPause(std::shared_ptr<AgentSession> session, std::exception_ptr error) override
    {
        co_return co_await CostPauseToolCallBudget().isCostLimitPause(std::move(session), std::move(error));
    }

    void lift(int admission)
    {
        blocked.erase(admission);
        unblocked.notifyAll();
    }

    int admissions { 0 };
    std::map<int, std::exception_ptr> refused;
    std::set<int> blocked;
    WakeSignal unblocked;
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
        AgentSession::OpenParameters p, const std::function<void()>& beforeRun = {}, std::shared_ptr<ToolCallBudget> budget = nullptr)
    {
        p.tools = std::move(tools);
        session = harness.open(std::move(p));
        harness.on(session, [calls](AgentSession& s) { (void)s.recordMessage(assistantWith(calls), JSON()); });
        if (beforeRun)
            beforeRun();
        auto run = std::make_shared<BatchRun>();
        harness.on(session, [run, calls, budget](AgentSession& s) {
            s.setRunDriver([run, calls, budget](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
                return drive(std::move(session), calls, run, budget);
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
        std::shared_ptr<BatchRun> run, std::shared_ptr<ToolCallBudget> budget = nullptr)
    {
        try {
            run->outcomes = co_await ToolCallBatch::execute(std::move(session), std::move(calls), std::move(budget));
        } catch (const Cancelled&) {
            run->cancelled = true;
        } catch (...) {
            run->failure = std::current_exception();
        }
        run->ended = true;
        co_return AgentSession::RunOutcome {};
    }

    std::shared_ptr<BatchRun> start(std::shared_ptr<ToolExecuting> tools, std::vector<ToolCall> calls,
        std::shared_ptr<ToolCallBudget> budget, const std::function<void()>& beforeRun = {})
    {
        return start(std::move(tools), std::move(calls), harness.parameters(), beforeRun, std::move(budget));
    }

    // Everything the chat's folder holds, as text.
    std::string journalText()
    {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(harness.folder.path() / "Sessions")) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    std::vector<std::string> pendingCalls()
    {
        return harness.on(session, [](AgentSession& s) { return s.costPendingCalls(); });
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

AgentError errorOf(const BatchRun& run)
{
    try {
        std::rethrow_exception(run.failure);
    } catch (const AgentError& error) {
        return error;
    } catch (...) {
        return AgentError("other", "not an AgentError");
    }
}

// At the cost limit nothing runs and nothing is answered: every call waits
// for the Resume, in the reply's order.
TEST_F(ToolCallBatchTest, ABatchRefusedAtTheCostLimitHoldsEveryCall)
{
    auto tools = std::make_shared<ScriptedTools>();
    auto budget = std::make_shared<ScriptedBudget>();
    budget->refused[0] = std::make_exception_ptr(AgentError("cost_limit", "This chat reached its $1.00 cost limit ($1.20 spent). Raise the limit to continue."));
    const std::vector<ToolCall> calls { call("a", "quick"), call("b", "hold"), call("c", "quick") };
    const auto run = start(tools, calls, budget);

    ASSERT_TRUE(run->ended);
    ASSERT_TRUE(run->failure);
    EXPECT_EQ(errorOf(*run).code, "cost_limit");
    EXPECT_EQ(errorOf(*run).message, "This chat reached its $1.00 cost limit ($1.20 spent). Raise the limit to continue.");
    EXPECT_TRUE(tools->started.empty());
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(pendingCalls(), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(stateOf("a"), JSON());
    // The state record keeps them for a later host.
    harness.runUntilIdle();
    EXPECT_NE(journalText().find(R"("costPendingCalls":["a","b","c"])"), std::string::npos);
}

// A budget that cannot be checked answers every call as not executed, with
// its message when it has one, and its error ends the batch.
TEST_F(ToolCallBatchTest, ABatchTheBudgetCannotCheckAnswersEveryCallAsNotExecuted)
{
    struct Case {
        const char* name;
        std::exception_ptr refusal;
        const char* text;
    };
    const Case cases[] = {
        { "an AgentError", std::make_exception_ptr(AgentError("accounting_failed", "The spend could not be read")),
            "Not executed: The spend could not be read" },
        { "another failure", std::make_exception_ptr(std::runtime_error("ledger detail")), "Not executed: Budget unavailable" },
    };
    int chat = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tools = std::make_shared<ScriptedTools>();
        auto budget = std::make_shared<ScriptedBudget>();
        budget->refused[0] = c.refusal;
        const std::vector<ToolCall> calls { call("a", "quick"), call("b", "quick") };
        const auto run = start(tools, calls, harness.parameters("s-" + std::to_string(++chat)), {}, budget);

        ASSERT_TRUE(run->ended);
        ASSERT_TRUE(run->failure);
        EXPECT_EQ(run->failure, c.refusal);
        EXPECT_TRUE(tools->started.empty());
        const std::vector<ChatMessage> recorded = results();
        ASSERT_EQ(recorded.size(), 2u);
        for (std::size_t index = 0; index < recorded.size(); ++index) {
            EXPECT_EQ(recorded[index].toolCallId, calls[index].id);
            EXPECT_EQ(textOf(recorded[index]), c.text);
            EXPECT_TRUE(recorded[index].isError);
            EXPECT_EQ(outcomeOf(recorded[index]), "not_executed");
            EXPECT_TRUE(JSON::isNull(JSON::member(*recorded[index].toolStats, "durationMs")));
        }
        EXPECT_TRUE(pendingCalls().empty());
    }
}

// The chat reaches its limit while the batch runs: the calls that began are
// answered, the one the budget stops before it begins is held (its card
// queued again, no answer), and the batch ends at the cost limit.
TEST_F(ToolCallBatchTest, ACallTheBudgetStopsBeforeItBeginsIsHeldForTheResume)
{
    auto tools = std::make_shared<ScriptedTools>();
    auto budget = std::make_shared<ScriptedBudget>();
    // Admission 0 is the batch's, 1 and 2 are a's and b's, 3 is c's.
    budget->refused[3] = std::make_exception_ptr(AgentError("cost_limit", "Paused at the cost limit"));
    const std::vector<ToolCall> calls { call("a", "quick"), call("b", "quick"), call("c", "quick") };
    const auto run = start(tools, calls, budget, [this] {
        harness.on(session, [](AgentSession& s) { s.setCostPendingCalls({ "earlier" }); });
    });

    ASSERT_TRUE(run->ended);
    ASSERT_TRUE(run->failure);
    EXPECT_EQ(errorOf(*run).code, "cost_limit");
    EXPECT_EQ(errorOf(*run).message, "Paused at the cost limit; Resume goes on from here.");
    EXPECT_EQ(tools->started, (std::vector<std::string> { "a", "b" }));
    const std::vector<ChatMessage> recorded = results();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].toolCallId, "a");
    EXPECT_EQ(recorded[1].toolCallId, "b");
    EXPECT_EQ(pendingCalls(), (std::vector<std::string> { "earlier", "c" }));
    EXPECT_EQ(JSON::stringValue(JSON::member(stateOf("c"), "state")), "queued");
    EXPECT_FALSE(harness.on(session, [](AgentSession& s) { return s.toolInvocationBegan("c"); }));
    harness.runUntilIdle();
    EXPECT_NE(journalText().find(R"("costPendingCalls":["earlier","c"])"), std::string::npos);
}

// A call waiting at the budget's gate holds no slot: eight others invoke
// their tools meanwhile.
TEST_F(ToolCallBatchTest, ACallWaitingForTheBudgetTakesNoSlot)
{
    auto tools = std::make_shared<ScriptedTools>();
    auto budget = std::make_shared<ScriptedBudget>();
    budget->blocked.insert(1);
    std::vector<ToolCall> calls;
    for (int i = 0; i < 9; ++i)
        calls.push_back(call("c-" + std::to_string(i), "hold"));
    const auto run = start(tools, calls, budget);

    ASSERT_EQ(tools->started.size(), 8u);
    EXPECT_EQ(tools->started.front(), "c-1");
    EXPECT_FALSE(harness.on(session, [](AgentSession& s) { return s.toolInvocationBegan("c-0"); }));

    budget->lift(1);
    tools->release("c-5");
    harness.runUntilIdle();
    ASSERT_EQ(tools->started.size(), 9u);
    EXPECT_EQ(tools->started.back(), "c-0");
    for (const ToolCall& c : calls)
        tools->release(c.id);
    harness.runUntilIdle();
    ASSERT_TRUE(run->outcomes);
    EXPECT_EQ(results().size(), 9u);
}

} // namespace
} // namespace quix
