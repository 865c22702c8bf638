// Opening a long chat: what a session does when it opens a journal (the
// writer takes the file, then the replay rebuilds the chat) on a generated
// journal of 100 MB, warm cache.
//  - With a checkpoint sidecar: the sidecar is read, the writer verifies its
//    lines and reads only the tail, and the replay restores the checkpoint's
//    rows and reads the tail. Goal: under 100 ms.
//  - Without one: the writer's validating scan of the whole file, then a
//    replay of every record. Goal: the replay at least 200 MB/s; the open as
//    a whole is reported too.
// The bytes read by the process per open are reported as a counter
// ("read_bytes", from /proc/self/io) so that the tail-only read is visible.
//
// The chat is ChatJournalGenerator's, written into a temporary folder on first
// use and removed at exit; QUIX_BENCH_DIR chooses the parent folder (default
// $TMPDIR, else /tmp).

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionStateRecord.h"
#include "Conversation/ChatMessage.h"
#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include "BenchSupport.h"
#include "ChatJournalGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using quix::JournalCheckpoint;
using quix::JournalReplay;
using quix::JournalReplayAppliers;
using quix::JSON;
using quix::SessionJournal;

constexpr std::uint64_t journalTargetBytes = 100'000'000;
const std::string sessionID = "bench-open";

// A private temporary folder for the whole run, removed at exit.
const std::filesystem::path& benchFolder()
{
    static const quix::bench::TemporaryFolder folder("quix-journal-open-bench");
    return folder.path();
}

std::shared_ptr<const JournalReplayAppliers> appliers()
{
    static const auto set = std::make_shared<const JournalReplayAppliers>(JournalReplayAppliers::standard());
    return set;
}

JSON binding()
{
    return JSON::makeObject({ { "api", "responses" }, { "endpointSHA256", std::string(64, 'a') },
        { "model", "bench" }, { "provider", "openai" } });
}

const quix::bench::GeneratedChat& benchJournal()
{
    static const quix::bench::GeneratedChat journal
        = quix::bench::generateChatJournal(benchFolder(), sessionID, "/home/user/project", binding(), journalTargetBytes);
    return journal;
}

std::optional<std::uint64_t> bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return std::nullopt;
}

void reportRead(benchmark::State& state, std::optional<std::uint64_t> before)
{
    std::optional<std::uint64_t> after = bytesReadByProcess();
    if (before && after && state.iterations() > 0)
        state.counters["read_bytes"] = static_cast<double>(*after - *before) / static_cast<double>(state.iterations());
}

void BM_OpenWithCheckpoint(benchmark::State& state)
{
    const quix::bench::GeneratedChat& journal = benchJournal();
    const std::optional<std::uint64_t> before = bytesReadByProcess();
    for (auto _ : state) {
        std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::read(journal.path);
        auto writer = SessionJournal::open(journal.path, sessionID, binding(), checkpoint);
        JournalReplay replay = JournalReplay::replayAndFinish(*writer, sessionID, binding(), false, JournalReplay::Resume::Yes, appliers());
        if (!replay.resumed)
            state.SkipWithError("the open did not resume from the checkpoint");
        benchmark::DoNotOptimize(replay);
    }
    reportRead(state, before);
}
BENCHMARK(BM_OpenWithCheckpoint)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenInFull(benchmark::State& state)
{
    const quix::bench::GeneratedChat& journal = benchJournal();
    const std::optional<std::uint64_t> before = bytesReadByProcess();
    for (auto _ : state) {
        auto writer = SessionJournal::open(journal.path, sessionID, binding());
        std::optional<JournalReplay> replay
            = JournalReplay::replayAndFinish(*writer, sessionID, binding(), false, JournalReplay::Resume::No, appliers());
        benchmark::DoNotOptimize(replay);
        state.PauseTiming();
        replay.reset();
        writer.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * journal.size));
    reportRead(state, before);
}
BENCHMARK(BM_OpenInFull)->UseRealTime()->Unit(benchmark::kMillisecond);

// The replay alone, over a writer opened once.
void BM_ReplayInFull(benchmark::State& state)
{
    const quix::bench::GeneratedChat& journal = benchJournal();
    auto writer = SessionJournal::open(journal.path, sessionID, binding());
    for (auto _ : state) {
        std::optional<JournalReplay> replay
            = JournalReplay::replayAndFinish(*writer, sessionID, binding(), false, JournalReplay::Resume::No, appliers());
        benchmark::DoNotOptimize(replay);
        // Releasing the chat is the session's business, later; it is not part of opening.
        state.PauseTiming();
        replay.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * journal.size));
}
BENCHMARK(BM_ReplayInFull)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace


BENCHMARK_MAIN();
