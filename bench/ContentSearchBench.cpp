// Speed of a chat's content search over about 100 MB of row text, next to
// `grep -c -i` over the same text in one file (warm cache).
//  - ContentSearch: every page of "session.content.search" for a rare word,
//    from row 0 until `next` is null, the way the application walks a chat:
//    positioned reads of each row, case folding, counting.
//  - GrepCount: `grep -c -i` of the same word over the row texts written back
//    to back into one file, as a separate process whose count is read back.
// Throughput is reported as bytes of row text per second.
//
// The history is generated in memory: users ask with 4 KB of text, replies
// answer with 12 KB and a tool call; one message in a hundred holds the word.
// QUIX_BENCH_DIR chooses the folder of grep's file (default $TMPDIR, else
// /tmp).

#include "Shared/RetainedContent.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace quix {
namespace {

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
        message.content.push_back(JSON::makeObject({ { "type", "text" }, { "text", filler(12'288) + marker } }));
        message.content.push_back(JSON::parse(R"({"type":"toolCall","name":"read","arguments":{"path":"src/main.cpp"}})"));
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

// The store and the same text in one file for grep, made once.
struct Fixture {
    std::shared_ptr<RetainedContent> store;
    std::filesystem::path textFile;
    std::int64_t bytes { 0 };

    Fixture()
    {
        GeneratedHistory history;
        store = RetainedContent::make({ 1, "bench" }, history, never);
        const char* folder = std::getenv("QUIX_BENCH_DIR");
        if (!folder)
            folder = std::getenv("TMPDIR");
        textFile = std::filesystem::path(folder ? folder : "/tmp") / ("quix-content-search-" + std::to_string(::getpid()) + ".txt");
        std::ofstream out(textFile, std::ios::binary);
        for (std::size_t row = 0; row < store->rows().size(); ++row) {
            const std::string text = store->rowText(row, never);
            bytes += static_cast<std::int64_t>(text.size());
            out << text;
        }
    }
    ~Fixture() { std::filesystem::remove(textFile); }
};

Fixture& fixture()
{
    static Fixture made;
    return made;
}

void ContentSearch(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        std::size_t start = 0;
        while (true) {
            const JSON result = f.store->search("needle", start, never);
            for (const JSON& hit : JSON::arrayElements(JSON::member(result, "hits")))
                count += JSON::integerValue(JSON::member(hit, "count")).value_or(0);
            const std::optional<std::int64_t> next = JSON::integerValue(JSON::member(result, "next"));
            if (!next)
                break;
            start = static_cast<std::size_t>(*next);
        }
    }
    state.counters["occurrences"] = static_cast<double>(count);
    state.counters["row_text_MB"] = static_cast<double>(f.bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * f.bytes);
}
BENCHMARK(ContentSearch)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void GrepCount(benchmark::State& state)
{
    Fixture& f = fixture();
    // grep's output goes to a pipe: writing to /dev/null would let GNU grep
    // stop at the first match.
    const std::string command = "grep -c -i needle '" + f.textFile.native() + "'";
    std::int64_t lines = 0;
    for (auto _ : state) {
        FILE* output = ::popen(command.c_str(), "r");
        char buffer[64] = {};
        const bool read = output && std::fgets(buffer, sizeof buffer, output);
        const int status = output ? ::pclose(output) : -1;
        if (!read || status != 0) {
            state.SkipWithError("grep failed");
            break;
        }
        lines = std::atoll(buffer);
    }
    state.counters["matching_lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * f.bytes);
}
BENCHMARK(GrepCount)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace quix

BENCHMARK_MAIN();
