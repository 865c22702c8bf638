// Speed of building the request body of a model request from a long chat:
// the body object (the provider input items, tools, reasoning and sampling
// members) and its canonical bytes, the exact bytes sent. Every request of a
// turn pays it again, so its cost grows with the chat. The provider input
// conversion alone is the floor the body stands on.
//
// The history is generated here, deterministically, in the shape of an agent
// chat: prompts, replies with thinking, text and tool calls, and the tool
// results that answer them; every fifth reply is replayed from stored
// provider items with encrypted reasoning.
//
// The next request of a long chat after one new tool result, built from the
// session's input cache, runs next to a fresh build of the same body.

#include "Conversation/ProviderInput.h"
#include "Conversation/ProviderInputCache.h"
#include "ProviderClient/ProviderClient.h"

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

std::vector<ChatMessage> history(std::size_t count)
{
    Random random(0xB0D7);
    std::vector<ChatMessage> messages;
    messages.reserve(count);
    std::size_t call = 0;
    while (messages.size() < count) {
        messages.emplace_back("user", std::vector<JSON> { quix::textContentPart(chatProse(random, 80 + random.below(400))) });
        const std::uint64_t rounds = 1 + random.below(4);
        for (std::uint64_t round = 0; round < rounds && messages.size() < count; ++round) {
            const std::string id = "call_" + std::to_string(call++);
            std::vector<JSON> content {
                JSON::makeObject({ { "type", "thinking" }, { "thinking", JSON(chatProse(random, 200)) } }),
                quix::textContentPart(chatProse(random, 60)),
                JSON::makeObject({ { "type", "toolCall" }, { "id", JSON(id) }, { "name", "read" },
                    { "arguments", JSON::makeObject({ { "path", "src/main.cpp" }, { "limit", 200 } }) } }),
            };
            ChatMessage reply("assistant", std::move(content));
            reply.providerBinding = JSON::makeObject({ { "profile", JSON::makeObject({ { "model", "gpt-5" } }) } });
            if (random.below(5) == 0) {
                reply.reasoningReplay = true;
                reply.providerItems = std::vector<JSON> {
                    JSON::makeObject({ { "type", "reasoning" }, { "id", JSON("rs_" + id) },
                        { "encrypted_content", JSON(std::string(600, 'e')) } }),
                    JSON::makeObject({ { "type", "function_call" }, { "id", JSON("fc_" + id) }, { "call_id", JSON(id) },
                        { "name", "read" }, { "arguments", "{\"path\":\"src/main.cpp\"}" } }),
                };
            }
            messages.push_back(std::move(reply));
            if (messages.size() < count) {
                ChatMessage result("toolResult", { quix::textContentPart(chatProse(random, 300 + random.below(1500))) });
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

quix::Profile profile()
{
    quix::Profile made;
    made.id = "bench";
    made.model = "gpt-5";
    made.provider = "litellm";
    made.endpoint = "https://gateway.example/v1/responses";
    made.outputCap = 32'000;
    made.raw = JSON::parse(R"({"reasoning":true,"thinkingLevel":"high","samplingParams":{"temperature":0.2}})");
    return made;
}

std::vector<quix::ToolDefinition> tools()
{
    std::vector<quix::ToolDefinition> defined;
    for (const char* name : { "read", "write", "edit", "grep", "bash", "list" }) {
        defined.push_back({ name, std::string("The ") + name + " tool.",
            JSON::parse(R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},"required":["path"]})") });
    }
    return defined;
}

const std::string instructions = "You are a coding agent working in the user's project.";

void providerInputFloor(benchmark::State& state)
{
    const std::vector<ChatMessage> messages = history(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    for (auto _ : state) {
        const quix::ProviderInput input = quix::providerInput(quix::replayableMessages(messages), instructions, sender);
        benchmark::DoNotOptimize(input);
    }
}

void requestBody(benchmark::State& state)
{
    const std::vector<ChatMessage> messages = history(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    const std::vector<quix::ToolDefinition> offered = tools();
    for (auto _ : state) {
        const JSON body = quix::ProviderClient::requestBody(sender, messages, instructions, offered, "session-1",
            std::string("session-1"), true, false);
        benchmark::DoNotOptimize(body);
    }
}

void requestBodyBytes(benchmark::State& state)
{
    const std::vector<ChatMessage> messages = history(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    const std::vector<quix::ToolDefinition> offered = tools();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const JSON body = quix::ProviderClient::requestBody(sender, messages, instructions, offered, "session-1",
            std::string("session-1"), true, false);
        const std::string encoded = JSON::encodedData(body);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bodyBytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// The chat before and after the tool result that the next request carries:
// `before` ends with a reply calling a tool, `after` adds its result.
struct NextRequest {
    std::vector<ChatMessage> before;
    std::vector<ChatMessage> after;
};

NextRequest nextRequest(std::size_t count)
{
    NextRequest made;
    made.before = history(count - 1);
    ChatMessage reply("assistant", { quix::textContentPart("Reading the next file."),
                                       JSON::makeObject({ { "type", "toolCall" }, { "id", "call_next" }, { "name", "read" },
                                           { "arguments", JSON::makeObject({ { "path", "src/next.cpp" } }) } }) });
    reply.providerBinding = JSON::makeObject({ { "profile", JSON::makeObject({ { "model", "gpt-5" } }) } });
    made.before.push_back(std::move(reply));
    made.after = made.before;
    ChatMessage result("toolResult", { quix::textContentPart(std::string(1200, 'r')) });
    result.toolCallId = "call_next";
    result.toolName = "read";
    made.after.push_back(std::move(result));
    return made;
}

// The next request's body bytes from the session's input cache, warmed by
// the request before the tool result: the cache walk, then the body around
// the encoded input. The fresh build of the same body is nextBodyFresh.
void nextBodyCached(benchmark::State& state)
{
    const NextRequest chat = nextRequest(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    quix::PreparedRequest request { chat.after, instructions, tools(), nullptr };
    quix::ProviderInputCache cache;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)cache.requestInput(chat.before, instructions, sender);
        state.ResumeTiming();
        request.input = cache.requestInput(chat.after, instructions, sender);
        const std::string encoded
            = quix::ProviderClient::encodedRequestBody(sender, request, "session-1", std::string("session-1"), true, false).bytes;
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bodyBytes"] = static_cast<double>(bytes);
    state.counters["converted"] = static_cast<double>(cache.lastConverted());
}

void nextBodyFresh(benchmark::State& state)
{
    const NextRequest chat = nextRequest(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    const std::vector<quix::ToolDefinition> offered = tools();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const JSON body = quix::ProviderClient::requestBody(sender, chat.after, instructions, offered, "session-1",
            std::string("session-1"), true, false);
        const std::string encoded = JSON::encodedData(body);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bodyBytes"] = static_cast<double>(bytes);
}

// What preparing a request paid besides when it carried a copy of the chat's
// context; a maker without encoded input still does.
void nextRequestContextCopy(benchmark::State& state)
{
    const NextRequest chat = nextRequest(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<ChatMessage> copy = chat.after;
        benchmark::DoNotOptimize(copy);
    }
}

// The whole preparation of the next request as the run loop pays it: the
// request made from the chat's context (its messages carried by the encoded
// input, not copied, and those the cache kept known by their stamps), then
// its body bytes. Warmed by the request before the tool result, whose
// context the result is then appended to, as the session does.
void nextRequestPrepared(benchmark::State& state)
{
    const NextRequest chat = nextRequest(static_cast<std::size_t>(state.range(0)));
    const quix::Profile sender = profile();
    const std::vector<quix::ToolDefinition> offered = tools();
    quix::ProviderInputCache cache;
    quix::ChatContext context;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        context.assign(chat.before);
        (void)cache.requestInput(context, instructions, sender);
        context.append(chat.after.back());
        state.ResumeTiming();
        quix::PreparedRequest request { {}, instructions, offered, nullptr };
        request.input = cache.requestInput(context, instructions, sender);
        const std::string encoded
            = quix::ProviderClient::encodedRequestBody(sender, request, "session-1", std::string("session-1"), true, false).bytes;
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bodyBytes"] = static_cast<double>(bytes);
    state.counters["converted"] = static_cast<double>(cache.lastConverted());
}

BENCHMARK(nextBodyCached)->ArgName("messages")->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(nextBodyFresh)->ArgName("messages")->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(nextRequestPrepared)->ArgName("messages")->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(nextRequestContextCopy)->ArgName("messages")->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(providerInputFloor)->ArgName("messages")->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(requestBody)->ArgName("messages")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(requestBodyBytes)->ArgName("messages")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
