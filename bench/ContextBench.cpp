// The two reads of a chat's context that grow with the chat:
//  - Replay: rebuilding the message lists of a 2,000-message chat from its
//    journal records, with an image on every 20th message and a context
//    record after every 10th, each naming the 20 messages before it (the
//    shape a long agent chat with frequent context changes takes);
//  - PreviewPages: reading every page of the complete prepared request of a
//    context preview whose body is about 8 MiB, the way the application
//    pages through it, next to pretty-printing that body once.
// The inputs are generated here, deterministically.

#include "Conversation/ContextPreview.h"
#include "Conversation/ContextReplay.h"
#include "Shared/PrettyJSON.h"
#include "Values/AgentError.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using quix::ChatMessage;
using quix::ContextPreview;
using quix::JSON;
using quix::bench::chatProse;
using quix::bench::Random;

// Id lists are read as they are; checkpoints and branches do not occur.
class BenchRules final : public quix::ContextReplay::Rules {
public:
    [[nodiscard]] std::vector<std::string> checkReferences(const JSON& value) const override
    {
        std::vector<std::string> ids;
        for (const JSON& element : JSON::arrayElements(value))
            ids.push_back(*element.stringIfAny());
        return ids;
    }
    [[nodiscard]] quix::ContextReplay::Checkpoint validateCheckpoint(const JSON&,
        const std::vector<ChatMessage>&) const override
    {
        throw quix::AgentError("session_damaged", "No checkpoints here");
    }
    void applyBranch(const JSON&, quix::ContextReplayState&) const override { }
    void applyLegacyBranch(const std::optional<std::string>&, const std::optional<std::string>&,
        const std::vector<std::string>&, quix::ContextReplayState&) const override
    {
    }
};

std::vector<JSON> chatRecords()
{
    Random random(5);
    std::vector<JSON> records;
    std::vector<std::string> ids;
    for (int index = 0; index < 2000; ++index) {
        const std::string id = "msg-" + std::to_string(index);
        JSON::Array content { JSON::makeObject({ { "type", "text" }, { "text", chatProse(random, 200 + random.below(800)) } }) };
        if (index % 20 == 0) {
            content.push_back(JSON::makeObject({ { "type", "image" }, { "mimeType", "image/png" },
                { "data", std::string(64 * 1024, 'A') } }));
        }
        records.push_back(JSON::makeObject({
            { "type", "message" },
            { "id", id },
            { "message", JSON::makeObject({ { "role", index % 2 ? "assistant" : "user" }, { "content", JSON(std::move(content)) } }) },
        }));
        ids.push_back(id);
        if (index % 10 == 9) {
            JSON::Array named;
            for (std::size_t back = ids.size() >= 20 ? ids.size() - 20 : 0; back < ids.size(); ++back)
                named.push_back(JSON(ids[back]));
            records.push_back(JSON::makeObject({
                { "type", "custom" },
                { "customType", "quix-app.native.context.v1" },
                { "data", JSON::makeObject({ { "ids", JSON(std::move(named)) } }) },
            }));
        }
    }
    return records;
}

void Replay(benchmark::State& state)
{
    const std::vector<JSON> records = chatRecords();
    const BenchRules rules;
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::ContextReplay::replay(records, rules));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

JSON previewBody()
{
    Random random(6);
    JSON::Array input;
    std::size_t size = 0;
    while (size < 8 * 1024 * 1024) {
        std::string text = chatProse(random, 500 + random.below(4000));
        size += text.size();
        input.push_back(JSON::makeObject({ { "role", "user" }, { "content", std::move(text) } }));
    }
    return JSON::makeObject({ { "model", "m" }, { "input", JSON(std::move(input)) } });
}

void PreviewPages(benchmark::State& state)
{
    const ContextPreview preview = ContextPreview::make(previewBody(), JSON(quix::JSONObject {}), {});
    std::int64_t pages = 0;
    for (auto _ : state) {
        // A fresh copy starts with nothing rendered, as a new preview does.
        const ContextPreview fresh = preview;
        for (JSON next = JSON(0); !JSON::isNull(next); ++pages) {
            const JSON page = fresh.section("request", *JSON::integerValue(next));
            next = JSON::member(page, "next");
        }
    }
    state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
}

void PrettyPrintOnce(benchmark::State& state)
{
    const JSON body = previewBody();
    for (auto _ : state)
        benchmark::DoNotOptimize(quix::prettyPrintedJSON(body));
}

BENCHMARK(Replay)->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewPages)->Unit(benchmark::kMillisecond);
BENCHMARK(PrettyPrintOnce)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
