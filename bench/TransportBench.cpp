// Speed of the gateway transport, each next to its floor measured in the same
// run over the same bytes:
//  - SSE parsing: 16 MiB of 1 KiB server-sent events (a text delta event of
//    the Responses stream, the bulk of a real reply) fed in the exchange's
//    32 KiB parts, against a plain newline split with memchr over the same
//    parts. Goal: the parser at least a third as fast as the split.
//  - A streamed reply end to end: 64 MiB of those events from the loopback
//    fake gateway through HTTPStream, every part fed to the SSE parser and
//    reported consumed, as the request path reads a reply; against the curl
//    program downloading the same reply to /dev/null. Goal: at least half
//    of curl's throughput, with flat memory: peak_rss_growth_MB is how far
//    the process's peak resident set grew during our transfer.
//
// The ratio benchmarks alternate the two sides iteration by iteration, so a
// change of machine load hits both alike; their counters hold both rates and
// the ratio.

#include "Transport/HTTPPartSequence.h"
#include "Transport/HTTPRequest.h"
#include "Transport/HTTPSessionPool.h"
#include "Transport/HTTPStream.h"
#include "Transport/SSEParser.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "fake-gateway/FakeGateway.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace quix;
using Clock = std::chrono::steady_clock;

constexpr std::size_t eventSize = 1024;
constexpr std::size_t partSize = 32'768;

// One text delta event of exactly 1 KiB, as the gateway streams it.
std::string deltaEvent(std::size_t sequence)
{
    std::string event = "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
                        "\"sequence_number\":"
        + std::to_string(sequence) + ",\"item_id\":\"msg_68a1f0c2e4b08190a3d5\",\"output_index\":0,\"content_index\":0,\"delta\":\"";
    const std::string tail = "\"}\n\n";
    static constexpr std::string_view prose = "The parser reads the stream line by line and hands each event on; "
                                              "caf\xC3\xA9 and na\xC3\xAFve words appear now and then. ";
    while (event.size() + tail.size() < eventSize)
        event += prose.substr(0, std::min(prose.size(), eventSize - tail.size() - event.size()));
    // Never end inside a multi-byte character.
    while (static_cast<unsigned char>(event.back()) >= 0x80)
        event.pop_back();
    event.resize(eventSize - tail.size(), '.');
    return event + tail;
}

const std::string& eventBody()
{
    static const std::string body = [] {
        std::string text;
        for (std::size_t i = 0; text.size() < 16 * 1024 * 1024; ++i)
            text += deltaEvent(i);
        return text;
    }();
    return body;
}

std::size_t parseInParts(std::string_view body)
{
    SSEParser parser;
    std::size_t events = 0;
    for (std::size_t i = 0; i < body.size(); i += partSize)
        events += parser.feed(body.substr(i, partSize)).size();
    return events;
}

std::size_t splitInParts(std::string_view body)
{
    // The floor: find every line end and look at the line, nothing else.
    std::size_t lines = 0;
    std::size_t carried = 0;
    for (std::size_t i = 0; i < body.size(); i += partSize) {
        const std::string_view part = body.substr(i, partSize);
        const char* p = part.data();
        const char* const end = p + part.size();
        while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            const char* lineEnd = static_cast<const char*>(found);
            benchmark::DoNotOptimize(std::string_view(p, static_cast<std::size_t>(lineEnd - p)).size() + carried);
            carried = 0;
            ++lines;
            p = lineEnd + 1;
        }
        carried += static_cast<std::size_t>(end - p);
    }
    return lines;
}

