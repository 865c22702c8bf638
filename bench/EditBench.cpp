// Editing a sent message of a chat of 10,000 messages held whole: 2,000
// tasks of a question, a reply with a tool call, its result and a closing
// reply, plus a card shown per task.
//  - Plan: the replay plan of an edit of the last question (every earlier
//    message kept and checked for complete tool groups);
//  - PlanAndApply: the plan, then the chat cut back to it with its marker,
//    as the edit's commit does;
//  - Replay: checking the stored checkpoint against the replayed chat, as a
//    reopening does.
//
// The same chat written to a real journal and held in part (its last 200
// messages in memory), as a chat opened from its checkpoint is:
//  - PartialIndexScan: the light replay of the whole journal from nothing;
//  - PartialAdoptionBuild: with the index current and the plan of an edit of
//    question 1,500 of 2,000 made, the build of the branch's state, every kept
//    message but the window read back from the journal (the adoption proper);
//  - PartialEdit: the scan, the plan and the build, as a first edit after
//    opening does.
// Target: an edit's adoption under 100 ms. The inputs are generated here.

#include "Branching/BranchReplay.h"
#include "Branching/EditAdoption.h"
#include "Branching/EditPreparationScan.h"
#include "Branching/HistoricalBranch.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/SessionJournal.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace {

using quix::ChatMessage;
using quix::JSON;
namespace HB = quix::HistoricalBranch;

ChatMessage make(std::string id, std::string role, std::vector<JSON> content)
{
    ChatMessage message(std::move(role), std::move(content));
    message.id = std::move(id);
    return message;
}

JSON text(const std::string& words)
{
    return JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(words) } });
}

std::vector<ChatMessage> longChat()
{
    std::vector<ChatMessage> messages;
    for (int task = 0; task < 2'000; ++task) {
        const std::string n = std::to_string(task);
        messages.push_back(make("u" + n, "user", { text("Question " + n + " about the project?") }));
        messages.push_back(make("a" + n, "assistant",
            { text("Looking."), JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON("c" + n) } }) }));
        ChatMessage result = make("r" + n, "toolResult", { text("found it") });
        result.toolCallId = "c" + n;
        messages.push_back(std::move(result));
        messages.push_back(make("b" + n, "assistant", { text("Answer " + n + ".") }));
        ChatMessage card = make("k" + n, "system", {});
        card.kind = "requestLedger";
        card.replayEligible = false;
        messages.push_back(std::move(card));
    }
    return messages;
}

const std::vector<ChatMessage>& chat()
{
    static const std::vector<ChatMessage> messages = longChat();
    return messages;
}

void Plan(benchmark::State& state)
{
    const std::vector<ChatMessage>& messages = chat();
    for (auto _ : state)
        benchmark::DoNotOptimize(HB::planEdit("u1999", messages, messages, messages));
    state.counters["messages"] = static_cast<double>(messages.size());
}
BENCHMARK(Plan)->Unit(benchmark::kMillisecond);

void PlanAndApply(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChatMessage> history = chat();
        std::vector<ChatMessage> visible = history;
        std::vector<ChatMessage> context = history;
        state.ResumeTiming();
        const HB::ReplayPlan plan = HB::planEdit("u1999", history, visible, context);
        HB::apply(plan, history, visible, context, "B1");
        benchmark::DoNotOptimize(context.data());
    }
}
BENCHMARK(PlanAndApply)->Unit(benchmark::kMillisecond);

void Replay(benchmark::State& state)
{
    const std::vector<ChatMessage>& messages = chat();
    const HB::ReplayPlan plan = HB::planEdit("u1999", messages, messages, messages);
    HB::Checkpoint checkpoint;
    checkpoint.fromMessageId = "u1999";
    checkpoint.keptIds = plan.keptIds;
    checkpoint.selectedTimelinePrefix = plan.selectedTimelinePrefix;
    checkpoint.sourceTimelineDigest = plan.sourceTimelineDigest;
    JSON entry = checkpoint.json();
    JSON::setMember(entry, "type", JSON("branch"));
    for (auto _ : state)
        benchmark::DoNotOptimize(HB::replay(entry, messages, messages, messages));
}
BENCHMARK(Replay)->Unit(benchmark::kMillisecond);

