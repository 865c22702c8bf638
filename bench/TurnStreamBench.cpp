// A streamed reply through the real host, over pipes, from the loopback fake
// gateway, as the application sees it ("token" = one streamed text delta).
//
//  - FirstByteToChange: every text delta of a reply is held at the gateway
//    until the client has read the "session.changed" of the delta before;
//    each sample is the time from the delta's release at the gateway to the
//    client reading the chat's next "session.changed". Reported as p50 and
//    p99 over all deltas (the first few of each turn are left out, while the
//    turn's own start is still being announced). The host announces a chat's
//    changes at most once per 16 ms window, the window opening with its first
//    change, so every sample holds that wait: `p50BeyondWindowMs` is what the
//    rest of the road costs.
//  - ReplyCPU: a 20,000-delta reply streamed as fast as the gateway writes
//    it; the host process's CPU time (all its threads) from "turn.submit" to
//    the chat at rest, per delta, next to the same turn with one delta (the
//    turn's fixed cost). Goal: under 5 µs per delta.
//
// Each benchmark opens its chat in a project of its own, in a temporary
// folder removed at its end.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using quix::JSON;
using quix::test::ProtocolDriver;
using quix::test::text;
namespace fakegateway = quix::fakegateway;
using Clock = std::chrono::steady_clock;

const std::string chatID = "chat-1";
constexpr std::chrono::milliseconds changeWindow { 16 };

// CPU time of every thread of the process, in nanoseconds, from the
// scheduler's own accounts.
std::int64_t processCPUNanoseconds(pid_t pid)
{
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stats(task.path() / "schedstat");
        std::int64_t onCPU = 0;
        if (stats >> onCPU)
            total += onCPU;
    }
    return total;
}

// The host with a project and one open chat on the gateway.
struct HostedChat {
    quix::test::Project project;
    fakegateway::FakeGateway gateway;
    std::unique_ptr<ProtocolDriver> host;
    std::int64_t turns { 0 };

    HostedChat()
    {
        gateway.start();
        host = std::make_unique<ProtocolDriver>();
        if (text(host->hello(), "kind") != "ready")
            throw std::runtime_error("the host did not start");
        (void)host->command("workspace.open", project.workspace());
        const JSON opened = host->command("session.open", quix::test::openChat(chatID, gateway.baseURL()));
        if (JSON::member(opened, "ok") != JSON(true))
            throw std::runtime_error("session.open failed: " + JSON::encodedText(opened));
    }

    ~HostedChat()
    {
        if (host && host->sendShutdown())
            (void)host->waitForExit();
    }

    void submit()
    {
        ++turns;
        const JSON reply = host->command("turn.submit",
            JSON::makeObject({ { "clientTurnId", JSON("t-" + std::to_string(turns)) }, { "text", JSON("Go on.") } }), chatID);
        if (JSON::member(reply, "ok") != JSON(true))
            throw std::runtime_error("turn.submit failed: " + JSON::encodedText(reply));
    }

    JSON snapshot()
    {
        return JSON::member(host->command("session.open", quix::test::openChat(chatID, gateway.baseURL())), "result");
    }

    // Until the chat rests with a reply for every turn.
    void waitForRest()
    {
        for (;;) {
            const JSON state = snapshot();
            if (JSON::member(state, "assistantMessageCount") == JSON(turns) && text(state, "state") == "idle")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host->clearEvents();
    }

    // Lets the announcements of what happened so far reach the client, and
    // drops them: a window passes, then a command's reply comes after them.
    void settle()
    {
        std::this_thread::sleep_for(3 * changeWindow);
        (void)snapshot();
        host->clearEvents();
    }

    // The next "session.changed" of the chat, read from the host's output.
    void readChange()
    {
        for (;;) {
            const JSON frame = host->readFrame();
            if (text(frame, "kind") == "event" && text(frame, "type") == "session.changed" && text(frame, "sessionId") == chatID)
                return;
        }
    }
};

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[at];
}

void FirstByteToChange(benchmark::State& state)
{
    const auto deltas = static_cast<std::int64_t>(state.range(0));
    constexpr std::int64_t warmDeltas = 3;
    HostedChat chat;
    std::vector<double> samples;
    for (auto _ : state) {
        const fakegateway::ResponsesStream stream = fakegateway::ResponsesStream().text(std::string(static_cast<std::size_t>(deltas), 'x'), deltas);
        const std::vector<fakegateway::ResponsesStream::Event> events = stream.events();
        std::int64_t firstDelta = 0;
        while (events[static_cast<std::size_t>(firstDelta)].name != "response.output_text.delta")
            ++firstDelta;
        const auto pieces = static_cast<std::int64_t>(stream.pieces(fakegateway::Ending::done()).size());
        chat.gateway.enqueue(stream.reply(fakegateway::Ending::done()).stallBetweenWrites("piece", std::chrono::seconds(30)));

        chat.submit();
        // Everything before the first delta, then quiet.
        chat.gateway.release("piece", firstDelta - 1);
        chat.settle();
        for (std::int64_t delta = 0; delta < deltas; ++delta) {
            const Clock::time_point released = Clock::now();
            chat.gateway.release("piece");
            chat.readChange();
            const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
            if (delta >= warmDeltas)
                samples.push_back(milliseconds);
        }
        chat.gateway.release("piece", pieces - firstDelta - deltas);
        chat.waitForRest();
    }
    const double p50 = percentile(samples, 0.50);
    state.counters["p50Ms"] = p50;
    state.counters["p99Ms"] = percentile(samples, 0.99);
    state.counters["p50BeyondWindowMs"] = p50 - std::chrono::duration<double, std::milli>(changeWindow).count();
    state.counters["samples"] = static_cast<double>(samples.size());
}

void ReplyCPU(benchmark::State& state)
{
    const auto deltas = static_cast<std::int64_t>(state.range(0));
    HostedChat chat;
    std::int64_t cpu = 0;
    for (auto _ : state) {
        chat.gateway.enqueue(fakegateway::ResponsesStream()
                                 .text(std::string(static_cast<std::size_t>(deltas) * 4, 'w'), deltas)
                                 .reply(fakegateway::Ending::done()));
        const std::int64_t before = processCPUNanoseconds(chat.host->pid());
        const Clock::time_point start = Clock::now();
        chat.submit();
        chat.waitForRest();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpu += processCPUNanoseconds(chat.host->pid()) - before;
    }
    const double perTurnUs = static_cast<double>(cpu) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["hostCPUPerTurnUs"] = perTurnUs;
    state.counters["hostCPUPerDeltaUs"] = perTurnUs / static_cast<double>(deltas);
}

BENCHMARK(FirstByteToChange)->ArgName("deltas")->Arg(200)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplyCPU)->ArgName("deltas")->Arg(1)->Arg(20'000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
