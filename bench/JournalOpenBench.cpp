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
// The chat: turns of a user message, an assistant reply with a request-ledger
// card, a tool result and a session state record (receipts as deltas, a full
// list every 64), with a context record near the end that starts the model
// context at the last few messages, the way a compaction or a fork leaves a
// long chat. The journal is written by the writer itself into a temporary
// folder on first use and removed at exit; QUIX_BENCH_DIR chooses the parent
// folder (default $TMPDIR, else /tmp).

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionStateRecord.h"
#include "Conversation/ChatMessage.h"
#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include "BenchSupport.h"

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

using quix::ChatMessage;
using quix::JournalCheckpoint;
using quix::JournalReplay;
using quix::JournalReplayAppliers;
using quix::JSON;
using quix::SessionJournal;
using quix::bench::codeProse;
using quix::bench::Random;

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

void appendMessage(SessionJournal& writer, ChatMessage message)
{
    message.timestamp = 1'772'700'000'000.0;
    writer.append(JSON::makeObject({ { "type", "message" }, { "message", message.journalMessage() } }), message.id,
        SessionJournal::Sync::No);
}

ChatMessage textMessage(std::string id, std::string role, std::string text)
{
    ChatMessage message(std::move(role), { quix::textContentPart(std::move(text)) });
    message.id = std::move(id);
    return message;
}

struct BenchJournal {
    std::filesystem::path path;
    std::uint64_t size { 0 };
};

const BenchJournal& benchJournal()
{
    static const BenchJournal journal = [] {
        BenchJournal made { benchFolder() / (sessionID + ".jsonl"), 0 };
        auto writer = SessionJournal::create(made.path, sessionID, "/home/user/project", binding());
        Random random(7);
        quix::JournaledCommands journaled;
        quix::SessionStateFields fields;
        fields.steeringMode = "one-at-a-time";
        fields.followUpMode = "one-at-a-time";
        std::vector<std::string> recent;
        auto turn = [&](std::uint64_t n) {
            const std::string id = std::to_string(n);
            appendMessage(*writer, textMessage("u" + id, "user", codeProse(random, 200 + random.below(800))));
            ChatMessage ledger = textMessage("l" + id, "assistant", "");
            ledger.content.clear();
            ledger.kind = "requestLedger";
            ledger.replayEligible = false;
            ledger.detail = "Request completed";
            ledger.responseTimeline = quix::ResponseTimeline();
            ledger.responseTimeline->finish("completed");
            appendMessage(*writer, ledger);
            appendMessage(*writer, textMessage("a" + id, "assistant", codeProse(random, 500 + random.below(4000))));
            ChatMessage tool = textMessage("t" + id, "toolResult", codeProse(random, 1000 + random.below(12000)));
            tool.toolCallId = "call-" + id;
            tool.toolName = "read";
            appendMessage(*writer, tool);
            fields.commands.push_back(JSON::makeObject({ { "commandId", "c" + id }, { "turnId", "turn-" + id },
                { "status", "completed" }, { "state", "idle" } }));
            quix::SessionStateRecord::write(writer.get(), fields, journaled, false);
            recent = { "u" + id, "a" + id, "t" + id };
        };
        std::uint64_t n = 0;
        while (writer->bytes() < journalTargetBytes - 200'000)
            turn(n++);
        // The context starts at the last turn, then a short tail follows.
        JSON::Array ids(recent.begin(), recent.end());
        writer->append(JSON::makeObject({ { "type", "custom" }, { "customType", "quix-app.native.context.v1" },
                           { "data", JSON::makeObject({ { "ids", JSON(std::move(ids)) } }) } }),
            "context-" + std::to_string(n), SessionJournal::Sync::No);
        for (int tail = 0; tail < 10; ++tail)
            turn(n++);
        writer->synchronize();
        made.size = writer->bytes();

        JournalReplay replay = JournalReplay::replayAndFinish(*writer, sessionID, binding(), false, JournalReplay::Resume::No, appliers());
        if (!replay.captured) {
            std::fprintf(stderr, "the generated journal gave no checkpoint\n");
            std::exit(1);
        }
        JournalCheckpoint::write(*replay.captured, made.path);
        return made;
    }();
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
    const BenchJournal& journal = benchJournal();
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
    const BenchJournal& journal = benchJournal();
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
    const BenchJournal& journal = benchJournal();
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
