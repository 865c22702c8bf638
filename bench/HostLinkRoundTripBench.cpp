// A command round trip through the application's host supervisor, next to a
// raw pipe client sending the same frames to the same host.
//
// The raw side is ProtocolDriver: it writes the command line and reads lines
// until the reply with its id comes back, blocking in poll(). The supervisor
// side is the application's whole path: HostSupervisor::request on the main
// actor (admission, the command frame, the acknowledgment timer), the
// transport's queue and its pipe writer, the host, the transport's reader and
// frame decoder, the inbox, the hop to the main thread through Qt's event
// loop (the main thread waits in Qt's poll as the application's does), and
// the reply handling. Both measure one command in flight, from the start of
// the send to the reply in hand. Goal: the supervisor's p50 at most twice the
// raw client's, or at most 50 us above it.

#include "HostLink/HostSupervisor.h"

#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/MainActor.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"

#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using quix::JSON;
using Clock = std::chrono::steady_clock;
namespace app = quix::app;

constexpr const char* cheapMethod = "runtime.info";

struct Percentiles {
    double p50 { 0 };
    double p99 { 0 };
};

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
        return samples[static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1))];
    };
    return { at(0.50), at(0.99) };
}

void report(benchmark::State& state, const char* name, const std::vector<double>& latencies)
{
    const auto figures = percentiles(latencies);
    state.counters["p50_us"] = figures.p50;
    state.counters["p99_us"] = figures.p99;
    state.SetItemsProcessed(state.iterations());
    results()[name] = figures;
}

void BM_RawPipeRoundTrip(benchmark::State& state)
{
    quix::test::ProtocolDriver driver;
    if (JSON::stringValue(JSON::member(driver.hello(), "kind")) != "ready") {
        state.SkipWithError("the host did not complete the handshake");
        return;
    }
    const auto roundTrip = [&] {
        const auto id = driver.nextCommandId();
        const auto line = JSON::encodedData(driver.commandFrame(id, cheapMethod, JSON(JSON::Object {}))) + "\n";
        const auto sent = Clock::now();
        driver.sendRaw(line);
        (void)driver.awaitReply(id);
        return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
    };
    for (int i = 0; i < 200; ++i)
        (void)roundTrip();
    std::vector<double> latencies;
    for (auto _ : state)
        latencies.push_back(roundTrip());
    report(state, "raw", latencies);
}

// Runs `body` on the main actor and waits in Qt's event loop until it ends.
void runOnMain(std::function<asio::awaitable<void>()> body)
{
    bool done = false;
    auto run = [](std::function<asio::awaitable<void>()> work, bool* finished) -> asio::awaitable<void> {
        try {
            co_await work();
        } catch (...) {
            std::fputs("a supervisor step failed\n", stderr);
        }
        *finished = true;
    };
    auto task = quix::spawnTask(app::mainExecutor(), run(std::move(body), &done), "bench");
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_SupervisorRoundTrip(benchmark::State& state)
{
    app::ContinuousClock clock;
    app::MainQueue queue(clock);
    // The transports' loop spins for a while after each step, as the host's
    // own loop does: a reply comes back after the host's own wake-ups (about
    // a hundred microseconds when its threads have gone to sleep), and a
    // sleeping loop thread would add its own wake-up on top. With 50 us the
    // loop had gone to sleep before most replies; 300 us catches them.
    quix::EventLoop loop(quix::EventLoop::Options { .threadCount = 1, .spinBeforeSleep = std::chrono::microseconds(300) });
    char folder[] = "/tmp/quix-hostlink-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path project(folder);
    quix::WorkerPool pool(1, 4);
    app::HostSupervisor::Environment environment { app::Places::current(), loop.executor(), &clock, nullptr, "1.0",
        std::string("1"), false, {}, [] { return 0.0; }, {}, &pool };
    auto supervisor = app::HostSupervisor::make(std::move(environment));
    bool ready = false;
    runOnMain([&]() -> asio::awaitable<void> {
        // Locals: g++ 12 destroys temporaries of a co_await expression twice
        // when the awaited coroutine throws.
        std::filesystem::path cwd = project;
        std::filesystem::path state = project / "state";
        std::string path = "/usr/bin:/bin";
        co_await supervisor->connect(std::move(cwd), std::move(state), std::move(path), {});
        ready = true;
    });
    if (!ready) {
        state.SkipWithError("the supervisor did not connect");
        std::filesystem::remove_all(project);
        return;
    }
    std::uint64_t next = 0;
    double latency = 0;
    const auto roundTrip = [&] {
        runOnMain([&]() -> asio::awaitable<void> {
            const auto sent = Clock::now();
            std::string method = cheapMethod;
            std::string id = "B-" + std::to_string(next++);
            quix::JSON::Object params;
            (void)co_await supervisor->request(std::move(method), std::nullopt, std::move(params), std::move(id));
            latency = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
        });
        return latency;
    };
    for (int i = 0; i < 200; ++i)
        (void)roundTrip();
    std::vector<double> latencies;
    for (auto _ : state)
        latencies.push_back(roundTrip());
    report(state, "supervisor", latencies);
    runOnMain([&]() -> asio::awaitable<void> { co_await supervisor->stopAndWait(); });
    supervisor.reset();
    std::filesystem::remove_all(project);
}

BENCHMARK(BM_RawPipeRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SupervisorRoundTrip)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    app::ignoreBrokenPipeSignal();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto raw = results().find("raw");
    const auto supervisor = results().find("supervisor");
    if (raw != results().end() && supervisor != results().end() && raw->second.p50 > 0)
        std::printf("supervisor p50 %.1f us, p99 %.1f us; raw p50 %.1f us, p99 %.1f us; p50 ratio %.2f, added %.1f us "
                    "(goal: at most 2, or at most 50 us added)\n",
            supervisor->second.p50, supervisor->second.p99, raw->second.p50, raw->second.p99,
            supervisor->second.p50 / raw->second.p50, supervisor->second.p50 - raw->second.p50);
    return 0;
}
