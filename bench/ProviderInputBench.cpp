// Speed of turning a long chat into provider input items: the work done
// before every model request of a turn, so its cost is paid again and again
// as a chat grows. Goal: a 10,000-message history in under 50 ms.
//
// The history is generated here, deterministically, in the shape of an agent
// chat: user prompts, replies with thinking, text and tool calls, the tool
// results that answer them (a few left unanswered), some replies replayed
// from stored provider items, and now and then an image attached to a prompt
// or returned by a tool. Images are small references (a few KiB of base64),
// since their bytes are copied, never decoded, here.

#include "Conversation/ProviderInput.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using quix::ChatMessage;
using quix::JSON;
using quix::bench::chatProse;
using quix::bench::Random;

JSON object(std::initializer_list<std::pair<std::string, JSON>> members)
{
    return JSON::makeObject(members);
}

JSON imagePart(Random& random)
{
    return object({ { "type", "image" }, { "mimeType", "image/png" }, { "data", std::string(4096 + random.below(4096), 'A') } });
}

std::vector<ChatMessage> history(std::size_t count)
{
    Random random(0x5EED);
    std::vector<ChatMessage> messages;
    messages.reserve(count);
    std::size_t call = 0;
    while (messages.size() < count) {
        std::vector<JSON> prompt { quix::textContentPart(chatProse(random, 80 + random.below(400))) };
        if (random.below(25) == 0)
            prompt.push_back(imagePart(random));
        messages.emplace_back("user", std::move(prompt));

        // One to four rounds of tool calls, then a closing reply.
        const std::uint64_t rounds = 1 + random.below(4);
        for (std::uint64_t round = 0; round < rounds && messages.size() < count; ++round) {
            const std::uint64_t calls = 1 + random.below(3);
            std::vector<JSON> content { object({ { "type", "thinking" }, { "thinking", chatProse(random, 200) } }),
                quix::textContentPart(chatProse(random, 60)) };
            std::vector<std::string> ids;
            for (std::uint64_t i = 0; i < calls; ++i) {
                ids.push_back("call_" + std::to_string(call++) + (random.below(10) == 0 ? std::string(70, 'x') : ""));
                content.push_back(object({ { "type", "toolCall" }, { "id", ids.back() }, { "name", "read" },
                    { "arguments", object({ { "path", "src/file" + std::to_string(i) + ".cpp" }, { "limit", 200 } }) } }));
            }
            ChatMessage reply("assistant", std::move(content));
            reply.providerBinding = object({ { "profile", object({ { "model", "gpt-5" } }) } });
            if (random.below(5) == 0) {
                reply.reasoningReplay = true;
                reply.providerItems = std::vector<JSON> {
                    object({ { "type", "reasoning" }, { "id", "rs_" + std::to_string(call) },
                        { "encrypted_content", std::string(600, 'e') } }),
                    object({ { "type", "message" }, { "id", "msg_" + std::to_string(call) },
                        { "content", JSON::makeArray({ object({ { "type", "output_text" }, { "text", chatProse(random, 60) } }) }) } }),
                };
                for (const std::string& id : ids) {
                    reply.providerItems->push_back(object({ { "type", "function_call" }, { "id", "fc_" + id }, { "call_id", id },
                        { "name", "read" }, { "arguments", "{\"path\":\"src/file.cpp\"}" } }));
                }
            }
            messages.push_back(std::move(reply));
            for (const std::string& id : ids) {
                if (messages.size() >= count || random.below(30) == 0)
                    continue;
                std::vector<JSON> output { quix::textContentPart(chatProse(random, 300 + random.below(1500))) };
                if (random.below(40) == 0)
                    output.push_back(imagePart(random));
                ChatMessage result("toolResult", std::move(output));
                result.toolCallId = id;
                result.toolName = "read";
                messages.push_back(std::move(result));
            }
        }
        if (messages.size() < count)
            messages.emplace_back("assistant", std::vector<JSON> { quix::textContentPart(chatProse(random, 300)) });
    }
    messages.resize(count);
    return messages;
}

quix::Profile profile(bool images)
{
    quix::Profile made;
    made.id = "bench";
    made.model = "gpt-5";
    made.provider = "litellm";
    made.endpoint = "https://gateway.example/v1/responses";
    made.raw = images ? JSON::parse(R"({"reasoning":true,"input":["text","image"]})") : JSON::parse(R"({"reasoning":true})");
    return made;
}

void providerInput(benchmark::State& state)
{
    const std::vector<ChatMessage> messages = history(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile(state.range(1) != 0);
    const std::string instructions = "You are a coding agent working in the user's project.";
    std::size_t items = 0;
    for (auto _ : state) {
        const quix::ProviderInput input = quix::providerInput(messages, instructions, sender);
        items = input.items.size();
        benchmark::DoNotOptimize(input);
    }
    state.counters["messages"] = static_cast<double>(messages.size());
    state.counters["items"] = static_cast<double>(items);
}

BENCHMARK(providerInput)
    ->ArgNames({ "messages", "images" })
    ->Args({ 1'000, 1 })
    ->Args({ 10'000, 1 })
    ->Args({ 10'000, 0 })
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
