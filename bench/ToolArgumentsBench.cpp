// Speed of the tool argument schema checks on hostile schemas and values:
// schemas come from MCP servers and arguments from models, and the check runs
// once per tool call before the tool does.
//
// uniqueItems over 5,040 objects that hold the same seven values under seven
// keys in every order: each object must hash apart from the others, or the
// check falls back to comparing every pair (about 3 s before objects were
// hashed in a canonical member order). A "pattern" on the items of an array
// of 50,000 short strings: one compiled pattern for the call and one step
// budget for all its searches. Figures on the development machine (Release,
// under load; before the canonical hash and the per-call patterns, then
// after): uniqueItems 271 ms, then 1.1 ms (3.3 s, then 0.14 s in a Debug
// build); 50,000 pattern items 95 ms, then 34 ms; coercion of 50,000 items
// through two alternatives 215 ms, then 110 ms.

#include "Provider/ToolArguments.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace quix;

JSON permutationObjects()
{
    std::vector<int> values { 1, 2, 3, 4, 5, 6, 7 };
    const char* keys[] = { "a", "b", "c", "d", "e", "f", "g" };
    JSON::Array elements;
    do {
        JSON::Object object;
        for (std::size_t i = 0; i < values.size(); ++i)
            object.set(keys[i], JSON(values[i]));
        elements.emplace_back(std::move(object));
    } while (std::next_permutation(values.begin(), values.end()));
    return JSON(std::move(elements));
}

void BM_UniqueItems_PermutationObjects(benchmark::State& state)
{
    const JSON value = permutationObjects();
    const JSON schema = JSON::parse(R"({"uniqueItems":true})");
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::schemaAccepts(value, schema));
}
BENCHMARK(BM_UniqueItems_PermutationObjects)->Unit(benchmark::kMillisecond);

void BM_Pattern_FiftyThousandItems(benchmark::State& state)
{
    JSON::Array elements;
    for (int i = 0; i < 50'000; ++i)
        elements.emplace_back("item-" + std::to_string(i));
    const JSON value(std::move(elements));
    const JSON schema = JSON::parse(R"({"type":"array","items":{"type":"string","pattern":"^item-[0-9]+$"}})");
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::schemaAccepts(value, schema));
}
BENCHMARK(BM_Pattern_FiftyThousandItems)->Unit(benchmark::kMillisecond);

void BM_Coerce_FiftyThousandItemsWithAlternatives(benchmark::State& state)
{
    JSON::Array elements;
    for (int i = 0; i < 50'000; ++i)
        elements.emplace_back(std::to_string(i));
    const JSON value(std::move(elements));
    const JSON schema = JSON::parse(
        R"({"type":"array","items":{"anyOf":[{"type":"string","pattern":"^id-"},{"type":"integer"}]}})");
    for (auto _ : state)
        benchmark::DoNotOptimize(QuixProviderRules::coerceArguments(value, schema));
}
BENCHMARK(BM_Coerce_FiftyThousandItemsWithAlternatives)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
