// Speed of the grep tool over a generated 200 MB tree (warm cache): 40
// folders of 50 text files of 100 kB each, lines of about 70 bytes of words,
// with a rare marker on 40 lines so every search walks the whole tree
// without reaching its result limit.
//  - ReadFloor: the walk, the bounded whole-file reads and the UTF-8 check
//    that every grep call does, without matching: the floor grep stands on.
//  - Literal, Regex, IgnoreCase: one grep call each, as the tool runs it
//    (walk, sort, read, check, match line by line, answer).
// Throughput is reported as bytes of the tree per second.
//
// The tree is generated into a temporary folder before the benchmarks run
// and removed at exit; QUIX_BENCH_DIR chooses the parent folder (default
// $TMPDIR, else /tmp).

#include "Text/Text.h"
#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/SearchTools.h"
#include "Values/FileReading.h"
#include "Values/JSON.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quix::JSON;

constexpr int folderCount = 40;
constexpr int filesPerFolder = 50;
constexpr std::size_t fileBytes = 100'000;
constexpr int markedLines = 40;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) { }
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

struct Tree {
    fs::path root;
    std::int64_t bytes { 0 };
};

Tree& tree()
{
    static Tree shared;
    return shared;
}

void generateTree()
{
    const char* parent = std::getenv("QUIX_BENCH_DIR");
    if (!parent)
        parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/quix-grep-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    tree().root = pattern;

    static const char* const words[] = { "alpha", "bravo", "session", "journal", "render", "value", "buffer", "stream",
        "token", "reply", "folder", "request", "result", "context", "worker", "limit" };
    Random random(7);
    const int totalFiles = folderCount * filesPerFolder;
    int marked = 0;
    for (int folder = 0; folder < folderCount; ++folder) {
        const fs::path directory = tree().root / ("module" + std::to_string(folder));
        fs::create_directories(directory);
        for (int file = 0; file < filesPerFolder; ++file) {
            const int index = folder * filesPerFolder + file;
            std::string text;
            text.reserve(fileBytes + 128);
            while (text.size() < fileBytes) {
                std::string line;
                while (line.size() < 70)
                    line += std::string(words[random.next() % 16]) + " ";
                text += line + "\n";
            }
            // Spread the marked lines evenly over the files.
            if (marked < markedLines && index % (totalFiles / markedLines) == 0) {
                text += "let quix_needle_" + std::to_string(marked) + " = QUIX_NEEDLE\n";
                ++marked;
            }
            std::ofstream(directory / ("file" + std::to_string(file) + ".txt"), std::ios::binary) << text;
            tree().bytes += static_cast<std::int64_t>(text.size());
        }
    }
}

quix::FileToolContext context()
{
    return { tree().root, { tree().root } };
}

void runGrep(benchmark::State& state, JSON arguments)
{
    const quix::BlockingWorkCancellation cancellation;
    const quix::FileToolContext files = context();
    for (auto _ : state) {
        JSON result = quix::SearchTools::grep(cancellation, files, arguments);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * tree().bytes);
}

void ReadFloor(benchmark::State& state)
{
    for (auto _ : state) {
        std::int64_t valid = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tree().root)) {
            if (!entry.is_regular_file())
                continue;
            const std::string bytes = quix::readRegularFile(entry.path(), 2'097'152);
            valid += quix::Text::isValidUTF8(bytes) ? 1 : 0;
        }
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(state.iterations() * tree().bytes);
}

void Literal(benchmark::State& state)
{
    runGrep(state, JSON::makeObject({ { "pattern", JSON("quix_needle") }, { "literal", JSON(true) } }));
}

void Regex(benchmark::State& state)
{
    runGrep(state, JSON::makeObject({ { "pattern", JSON("quix_ne+dle_[0-9]+ = [A-Z_]+$") } }));
}

void IgnoreCase(benchmark::State& state)
{
    runGrep(state, JSON::makeObject({ { "pattern", JSON("quix_needle") }, { "ignoreCase", JSON(true) } }));
}

} // namespace

BENCHMARK(ReadFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Literal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Regex)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IgnoreCase)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    generateTree();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(tree().root, ignored);
    return 0;
}
