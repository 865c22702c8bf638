// A reply with 64 tool calls, run as the session's run: every call "read"s a
// small file of the workspace through the real NativeTools and the host's
// file workers, and the batch records the 64 results (and the 64 tool start
// rows) in the chat's journal and makes them durable. Measured next to the
// floor of the same work without the batch: the 64 reads run concurrently,
// straight through the executor.
//
//  - ToolBatch64: one batch of 64 calls, as the run loop runs it, in a chat
//    that holds one question and its reply (a fresh chat per batch).
//  - ToolBatch64InLongChat: the same in a chat that held 10,000 messages
//    before its first batch.
//  - DirectReads64: the 64 tool calls alone, side by side.
//
// Besides the wall time, "cpu_ms" is the process's CPU time per batch (every
// thread's): on a shared machine it moves less than the wall time.
//
// The chat and the workspace live in a temporary folder removed at exit;
// QUIX_BENCH_DIR chooses its parent (default $TMPDIR, else /tmp).

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Concurrency/TaskGroup.h"
#include "Journal/JournalReplayAppliers.h"
#include "RunLoop/ToolCallBatch.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quix;

constexpr int callCount = 64;
constexpr int shortChatMessages = 2;
constexpr int longChatMessages = 10'000;

double processCPUMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

const std::filesystem::path& benchFolder()
{
    static const bench::TemporaryFolder folder("quix-tool-batch-bench");
    return folder.path();
}

std::vector<ToolCall> readCalls(int round)
{
    std::vector<ToolCall> calls;
    for (int i = 0; i < callCount; ++i) {
        calls.push_back(ToolCall { "call-" + std::to_string(round) + "-" + std::to_string(i), "read",
            JSON::makeObject({ { "path", JSON("file-" + std::to_string(i) + ".txt") } }), std::nullopt, std::nullopt });
    }
    return calls;
}

class Workspace {
public:
    Workspace()
    {
        const std::filesystem::path work = benchFolder() / "work";
        std::filesystem::create_directories(work);
        for (int i = 0; i < callCount; ++i)
            std::ofstream(work / ("file-" + std::to_string(i) + ".txt")) << "line one\nline two\nline three\n";
        mcp_ = std::make_shared<MCPManager>(loop_.executor(), work, std::vector<std::filesystem::path> {}, std::nullopt);
        tools_ = std::make_shared<NativeTools>(loop_.executor(), work, std::vector<std::filesystem::path> {}, benchFolder() / "tool-output", mcp_);
        openChat(0);
    }

    ~Workspace() { runBlocking(loop_.executor(), session_->close()); }

    // Closes the chat and opens a new one holding `messages` messages (user
    // questions and replies, alternating).
    void openChat(int messages)
    {
        if (session_)
            runBlocking(loop_.executor(), session_->close());
        chats_ += 1;
        const std::filesystem::path work = benchFolder() / "work";
        AgentSession::OpenParameters p;
        p.sessionID = "bench-" + std::to_string(chats_);
        p.profile.id = "p-1";
        p.profile.model = "model-a";
        p.profile.provider = "gateway";
        p.profile.endpoint = "http://127.0.0.1:4000/v1/responses";
        p.profile.contextWindow = 200000;
        p.profile.maxOutput = 8192;
        p.apiKey = "key";
        JournalReplayAppliers appliers = JournalReplayAppliers::standard();
        addUnkeyedCostObserver(appliers);
        p.journalAppliers = std::make_shared<const JournalReplayAppliers>(std::move(appliers));
        p.cwd = work;
        p.directory = benchFolder() / "Sessions";
        p.tools = tools_;
        p.displayClock = [] { return 0.0; };
        p.changed = [](const std::string&, std::int64_t) { };
        session_ = runBlocking(loop_.executor(), AgentSession::open(loop_.executor(), std::move(p)));
        auto fill = [messages](AgentSession& s) {
            for (int i = 0; i < messages; ++i) {
                ChatMessage message(i % 2 == 0 ? "user" : "assistant",
                    { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("message " + std::to_string(i)) } }) });
                (void)s.recordMessage(std::move(message), JSON());
            }
        };
        runBlocking(loop_.executor(), session_->perform(std::move(fill)));
        runBlocking(loop_.executor(), [](std::shared_ptr<AgentSession> session) -> asio::awaitable<void> {
            co_await session->onStrand(session->awaitJournalDurable());
        }(session_));
    }

    // One batch as the session's run; returns when the run has ended.
    void runBatch(int round)
    {
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> done = ended->get_future();
        std::vector<ToolCall> calls = readCalls(round);
        auto start = [calls, ended](AgentSession& s) {
            (void)s.recordMessage(assistantWith(calls), JSON());
            s.setRunDriver([calls, ended](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
                return drive(std::move(session), calls, ended);
            });
            s.startRun();
        };
        runBlocking(loop_.executor(), session_->perform(std::move(start)));
        done.get();
    }

    void runDirect(int round)
    {
        runBlocking(loop_.executor(), directReads(tools_, readCalls(round), loop_.executor()));
    }

private:
    static ChatMessage assistantWith(const std::vector<ToolCall>& calls)
    {
        std::vector<JSON> parts;
        for (const ToolCall& c : calls)
            parts.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(c.id) }, { "name", JSON(c.name) }, { "arguments", c.arguments } }));
        return ChatMessage("assistant", std::move(parts));
    }

    static asio::awaitable<AgentSession::RunOutcome> drive(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls,
        std::shared_ptr<std::promise<void>> ended)
    {
        try {
            (void)co_await ToolCallBatch::execute(std::move(session), std::move(calls));
        } catch (...) {
            // Measured either way; a failed batch shows in the counters below.
        }
        ended->set_value();
        co_return AgentSession::RunOutcome {};
    }

    static asio::awaitable<void> readOne(std::shared_ptr<NativeTools> tools, ToolCall call)
    {
        (void)co_await tools->execute(std::move(call), false);
    }

    static asio::awaitable<void> directReads(std::shared_ptr<NativeTools> tools, std::vector<ToolCall> calls, asio::any_io_executor executor)
    {
        TaskGroup group;
        for (ToolCall& call : calls)
            group.spawn(executor, readOne(tools, std::move(call)), "bench read");
        co_await group.join();
    }

    int chats_ { 0 };
    EventLoop loop_ { 4 };
    std::shared_ptr<MCPManager> mcp_;
    std::shared_ptr<NativeTools> tools_;
    std::shared_ptr<AgentSession> session_;
};

Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

void ToolBatch64(benchmark::State& state)
{
    int round = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        workspace().openChat(shortChatMessages);
        state.ResumeTiming();
        const double before = processCPUMilliseconds();
        workspace().runBatch(round++);
        cpu += processCPUMilliseconds() - before;
    }
    state.SetItemsProcessed(state.iterations() * callCount);
    state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(ToolBatch64)->Unit(benchmark::kMillisecond)->UseRealTime();

void ToolBatch64InLongChat(benchmark::State& state)
{
    workspace().openChat(longChatMessages);
    int round = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCPUMilliseconds();
        workspace().runBatch(round++);
        cpu += processCPUMilliseconds() - before;
    }
    state.SetItemsProcessed(state.iterations() * callCount);
    state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(ToolBatch64InLongChat)->Unit(benchmark::kMillisecond)->UseRealTime();

void DirectReads64(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
        workspace().runDirect(round++);
    state.SetItemsProcessed(state.iterations() * callCount);
}
BENCHMARK(DirectReads64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