void SSEParse(benchmark::State& state)
{
    const std::string& body = eventBody();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseInParts(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(SSEParse)->Unit(benchmark::kMillisecond);

void NewlineSplit(benchmark::State& state)
{
    const std::string& body = eventBody();
    for (auto _ : state)
        benchmark::DoNotOptimize(splitInParts(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(NewlineSplit)->Unit(benchmark::kMillisecond);

void SSEParseVersusSplit(benchmark::State& state)
{
    const std::string& body = eventBody();
    double parseSeconds = 0;
    double splitSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(parseInParts(body));
        parseSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        benchmark::DoNotOptimize(splitInParts(body));
        splitSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double megabytes = static_cast<double>(state.iterations() * body.size()) / 1e6;
    state.counters["parse_MBps"] = megabytes / parseSeconds;
    state.counters["split_MBps"] = megabytes / splitSeconds;
    state.counters["parse_to_split"] = splitSeconds / parseSeconds;
}
BENCHMARK(SSEParseVersusSplit)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- A streamed reply end to end --------------------------------------------

constexpr std::int64_t replyBytes = 64 * 1024 * 1024;

std::int64_t statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stoll(line.substr(field.size() + 1));
    }
    return 0;
}

// Starts a new peak: the kernel sets the peak to the current resident set.
void resetPeakRSS()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Gateway {
    Gateway()
    {
        fakegateway::Reply reply;
        reply.headers.push_back({ "content-type", "text/event-stream" });
        reply.steps = { fakegateway::Step::head(),
            fakegateway::Step::flood("reply", deltaEvent(1), replyBytes / static_cast<std::int64_t>(eventSize)) };
        server.addRoute({ .replies = { reply }, .repeatLast = true });
        server.start();
    }
    fakegateway::FakeGateway server;
};

Gateway& gateway()
{
    static Gateway instance;
    return instance;
}

asio::awaitable<void> readReply(HTTPStream* stream, HTTPPartSequence* parts, std::int64_t* bytes, std::int64_t* events)
{
    SSEParser parser;
    while (auto part = co_await parts->next()) {
        const auto* chunk = part->bytes();
        if (!chunk)
            continue;
        *events += static_cast<std::int64_t>(parser.feed(chunk->data).size());
        *bytes += static_cast<std::int64_t>(chunk->data.size());
        stream->consume(static_cast<std::int64_t>(chunk->data.size()));
    }
}

// Seconds for one reply through HTTPStream; throws when bytes are missing.
double streamOnce(EventLoop& loop, const std::string& url)
{
    HTTPRequest request;
    request.url = url;
    request.setHeader("Accept", "text/event-stream");
    const auto start = Clock::now();
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(request, HTTPSessionPool::shared());
    std::int64_t bytes = 0;
    std::int64_t events = 0;
    runBlocking(loop.executor(), readReply(stream.get(), &parts, &bytes, &events));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != replyBytes || events != replyBytes / static_cast<std::int64_t>(eventSize))
        throw std::runtime_error("incomplete reply: " + std::to_string(bytes) + " bytes");
    return seconds;
}

// Seconds the curl program took for the transfer itself, by its own clock
// (so its process start is not counted against it).
double curlOnce(const std::string& url)
{
    const std::string command = "curl --silent --show-error --noproxy '*' -o /dev/null -w '%{time_total} %{size_download}' '" + url + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run curl");
    double seconds = 0;
    long long size = 0;
    const int read = std::fscanf(pipe, "%lf %lld", &seconds, &size);
    ::pclose(pipe);
    if (read != 2 || size != replyBytes)
        throw std::runtime_error("curl did not download the whole reply");
    return seconds;
}

void StreamedReplyVersusCurl(benchmark::State& state)
{
    EventLoop loop(2);
    const std::string url = gateway().server.url("/v1/responses");
    // Warm both up once: the connection, the pool's session, the page cache.
    (void)streamOnce(loop, url);
    (void)curlOnce(url);

    double streamSeconds = 0;
    double curlSeconds = 0;
    std::int64_t peakGrowthKB = 0;
    for (auto _ : state) {
        const std::int64_t baseline = statusKilobytes("VmRSS");
        resetPeakRSS();
        streamSeconds += streamOnce(loop, url);
        peakGrowthKB = std::max(peakGrowthKB, statusKilobytes("VmHWM") - baseline);
        curlSeconds += curlOnce(url);
    }
    const double megabytes = static_cast<double>(state.iterations() * replyBytes) / 1e6;
    state.counters["stream_MBps"] = megabytes / streamSeconds;
    state.counters["curl_MBps"] = megabytes / curlSeconds;
    state.counters["stream_to_curl"] = curlSeconds / streamSeconds;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakGrowthKB) / 1e3;
}
BENCHMARK(StreamedReplyVersusCurl)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