namespace EPI = quix::EditPreparationIndex;

std::shared_ptr<const quix::JournalReplayAppliers> appliers()
{
    static const std::shared_ptr<const quix::JournalReplayAppliers> all = [] {
        quix::JournalReplayAppliers set = quix::JournalReplayAppliers::standard();
        quix::addBranchReplay(set);
        return std::make_shared<const quix::JournalReplayAppliers>(std::move(set));
    }();
    return all;
}

// The chat on a journal of its own, removed when the program ends.
struct PartialChat {
    std::filesystem::path folder;
    std::unique_ptr<quix::SessionJournal> journal;
    std::vector<ChatMessage> window;

    PartialChat()
        : folder(std::filesystem::temp_directory_path() / ("quix-edit-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder);
        journal = quix::SessionJournal::create(folder / "S1.jsonl", "S1", folder,
            JSON::makeObject({ { "api", JSON("responses") }, { "endpointSHA256", JSON(std::string(64, 'a')) },
                { "model", JSON("m1") }, { "provider", JSON("openai") } }));
        for (const ChatMessage& message : chat())
            journal->append(JSON::makeObject({ { "type", JSON("message") }, { "message", message.journalMessage(0) } }),
                message.id, quix::SessionJournal::Sync::No);
        window.assign(chat().end() - 200, chat().end());
    }
    ~PartialChat()
    {
        journal.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    [[nodiscard]] EPI::Index scan() const
    {
        const quix::HistoryLoadCancellation cancellation;
        return EPI::scan(journal->url(), *quix::JournalSource::of(journal.get()), journal->bytes(), "S1",
            std::nullopt, appliers(), cancellation);
    }

    [[nodiscard]] HB::ReplayPlan plan(const EPI::Index& index) const
    {
        std::unordered_map<std::string, ChatMessage> held;
        for (const ChatMessage& message : window)
            held.insert_or_assign(message.id, message);
        return HB::planEdit("u1500", EPI::overlay(index.replay.history, held),
            EPI::overlay(index.replay.visible, held), EPI::overlay(index.replay.context, held));
    }

    [[nodiscard]] quix::EditAdoption adopt(const EPI::Index& index, const HB::ReplayPlan& plan) const
    {
        const quix::HistoryLoadCancellation cancellation;
        return quix::EditAdoption::build(index, plan, journal->url(), window, {}, *appliers(), cancellation);
    }
};

PartialChat& partialChat()
{
    static PartialChat partial;
    return partial;
}

void PartialIndexScan(benchmark::State& state)
{
    PartialChat& partial = partialChat();
    for (auto _ : state)
        benchmark::DoNotOptimize(partial.scan());
    state.counters["bytes"] = static_cast<double>(partial.journal->bytes());
}
BENCHMARK(PartialIndexScan)->Unit(benchmark::kMillisecond);

void PartialAdoptionBuild(benchmark::State& state)
{
    PartialChat& partial = partialChat();
    const EPI::Index index = partial.scan();
    const HB::ReplayPlan plan = partial.plan(index);
    std::size_t kept = 0;
    for (auto _ : state) {
        quix::EditAdoption adoption = partial.adopt(index, plan);
        kept = adoption.context.size();
        benchmark::DoNotOptimize(adoption.history.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(PartialAdoptionBuild)->Unit(benchmark::kMillisecond);

void PartialEdit(benchmark::State& state)
{
    PartialChat& partial = partialChat();
    for (auto _ : state) {
        const EPI::Index index = partial.scan();
        quix::EditAdoption adoption = partial.adopt(index, partial.plan(index));
        benchmark::DoNotOptimize(adoption.history.data());
    }
}
BENCHMARK(PartialEdit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
