// Masking a streamed 32 MiB response body the way the trace store does (the
// reply's event stream in the chunks it arrives in, a final empty call at the
// end), next to memchr over the same bytes in the same chunks: the floor of
// any pass that reads every byte once.
//
// The body is a Responses event stream of text deltas whose JSON holds the
// escapes a real reply has ("\n", "\"", "\u00e9"), echoing one of the
// request's secrets, plain or escaped, about once per MiB. The request has
// two secrets: a bearer key and a configured key header.

#include "BenchSupport.h"

#include "Capture/CaptureCredentials.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quix::CaptureCredentials;

constexpr std::size_t bodyBytes = 32 * 1024 * 1024;
const std::string bearerKey = "sk-proj-7f3a9c2e4b1d8f6a0c5e3b9d7a1f4c8e2b6d0a9f";
const std::string headerKey = "gw-key-0123456789abcdef0123";

CaptureCredentials benchCredentials()
{
    return CaptureCredentials({ { "Content-Type", "application/json" }, { "Accept", "text/event-stream" },
                                  { "Authorization", "Bearer " + bearerKey }, { "X-Gateway-Key", headerKey } },
        { "X-Gateway-Key" });
}

// With `escapes`, some words are written with JSON escapes, as text with
// accents, line breaks and quotes is.
std::string makeBody(bool escapes)
{
    {
        static const char* const escaped[] = { "the", "request", "masker", "keeps", "every", "offset", "of", "a",
            "streamed", "reply", "while", "it", "searches", "for", "secrets", "caf\\u00e9", "line\\n", "\\\"quoted\\\"",
            "path/to/file.cpp", "42", "and", "then" };
        static const char* const plain[] = { "the", "request", "masker", "keeps", "every", "offset", "of", "a",
            "streamed", "reply", "while", "it", "searches", "for", "secrets", "caf\xc3\xa9", "line", "quoted",
            "path/to/file.cpp", "42", "and", "then" };
        const char* const* words = escapes ? escaped : plain;
        quix::bench::Random random(1234);
        std::string out;
        out.reserve(bodyBytes + 4096);
        std::size_t nextEcho = 1 << 20;
        int sequence = 0;
        while (out.size() < bodyBytes) {
            std::string delta;
            const std::size_t count = 4 + random.below(12);
            for (std::size_t i = 0; i < count; ++i) {
                delta += words[random.below(std::size(escaped))];
                delta += ' ';
            }
            if (out.size() >= nextEcho) {
                // Alternately the plain key and the header key with its
                // slashes and letters escaped.
                delta += (sequence % 2 == 0 || !escapes) ? bearerKey : "gw-key-\\u0030123456789abcdef0123";
                nextEcho += 1 << 20;
            }
            out += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":"
                   "\"msg_0a1b2c3d\",\"output_index\":0,\"content_index\":0,\"sequence_number\":";
            out += std::to_string(++sequence);
            out += ",\"delta\":\"";
            out += delta;
            out += "\"}\n\n";
        }
        out.resize(bodyBytes);
        return out;
    }
}

const std::string& streamedBody()
{
    static const std::string body = makeBody(true);
    return body;
}

const std::string& plainBody()
{
    static const std::string body = makeBody(false);
    return body;
}

// The chunk sizes a socket read hands over: between 1 and 16 KiB.
const std::vector<std::size_t>& chunkSizes()
{
    static const std::vector<std::size_t> sizes = [] {
        quix::bench::Random random(99);
        std::vector<std::size_t> out;
        std::size_t total = 0;
        while (total < bodyBytes) {
            const std::size_t size = std::min<std::size_t>(1024 + random.below(15 * 1024 + 1), bodyBytes - total);
            out.push_back(size);
            total += size;
        }
        return out;
    }();
    return sizes;
}

void BM_MemchrOverTheBody(benchmark::State& state)
{
    const std::string& body = streamedBody();
    const std::vector<std::size_t>& sizes = chunkSizes();
    for (auto _ : state) {
        std::size_t offset = 0;
        for (const std::size_t size : sizes) {
            // A byte the body never holds: memchr reads every byte.
            benchmark::DoNotOptimize(std::memchr(body.data() + offset, '\x01', size));
            offset += size;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_MemchrOverTheBody)->Unit(benchmark::kMillisecond);

void maskBody(benchmark::State& state, const std::string& body)
{
    const std::vector<std::size_t>& sizes = chunkSizes();
    const CaptureCredentials credentials = benchCredentials();
    std::int64_t replacements = 0;
    for (auto _ : state) {
        CaptureCredentials::ResponseMasker masker(credentials);
        std::size_t offset = 0;
        std::size_t released = 0;
        for (const std::size_t size : sizes) {
            released += masker.feed(std::string_view(body).substr(offset, size), false).size();
            offset += size;
        }
        released += masker.feed({}, true).size();
        if (released != body.size())
            state.SkipWithError("the masker lost bytes");
        replacements = masker.replacements();
    }
    state.counters["replacements"] = static_cast<double>(replacements);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_MaskTheStreamedBody(benchmark::State& state)
{
    maskBody(state, streamedBody());
}
BENCHMARK(BM_MaskTheStreamedBody)->Unit(benchmark::kMillisecond);

// The same without a single backslash: the plain pass alone.
void BM_MaskAStreamedBodyWithoutEscapes(benchmark::State& state)
{
    maskBody(state, plainBody());
}
BENCHMARK(BM_MaskAStreamedBodyWithoutEscapes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
