// Speed of the host's JSON reader and canonical encoder, next to nlohmann::json
// (a typical general-purpose library) and simdjson's DOM parser (the fastest
// reader there is), on three inputs generated here, deterministically:
//  - Frame: one 4 MiB object of nested objects with long strings, the shape
//    of a large protocol frame or stored record;
//  - Journal: 10,000 journal records, one JSON object per line, each read on
//    its own as the journal reader does;
//  - Numbers: arrays of integers and of doubles written at full precision.
//
// Two more measure objects with non-ASCII keys, which compare by canonical
// equivalence rather than by bytes:
//  - NonASCIIKeySet: 20,000 distinct keys with accented letters set one by
//    one into an object, in no particular order, as a model's or provider's
//    object is built up; the same with plain ASCII keys is its floor;
//  - DecomposedKeys: a 4 MiB frame whose keys are all in decomposed form
//    ("e" + U+0301), parsed, and then read for the fields the protocol
//    service reads from every frame (none of them present); and the copy
//    without its "commandId" that the service digests for every command.
//
// Every benchmark of one input reports bytes_per_second over the same input
// text, so the ratio of two rates is the ratio of their speeds. Goal: our
// parse and our encode each at least three times nlohmann's on every input.

#include "Values/JSON.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using quix::bench::Random;

constexpr std::string_view words[] = {
    "the", "session", "journal", "returns", "a", "value", "with", "every", "tool", "call", "and", "its",
    "result", "file", "src/main.cpp", "line", "function", "error:", "warning", "build", "test", "passed",
    "failed", "if", "(x", "==", "0)", "{", "}", "return;", "const", "auto&", "std::string", "path",
    "/home/user/project", "résumé", "naïve", "über", "→", "✓", "日本語", "😀",
};

// Prose and code: mostly ASCII words, some non-ASCII, and characters that
// need escapes (newlines, tabs, quotation marks, backslashes).
std::string prose(Random& random, std::size_t length)
{
    std::string text;
    text.reserve(length + 16);
    while (text.size() < length) {
        const auto roll = random.below(100);
        if (roll < 4)
            text += "\\n";
        else if (roll < 5)
            text += "\\t";
        else if (roll < 6)
            text += "\\\"";
        else if (roll < 7)
            text += "\\\\";
        else
            text += ' ';
        // Non-ASCII words are rarer than their share of the list.
        const auto pick = random.below(100) < 97 ? random.below(35) : 35 + random.below(std::size(words) - 35);
        text += words[pick];
    }
    return text;
}

std::string identifier(Random& random, std::string_view prefix)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string id(prefix);
    for (int i = 0; i < 24; ++i)
        id += hex[random.below(16)];
    return id;
}

std::string jsonString(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string timestamp(Random& random)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "2026-%02d-%02dT%02d:%02d:%02d.%03dZ", 1 + static_cast<int>(random.below(12)),
        1 + static_cast<int>(random.below(28)), static_cast<int>(random.below(24)), static_cast<int>(random.below(60)),
        static_cast<int>(random.below(60)), static_cast<int>(random.below(1000)));
    return buffer;
}

// One record of the frame: nested objects, long strings, a few numbers. Keys
// come in writing order, not sorted, as a foreign writer would send them.
std::string frameItem(Random& random, int index)
{
    std::string item = "{\"id\":" + jsonString(identifier(random, "item_")) + ",\"index\":" + std::to_string(index)
        + ",\"title\":" + jsonString(prose(random, 40)) + ",\"body\":" + jsonString(prose(random, 1500 + random.below(3000)))
        + ",\"meta\":{\"author\":" + jsonString(prose(random, 12)) + ",\"created\":" + jsonString(timestamp(random))
        + ",\"tags\":[" + jsonString("alpha") + "," + jsonString("beta") + "],\"score\":"
        + std::to_string(random.below(10000) / 100.0) + ",\"flags\":{\"pinned\":" + (random.below(2) ? "true" : "false")
        + ",\"archived\":false,\"owner\":null}},\"children\":[";
    const auto children = random.below(4);
    for (std::uint64_t c = 0; c < children; ++c) {
        if (c)
            item += ",";
        item += "{\"kind\":\"note\",\"text\":" + jsonString(prose(random, 200 + random.below(600))) + ",\"offset\":"
            + std::to_string(random.below(100000)) + "}";
    }
    item += "]}";
    return item;
}

std::string makeFrame()
{
    Random random(1);
    std::string frame = "{\"kind\":\"reply\",\"commandId\":\"cmd-1\",\"ok\":true,\"result\":{\"items\":[";
    constexpr std::size_t target = 4 * 1024 * 1024;
    for (int index = 0; frame.size() < target - 8000; ++index) {
        if (index)
            frame += ",";
        frame += frameItem(random, index);
    }
    frame += "],\"more\":false}}";
    return frame;
}

