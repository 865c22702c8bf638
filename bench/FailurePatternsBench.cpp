// Speed of the failure rules on the largest provider message the host keeps:
// an error body of 8 MiB. Every failed request runs the context-overflow,
// quota and transient pattern sets over its provider message before the run
// loop decides to retry, so their cost must stay small however large the
// message. The rules search the whole text; what bounds a backtracking near
// miss is the engine's match limit, which machine code counts over the whole
// search. The last benchmarks show one pattern over the whole near miss (it
// stops at the match limit and gives no answer) and an interpreted pattern
// from outside under its step limit. Figures on the development machine
// (Release, under load), over the whole 8 MiB: the context-overflow set over
// prose 58 ms, with the sentence at the end 19 ms, over the near miss
// 113 ms; the quota and transient patterns 247 ms; the whole retry decision
// 307 ms; one pattern over the near miss 41 ms; an interpreted pattern from
// outside 85 ms. Messages this large are rare (an error body is cut at
// 64 KiB; only a streamed error event can be this long), and the cost
// grows with the length: over 64 KiB it is about a hundredth of these.
//
// Texts: ordinary prose that matches nothing (the worst case for a set of
// alternatives, since every pattern scans to the end), a near miss built
// from the words of a context-overflow pattern without its ending, which
// makes the backtracking patterns work hardest, and prose with the overflow
// sentence at its very end.

#include "Provider/ProviderFailureRules.h"
#include "Provider/RegularExpression.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quix;

constexpr std::size_t textSize = 8 * 1024 * 1024;

std::string repeated(std::string_view piece)
{
    std::string text;
    text.reserve(textSize + piece.size());
    while (text.size() < textSize)
        text += piece;
    text.resize(textSize);
    return text;
}

const std::string& prose()
{
    static const std::string text = repeated("the gateway could not handle the request for this model; details follow. ");
    return text;
}

const std::string& nearMiss()
{
    static const std::string text = repeated("input token count of the prompt exceeds the maximu ");
    return text;
}

void BM_IsContextOverflow_Prose(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::isContextOverflow(prose()));
}
BENCHMARK(BM_IsContextOverflow_Prose)->Unit(benchmark::kMillisecond);

const std::string& proseThenOverflow()
{
    static const std::string text = prose() + " input token count 300000 exceeds the maximum of 200000";
    return text;
}

void BM_IsContextOverflow_SentenceAtTheEnd(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::isContextOverflow(proseThenOverflow()));
}
BENCHMARK(BM_IsContextOverflow_SentenceAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_IsContextOverflow_NearMiss(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::isContextOverflow(nearMiss()));
}
BENCHMARK(BM_IsContextOverflow_NearMiss)->Unit(benchmark::kMillisecond);

void BM_QuotaAndTransient_Prose(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuixProviderRules::quotaPattern().matches(prose()));
        benchmark::DoNotOptimize(QuixProviderRules::transientPattern().matches(prose()));
    }
}
BENCHMARK(BM_QuotaAndTransient_Prose)->Unit(benchmark::kMillisecond);

// The whole decision the run loop makes for one failure.
void BM_IsRetryableFailure_Prose(benchmark::State& state)
{
    AgentError error("provider_http", "Provider returned HTTP 400.");
    error.providerMessage = prose();
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::isRetryableFailure(error));
}
BENCHMARK(BM_IsRetryableFailure_Prose)->Unit(benchmark::kMillisecond);

// One of the context-overflow patterns alone over the whole near miss.
void BM_OnePatternUnbounded_NearMiss(benchmark::State& state)
{
    const RegularExpression pattern("input token count.*exceeds the maximum",
        RegularExpression::CaseSensitivity::insensitive, RegularExpression::Execution::machineCode);
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.search(nearMiss()));
}
BENCHMARK(BM_OnePatternUnbounded_NearMiss)->Unit(benchmark::kMillisecond);

// Patterns from outside (tool schemas) run interpreted under a step limit
// over the whole search; this is the longest such a search can take.
void BM_OutsidePatternNearMiss_StepLimit(benchmark::State& state)
{
    const RegularExpression pattern("input token count.*exceeds the maximum", RegularExpression::CaseSensitivity::insensitive);
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern.search(nearMiss()));
}
BENCHMARK(BM_OutsidePatternNearMiss_StepLimit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
