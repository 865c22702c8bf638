// Costs of the conversation records that grow with a chat:
//
//  - TimelineFold/<events>: the cost of folding one more streamed event into
//    a reply's response timeline that already holds <events> events (two
//    parts interleaved every 64 events, so segments keep opening too). The
//    goal is a flat cost per event as the reply grows: the fold works through
//    its index, never a scan of the segments.
//  - RetainedContentBuild and RetainedContentSearch: the retained content
//    store of a chat whose rows add up to about 100 MB, built from a history
//    source that renders messages on demand, then searched end to end for a
//    word that one row in a hundred holds. The goal is flat memory: the
//    counter peak_rss_growth_MB reports how far the process's peak resident
//    set grew over the run (the rows live in the side file, not in memory).

#include "Shared/ResponseTimeline.h"
#include "Shared/RetainedContent.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quix {
namespace {

ResponsePartEvent appendEvent(std::int64_t ordinal)
{
    ResponsePartEvent event;
    event.attemptID = "attempt";
    event.ordinal = ordinal;
    const std::int64_t part = (ordinal / 64) % 2;
    event.itemID = "output-" + std::to_string(part);
    event.outputIndex = part;
    event.partIndex = 0;
    event.kind = part == 0 ? "text" : "reasoningText";
    event.update = "append";
    event.text = "token ";
    event.evidence = "observed";
    return event;
}

constexpr std::int64_t foldIterations = 20'000;

void TimelineFold(benchmark::State& state)
{
    const std::int64_t existing = state.range(0);
    ResponseTimeline timeline;
    for (std::int64_t ordinal = 0; ordinal < existing; ++ordinal)
        timeline.apply(appendEvent(ordinal));
    // Events are made before the timed folds, as a producer would make them.
    std::vector<ResponsePartEvent> events;
    events.reserve(foldIterations);
    for (std::int64_t i = 0; i < foldIterations; ++i)
        events.push_back(appendEvent(existing + i));
    std::size_t next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(timeline.apply(events[next++]));
    state.counters["segments"] = static_cast<double>(timeline.segments().size());
}
BENCHMARK(TimelineFold)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(foldIterations);

// Resident set figures of the process, in kilobytes.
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

// A history of about 100 MB of row text, rendered message by message: users
// ask with 4 KB of text, replies answer with 12 KB and a tool call, and every
// reply carries a finished timeline that reproduces it, so its row holds the
// timeline's evidence instead of the saved text. One message in a hundred
// holds the word the search looks for.
class GeneratedHistory final : public RetainedContent::HistorySource {
public:
    static constexpr std::size_t messageCount = 12'500;

    [[nodiscard]] std::size_t rowCount() const override { return messageCount; }
    void openJournal() override { }
    void closeJournal() noexcept override { }
    void loadOlderRows(std::size_t, std::size_t, const std::function<void()>&) override { }
    void releaseLoadedRows() override { }

    [[nodiscard]] RetainedContent::RowMessage historyMessage(std::size_t position) override
    {
        RetainedContent::RowMessage message;
        message.id = "message-" + std::to_string(position);
        const std::string marker = position % 100 == 7 ? " Needle " : " ";
        if (position % 2 == 0) {
            message.role = "user";
            message.content.push_back(JSON::makeObject({ { "type", "text" }, { "text", filler(4'096) + marker } }));
            return message;
        }
        message.role = "assistant";
        std::string text = filler(12'288) + marker;
        message.content.push_back(JSON::makeObject({ { "type", "text" }, { "text", text } }));
        message.content.push_back(JSON::parse(R"({"type":"toolCall","name":"read","arguments":{"path":"src/main.cpp"}})"));
        ResponseTimeline timeline;
        ResponsePartEvent event = appendEvent(0);
        event.attemptID = message.id;
        event.text = std::move(text);
        timeline.apply(event);
        ResponsePartEvent tool = appendEvent(1);
        tool.attemptID = message.id;
        tool.itemID = "output-1";
        tool.outputIndex = 1;
        tool.kind = "toolArguments";
        tool.name = "read";
        tool.text = R"({"path": "src/main.cpp"})";
        timeline.apply(tool);
        timeline.finish("completed");
        message.responseTimeline = std::move(timeline);
        return message;
    }

private:
    static std::string filler(std::size_t bytes)
    {
        static const std::string sentence = "The quick brown fox jumps over the lazy dog while the build runs. ";
        std::string text;
        text.reserve(bytes);
        while (text.size() < bytes)
            text += sentence;
        text.resize(bytes);
        return text;
    }
};

const RetainedContent::CancellationCheck never = [] { };

std::int64_t storeBytes(const RetainedContent& store)
{
    std::int64_t bytes = 0;
    for (const auto& row : store.rows())
        bytes += row.length;
    return bytes;
}

void RetainedContentBuild(benchmark::State& state)
{
    GeneratedHistory history;
    const std::int64_t baseline = statusKilobytes("VmRSS");
    resetPeakRSS();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto store = RetainedContent::make({ 1, "bench" }, history, never);
        bytes = storeBytes(*store);
        benchmark::DoNotOptimize(store->digest());
    }
    state.counters["row_text_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(statusKilobytes("VmHWM") - baseline) / 1e3;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(RetainedContentBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void RetainedContentSearch(benchmark::State& state)
{
    GeneratedHistory history;
    const auto store = RetainedContent::make({ 1, "bench" }, history, never);
    const std::int64_t bytes = storeBytes(*store);
    const std::int64_t baseline = statusKilobytes("VmRSS");
    resetPeakRSS();
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        std::size_t start = 0;
        while (true) {
            const JSON result = store->search("needle", start, never);
            hits += JSON::arrayElements(JSON::member(result, "hits")).size();
            const std::optional<std::int64_t> next = JSON::integerValue(JSON::member(result, "next"));
            if (!next)
                break;
            start = static_cast<std::size_t>(*next);
        }
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["peak_rss_growth_MB"] = static_cast<double>(statusKilobytes("VmHWM") - baseline) / 1e3;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(RetainedContentSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quix

BENCHMARK_MAIN();
