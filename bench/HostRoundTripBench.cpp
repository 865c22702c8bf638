// Round trips through the real host over pipes, next to the machine's floor.
//
// The floor is a raw echo: `cat` copying its standard input to its standard
// output over the same kind of pipes. The client side is the same code for
// both (ProtocolDriver writes a line, then reads lines and parses them until the
// one with its command id comes back), so the difference between the two is
// what the host adds: its reader thread, the hop onto the service, admission,
// routing, the reply's encoding and the writer's queue.
//
// Each benchmark keeps 1 or 32 commands in flight and records every command's
// latency from its write to the arrival of its reply. It reports p50 and p99
// in microseconds and the throughput as items_per_second. At the end the host's
// p50 is set against the echo's. Goal: with one command in flight, the host's
// p50 at most twice the echo's.
//
// Run it without pinning (no taskset): the host is several threads (reader,
// service loop, writer) beside the client, and pinned to one core they all
// share it, so the figure measures the core's scheduling, not the host.

#include "QuixTestSupport/ProtocolDriver.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using quix::JSON;
using quix::test::ProtocolDriver;
using Clock = std::chrono::steady_clock;

enum class Peer { Echo, Host };

// A read command that every host answers from memory.
constexpr const char* cheapMethod = "runtime.info";

struct Percentiles {
    double p50 { 0 };
    double p99 { 0 };
};

// The newest figures of each benchmark, for the comparison at the end.
std::map<std::string, Percentiles>& results()
{
    static std::map<std::string, Percentiles> figures;
    return figures;
}

Percentiles percentiles(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double quantile) {
        const auto index = static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1));
        return samples[index];
    };
    return { at(0.50), at(0.99) };
}

ProtocolDriver::Options optionsFor(Peer peer)
{
    ProtocolDriver::Options options;
    if (peer == Peer::Echo)
        options.program = "/bin/cat";
    return options;
}

void roundTrips(benchmark::State& state, Peer peer, const char* name)
{
    const auto inFlight = static_cast<std::size_t>(state.range(0));
    ProtocolDriver driver(optionsFor(peer));
    if (peer == Peer::Host && JSON::stringValue(JSON::member(driver.hello(), "kind")) != "ready") {
        state.SkipWithError("the host did not complete the handshake");
        return;
    }

    // The echo gets a line of the same size and shape as the command, shaped as
    // the reply the client waits for.
    const auto lineFor = [&](const std::string& commandId) {
        JSON frame = driver.commandFrame(commandId, cheapMethod, JSON(JSON::Object {}));
        if (peer == Peer::Echo)
            JSON::setMember(frame, "kind", "reply");
        return JSON::encodedData(frame) + "\n";
    };

    std::unordered_map<std::string, Clock::time_point> sentAt;
    std::vector<double> latencies;
    const auto send = [&] {
        auto commandId = driver.nextCommandId();
        const auto line = lineFor(commandId);
        sentAt.emplace(commandId, Clock::now());
        if (!driver.sendRaw(line))
            state.SkipWithError("the peer stopped reading");
    };
    const auto receive = [&] {
        const JSON reply = driver.readFrame();
        const auto arrived = Clock::now();
        const auto commandId = JSON::stringValue(JSON::member(reply, "commandId")).value_or("");
        const auto sent = sentAt.find(commandId);
        if (sent == sentAt.end())
            return;
        latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent->second).count());
        sentAt.erase(sent);
    };

    // Warm up both sides before measuring.
    for (int i = 0; i < 200; ++i) {
        send();
        receive();
    }
    latencies.clear();

    for (std::size_t i = 0; i < inFlight; ++i)
        send();
    for (auto _ : state) {
        receive();
        send();
    }
    // After the timed loop: the commands still in flight are only collected.
    while (!sentAt.empty())
        receive();

    const auto figures = percentiles(latencies);
    state.counters["p50_us"] = figures.p50;
    state.counters["p99_us"] = figures.p99;
    state.SetItemsProcessed(state.iterations());
    results()[std::string(name) + "/" + std::to_string(inFlight)] = figures;
}

void BM_EchoRoundTrip(benchmark::State& state)
{
    roundTrips(state, Peer::Echo, "echo");
}

void BM_HostRoundTrip(benchmark::State& state)
{
    roundTrips(state, Peer::Host, "host");
}

BENCHMARK(BM_EchoRoundTrip)->Arg(1)->Arg(32)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HostRoundTrip)->Arg(1)->Arg(32)->UseRealTime()->MinTime(1.0);

void reportRatios()
{
    for (const char* inFlight : { "1", "32" }) {
        const auto echo = results().find(std::string("echo/") + inFlight);
        const auto host = results().find(std::string("host/") + inFlight);
        if (echo == results().end() || host == results().end() || echo->second.p50 <= 0)
            continue;
        std::printf("%s in flight: host p50 %.1f us, p99 %.1f us; echo p50 %.1f us, p99 %.1f us; p50 ratio %.2f%s\n",
            inFlight, host->second.p50, host->second.p99, echo->second.p50, echo->second.p99,
            host->second.p50 / echo->second.p50, std::string(inFlight) == "1" ? " (goal: at most 2)" : "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportRatios();
    return 0;
}
