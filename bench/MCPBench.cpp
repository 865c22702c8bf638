// MCP round trips over standard input and output: one "tools/call" of a
// server's echo tool after another, each awaited before the next is sent,
// through the host's stdio connection (write queue, reader thread, request
// table, time-limit task per request). Reported as items_per_second, one item
// per round trip.
//
// Against the real server-everything (node, installed into build/npm by
// scripts/setup), and against the tests' scripted C++ server as the floor of
// what the connection itself costs. A server that is not installed makes its
// benchmark report an error instead of a figure.

#include "Tools/MCP/StdioMCP.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace quix;

JSON echoCall()
{
    return JSON::makeObject({ { "arguments", JSON::makeObject({ { "message", "ping" } }) }, { "name", "echo" } });
}

JSON initializeParams()
{
    return JSON::makeObject({ { "capabilities", JSON::Object {} },
        { "clientInfo", JSON::makeObject({ { "name", "quix-bench" }, { "version", "1.0.0" } }) },
        { "protocolVersion", "2025-11-25" } });
}

void runRoundTrips(benchmark::State& state, const std::string& executable, std::vector<std::string> arguments)
{
    if (!std::filesystem::exists(executable)) {
        state.SkipWithError((executable + " is not installed; run scripts/setup").c_str());
        return;
    }
    EventLoop loop(2);
    auto connection = StdioMCP::start(loop.executor(), executable, std::move(arguments), std::filesystem::temp_directory_path(),
        ManagedChild::environment(), std::chrono::seconds(60), std::make_shared<SystemClock>());
    (void)runBlocking(loop.executor(), connection->request("initialize", initializeParams()));
    runBlocking(loop.executor(), connection->notify("notifications/initialized", JSON::Object {}));
    for (auto _ : state) {
        JSON result = runBlocking(loop.executor(), connection->request("tools/call", echoCall()));
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    runBlocking(loop.executor(), connection->close());
}

void BM_StdioRoundTrip_ServerEverything(benchmark::State& state)
{
    const auto program = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin" / "mcp-server-everything";
    runRoundTrips(state, program.string(), { "stdio" });
}
BENCHMARK(BM_StdioRoundTrip_ServerEverything)->UseRealTime()->MinTime(2.0);

#ifdef QUIX_MCP_SCRIPTED_SERVER
void BM_StdioRoundTrip_ScriptedServer(benchmark::State& state)
{
    runRoundTrips(state, QUIX_MCP_SCRIPTED_SERVER, {});
}
BENCHMARK(BM_StdioRoundTrip_ScriptedServer)->UseRealTime()->MinTime(2.0);
#endif

} // namespace

BENCHMARK_MAIN();