// A journal record as the host writes it: canonical, so keys are sorted.
std::string journalRecord(Random& random, const std::string& previousID)
{
    const std::string id = identifier(random, "evt_");
    const auto kind = random.below(10);
    std::string message;
    if (kind < 4) {
        message = "{\"content\":[{\"text\":" + jsonString(prose(random, 100 + random.below(1500)))
            + ",\"type\":\"text\"}],\"role\":\"assistant\"}";
    } else if (kind < 6) {
        message = "{\"content\":[{\"text\":" + jsonString(prose(random, 20 + random.below(400)))
            + ",\"type\":\"text\"}],\"role\":\"user\"}";
    } else if (kind < 8) {
        message = "{\"content\":[{\"text\":" + jsonString(prose(random, 30 + random.below(200)))
            + ",\"type\":\"text\"},{\"arguments\":{\"command\":" + jsonString(prose(random, 20 + random.below(100)))
            + ",\"timeout\":" + std::to_string(1000 * (1 + random.below(120))) + "},\"id\":"
            + jsonString(identifier(random, "call_")) + ",\"name\":\"shell\",\"type\":\"tool_call\"}],\"role\":\"assistant\"}";
    } else {
        message = "{\"content\":[{\"output\":" + jsonString(prose(random, 200 + random.below(4000)))
            + ",\"status\":\"completed\",\"toolCallId\":" + jsonString(identifier(random, "call_"))
            + ",\"type\":\"tool_result\"}],\"role\":\"tool\"}";
    }
    return "{\"id\":" + jsonString(id) + ",\"message\":" + message + ",\"parentId\":" + jsonString(previousID)
        + ",\"timestamp\":" + jsonString(timestamp(random)) + ",\"type\":\"message\",\"usage\":{\"input\":"
        + std::to_string(random.below(200000)) + ",\"output\":" + std::to_string(random.below(8000)) + "}}";
}

std::vector<std::string> makeJournal()
{
    Random random(2);
    std::vector<std::string> lines;
    lines.reserve(10000);
    std::string previousID = "evt_root";
    for (int i = 0; i < 10000; ++i) {
        lines.push_back(journalRecord(random, previousID));
        previousID = lines.back().substr(7, 28);
    }
    return lines;
}

std::string makeNumbers()
{
    Random random(3);
    std::string text = "{\"tokens\":[";
    for (int i = 0; i < 100000; ++i) {
        if (i)
            text += ",";
        text += std::to_string(random.below(200000));
    }
    text += "],\"embedding\":[";
    char buffer[64];
    for (int i = 0; i < 100000; ++i) {
        if (i)
            text += ",";
        std::snprintf(buffer, sizeof buffer, "%.17g", (random.unit() - 0.5) * 2.0);
        text += buffer;
    }
    text += "],\"points\":[";
    for (int i = 0; i < 50000; ++i) {
        if (i)
            text += ",";
        std::snprintf(buffer, sizeof buffer, "[%.3f,%.3f,%.6e]", random.unit() * 1000, -random.unit() * 1000,
            random.unit() * 1e-9);
        text += buffer;
    }
    text += "]}";
    return text;
}

const std::string& frame()
{
    static const std::string text = makeFrame();
    return text;
}

const std::vector<std::string>& journal()
{
    static const std::vector<std::string> lines = makeJournal();
    return lines;
}

std::int64_t journalBytes()
{
    std::int64_t total = 0;
    for (const auto& line : journal())
        total += static_cast<std::int64_t>(line.size());
    return total;
}

const std::string& numbers()
{
    static const std::string text = makeNumbers();
    return text;
}

const std::string& document(int which) { return which == 0 ? frame() : numbers(); }
const char* documentName(int which) { return which == 0 ? "Frame" : "Numbers"; }

// --- Whole documents (frame, numbers) ------------------------------------------

void QuixParse(benchmark::State& state)
{
    const auto& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::JSON::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(documentName(static_cast<int>(state.range(0))));
}

void QuixEncode(benchmark::State& state)
{
    const auto& text = document(static_cast<int>(state.range(0)));
    const auto value = quix::JSON::parse(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::JSON::encodedData(value));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(documentName(static_cast<int>(state.range(0))));
}

void NlohmannParse(benchmark::State& state)
{
    const auto& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(documentName(static_cast<int>(state.range(0))));
}

