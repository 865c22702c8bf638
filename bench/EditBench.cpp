// Editing a sent message of a chat of 10,000 messages held whole: 2,000
// tasks of a question, a reply with a tool call, its result and a closing
// reply, plus a card shown per task.
//  - Plan: the replay plan of an edit of the last question (every earlier
//    message kept and checked for complete tool groups);
//  - PlanAndApply: the plan, then the chat cut back to it with its marker,
//    as the edit's commit does;
//  - Replay: checking the stored checkpoint against the replayed chat, as a
//    reopening does.
// Target: an edit's adoption under 100 ms. The inputs are generated here.

#include "Branching/HistoricalBranch.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

} // namespace

BENCHMARK_MAIN();
