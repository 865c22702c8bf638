// Planning the compaction of a long agent chat: 2,000 messages of about
// 200,000 estimated tokens in 200 tasks, each a request, two tool batches and
// a reply, with the task in hand still running.
//  - Prepare: the whole preparation as a compaction runs it (the count of the
//    current request, the basis, the budget search and fit tests, the
//    checkpoint instruction and the source fingerprint);
//  - Threshold: the automatic threshold the run checks before each request.
// The inputs are generated here, deterministically.

#include "Context/CompactionPreparation.h"
#include "Context/CompactionRun.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using quix::ChatMessage;
using quix::JSON;
using quix::bench::chatProse;
using quix::bench::Random;

ChatMessage make(std::string id, std::string role, std::vector<JSON> content, const std::string& task)
{
    ChatMessage message(std::move(role), std::move(content));
    message.id = std::move(id);
    message.taskRootID = task;
    return message;
}

// Ten messages a task: request, call, result, call, result, reply, and four
// more tool turns' worth of prose spread over them; about 100 tokens each.
std::vector<ChatMessage> longChat()
{
    Random random(11);
    std::vector<ChatMessage> messages;
    messages.reserve(2000);
    for (int task = 0; task < 200; ++task) {
        const std::string root = "task-" + std::to_string(task);
        messages.push_back(make(root, "user", { quix::textContentPart(chatProse(random, 325)) }, root));
        for (int step = 0; step < 4; ++step) {
            const std::string call = root + "-call-" + std::to_string(step);
            messages.push_back(make(root + "-a" + std::to_string(step), "assistant",
                { quix::textContentPart(chatProse(random, 163)),
                    JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(call) }, { "name", JSON("read") },
                        { "arguments", JSON::makeObject({ { "path", JSON("Sources/File.swift") } }) } }) },
                root));
            ChatMessage result = make(root + "-r" + std::to_string(step), "toolResult",
                { quix::textContentPart(chatProse(random, 325)) }, root);
            result.toolCallId = call;
            result.toolName = "read";
            messages.push_back(std::move(result));
        }
        // The last task is still working: no reply yet.
        if (task < 199)
            messages.push_back(make(root + "-reply", "assistant", { quix::textContentPart(chatProse(random, 325)) }, root));
        else
            messages.push_back(make(root + "-note", "user", { quix::textContentPart(chatProse(random, 325)) }, root));
    }
    return messages;
}

quix::Profile wideProfile()
{
    return quix::Profile::parse(JSON::parse(
        R"({"id":"work","api":"openai-responses","providerId":"litellm","baseUrl":"http://127.0.0.1:9",)"
        R"("modelId":"test-model","contextWindow":272000,"maxOutputTokens":32000,"input":["text","image"]})"));
}

void BM_Prepare(benchmark::State& state)
{
    quix::CompactionRequestInputs inputs;
    inputs.context = longChat();
    inputs.profile = wideProfile();
    inputs.taskRootID = "task-199";
    inputs.trigger = "threshold";
    const std::int64_t tokens = quix::CompactionCount::of(inputs.context, "", inputs.profile).requestTokens;
    std::size_t replaced = 0;
    for (auto _ : state) {
        quix::PreparedCompaction prepared = quix::prepareCompaction(inputs);
        replaced = prepared.replacedIDs.size();
        benchmark::DoNotOptimize(prepared);
    }
    state.counters["messages"] = static_cast<double>(inputs.context.size());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["replaced"] = static_cast<double>(replaced);
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_Threshold(benchmark::State& state)
{
    const std::vector<ChatMessage> chat = longChat();
    const quix::Profile profile = wideProfile();
    const quix::CompactionPolicy policy;
    for (auto _ : state) {
        std::int64_t threshold = quix::SessionCompactor::threshold(chat, "", profile, policy, std::string("task-199"), false);
        benchmark::DoNotOptimize(threshold);
    }
}
BENCHMARK(BM_Threshold)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