void NlohmannEncode(benchmark::State& state)
{
    const auto& text = document(static_cast<int>(state.range(0)));
    const auto value = nlohmann::json::parse(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(documentName(static_cast<int>(state.range(0))));
}

void SimdjsonParse(benchmark::State& state)
{
    const auto& text = document(static_cast<int>(state.range(0)));
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto result = parser.parse(padded);
        if (result.error()) {
            state.SkipWithError("simdjson refused the input");
            return;
        }
        benchmark::DoNotOptimize(result.value_unsafe());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(documentName(static_cast<int>(state.range(0))));
}

// --- Objects with non-ASCII keys ------------------------------------------------

constexpr std::string_view precomposedE = "\xC3\xA9";
constexpr std::string_view decomposedE = "e\xCC\x81";

// Distinct keys with the accent given, shuffled.
std::vector<std::string> shuffledKeys(std::size_t count, std::string_view accent)
{
    Random random(4);
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string key = "r";
        key.append(accent).append("sum").append(accent).append("-").append(std::to_string(i));
        keys.push_back(std::move(key));
    }
    for (std::size_t i = count; i > 1; --i)
        std::swap(keys[i - 1], keys[random.below(i)]);
    return keys;
}

const std::string& decomposedKeyFrame()
{
    static const std::string text = [] {
        std::string frame = "{";
        constexpr std::size_t target = 4 * 1024 * 1024;
        for (std::size_t index = 0; frame.size() < target; ++index) {
            if (index)
                frame += ",";
            std::string key = "caf";
            key.append(decomposedE).append("-").append(std::to_string(index));
            frame += jsonString(key) + ":" + std::to_string(index % 1000);
        }
        frame += "}";
        return frame;
    }();
    return text;
}

void QuixSetKeys(benchmark::State& state, std::string_view accent)
{
    const auto keys = shuffledKeys(static_cast<std::size_t>(state.range(0)), accent);
    for (auto _ : state) {
        quix::JSON::Object object;
        for (const auto& key : keys)
            object.set(key, quix::JSON(1));
        benchmark::DoNotOptimize(object);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void QuixSetNonASCIIKeys(benchmark::State& state) { QuixSetKeys(state, precomposedE); }
void QuixSetASCIIKeys(benchmark::State& state) { QuixSetKeys(state, "e"); }

void QuixParseDecomposedKeys(benchmark::State& state)
{
    const auto& text = decomposedKeyFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::JSON::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void QuixParseDecomposedKeysAndRead(benchmark::State& state)
{
    const auto& text = decomposedKeyFrame();
    for (auto _ : state) {
        const auto value = quix::JSON::parse(text);
        for (const char* field : { "commandId", "kind", "hostEpoch", "method", "params", "v" })
            benchmark::DoNotOptimize(&quix::JSON::member(value, field));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void QuixExcludeFromDecomposedKeys(benchmark::State& state)
{
    const auto& text = decomposedKeyFrame();
    const auto value = quix::JSON::parse(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::JSON::membersExcluding(value, { "commandId" }));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// --- Journal: one record per line ----------------------------------------------

void QuixParseJournal(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& line : journal())
            benchmark::DoNotOptimize(quix::JSON::parse(line));
    }
    state.SetBytesProcessed(state.iterations() * journalBytes());
}

void QuixEncodeJournal(benchmark::State& state)
{
    std::vector<quix::JSON> values;
    for (const auto& line : journal())
        values.push_back(quix::JSON::parse(line));
    for (auto _ : state) {
        for (const auto& value : values)
            benchmark::DoNotOptimize(quix::JSON::encodedData(value));
    }
    state.SetBytesProcessed(state.iterations() * journalBytes());
}

void NlohmannParseJournal(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& line : journal())
            benchmark::DoNotOptimize(nlohmann::json::parse(line));
    }
    state.SetBytesProcessed(state.iterations() * journalBytes());
}

void NlohmannEncodeJournal(benchmark::State& state)
{
    std::vector<nlohmann::json> values;
    for (const auto& line : journal())
        values.push_back(nlohmann::json::parse(line));
    for (auto _ : state) {
        for (const auto& value : values)
            benchmark::DoNotOptimize(value.dump());
    }
    state.SetBytesProcessed(state.iterations() * journalBytes());
}

void SimdjsonParseJournal(benchmark::State& state)
{
    std::vector<simdjson::padded_string> padded;
    for (const auto& line : journal())
        padded.emplace_back(line);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& line : padded) {
            auto result = parser.parse(line);
            if (result.error()) {
                state.SkipWithError("simdjson refused the input");
                return;
            }
            benchmark::DoNotOptimize(result.value_unsafe());
        }
    }
    state.SetBytesProcessed(state.iterations() * journalBytes());
}

// The arguments select the document: 0 the frame, 1 the numbers.
BENCHMARK(QuixParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixParseJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannParseJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(SimdjsonParseJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixEncodeJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannEncodeJournal)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixSetNonASCIIKeys)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixSetASCIIKeys)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixParseDecomposedKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixParseDecomposedKeysAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(QuixExcludeFromDecomposedKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
