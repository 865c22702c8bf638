// Speed of the failure rules on the largest provider message the host keeps:
// an error body of 8 MiB. Every failed request runs the context-overflow,
// quota and transient pattern sets over its provider message before the run
// loop decides to retry, so their cost must stay small however large the
// message. The rules search only the start of a text (64 KiB), which bounds
// them; the last benchmark searches a whole 8 MiB text with one pattern to
// show what the bound saves. Figures on the development machine (Release):
// about 0.3 ms for the context-overflow set over prose, 0.6 ms over the near
// miss, 1 ms for the quota and transient patterns, 3 ms for the whole retry
// decision (most of it copying the 8 MiB message); one pattern over the
// whole near-miss text takes about 27 ms and then gives no answer at all,
// since it stops at the match limit; an interpreted pattern from outside
// gives up within about 40 ms on the same text.
//
// Texts: ordinary prose that matches nothing (the worst case for a set of
// alternatives, since every pattern scans to the end), and a near miss built
// from the words of a context-overflow pattern without its ending, which
// makes the backtracking patterns work hardest.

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

// For comparison: one of the context-overflow patterns, compiled the same
// way, over the whole text instead of its start.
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
