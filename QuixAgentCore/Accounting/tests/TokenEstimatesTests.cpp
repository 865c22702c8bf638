#include "Accounting/TokenEstimates.h"

#include <gtest/gtest.h>

#include <limits>

namespace quix {
namespace {

using namespace TokenEstimates;

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

JSON item(std::string_view json) { return JSON::parse(json); }

ChatMessage message(std::string role, std::vector<JSON> content) { return ChatMessage(std::move(role), std::move(content)); }

ChatMessage reply(std::string text, std::optional<JSON> usage, std::optional<std::string> stopReason = std::nullopt)
{
    ChatMessage m = message("assistant", { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(text) } }) });
    m.usage = std::move(usage);
    m.stopReason = std::move(stopReason);
    return m;
}

ChatMessage userText(std::string text)
{
    return message("user", { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::move(text)) } }) });
}

TEST(TokenEstimates, RoundsUpAtFourUTF16UnitsAndSaturates)
{
    struct Case {
        std::size_t units;
        std::int64_t tokens;
    };
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 4, 1 }, { 5, 2 }, { 8, 2 },
        { std::numeric_limits<std::size_t>::max(), std::int64_t(1) << 62 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(tokensOfLength(c.units), c.tokens);
    }
    // "é" is one unit, "😀" two: the text counts three units, one token.
    EXPECT_EQ(tokensOfText("\xC3\xA9\xF0\x9F\x98\x80"), 1);
    EXPECT_EQ(tokensOfText("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 2);
    EXPECT_EQ(saturatingSum(largest - 1, 5), largest);
    EXPECT_EQ(saturatingSum(2, 3), 5);
}

TEST(TokenEstimates, MessageTokensByItemAndRole)
{
    struct Case {
        const char* name;
        const char* role;
        const char* item;
        std::int64_t tokens;
    };
    const Case cases[] = {
        { "text of five characters", "user", R"({"type":"text","text":"hello"})", 2 },
        { "text that is not a string", "user", R"({"type":"text","text":5})", 0 },
        { "image from the user", "user", R"({"type":"image","data":"x"})", 1200 },
        { "image from the assistant", "assistant", R"({"type":"image","data":"x"})", 0 },
        { "thinking from the assistant", "assistant", R"({"type":"thinking","thinking":"abcdefgh"})", 2 },
        { "thinking from the user", "user", R"({"type":"thinking","thinking":"abcdefgh"})", 0 },
        // "read" (4) + {"path":"a"} (12)
        { "tool call", "assistant", R"({"type":"toolCall","name":"read","arguments":{"path":"a"}})", 4 },
        // "read" (4) + null (4)
        { "tool call without arguments", "assistant", R"({"type":"toolCall","name":"read"})", 2 },
        { "tool call from the user", "user", R"({"type":"toolCall","name":"read","arguments":{}})", 0 },
        { "other type", "user", R"({"type":"file","text":"abcdefgh"})", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageTokens(message(c.role, { item(c.item) })), c.tokens);
    }
    EXPECT_EQ(messageTokens(message("user", {})), 0);

    // Characters are summed before rounding; the note rounds on its own.
    ChatMessage noted = message("user", { item(R"({"type":"text","text":"ab"})"), item(R"({"type":"text","text":"cd"})") });
    EXPECT_EQ(messageTokens(noted), 1);
    noted.contextNote = ContextNote { .kind = "k", .text = "x" };
    EXPECT_EQ(messageTokens(noted), 2);
}

TEST(TokenEstimates, UsageTotal)
{
    struct Case {
        const char* name;
        std::optional<JSON> usage;
        std::int64_t total;
    };
    const Case cases[] = {
        { "absent", std::nullopt, 0 },
        { "total given", item(R"({"totalTokens":50,"input":100})"), 50 },
        { "total 0 falls back to the sum", item(R"({"totalTokens":0,"input":100,"output":20})"), 120 },
        { "negative and fractional figures ignored",
            item(R"({"input":-5,"output":2.5,"cacheRead":7,"cacheWrite":3})"), 10 },
        { "overflowing sum", item(R"({"input":9.0e18,"output":9.0e18})"), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usageTotal(c.usage), c.total);
    }
}

TEST(TokenEstimates, EstimateUsesTheNewestUsableBaseline)
{
    const std::vector<ChatMessage> messages = {
        userText("abcd"),
        reply("abcd", item(R"({"totalTokens":100})")),
        userText("abcdefgh"),
        reply("abcd", item(R"({"totalTokens":900})"), "aborted"),
    };
    EXPECT_EQ(estimate(messages),
        (ContextEstimate { .tokens = 103, .usageTokens = 100, .trailingTokens = 3, .lastUsageIndex = 1 }));

    for (const char* stop : { "aborted", "error", "interrupted" }) {
        SCOPED_TRACE(stop);
        const std::vector<ChatMessage> cut = { userText("abcd"), reply("abcd", item(R"({"totalTokens":100})"), stop) };
        EXPECT_EQ(estimate(cut), (ContextEstimate { .tokens = 2, .usageTokens = 0, .trailingTokens = 2, .lastUsageIndex = std::nullopt }));
    }

    // Messages that are not replayed count nothing.
    std::vector<ChatMessage> hidden = { userText("abcdefgh"), userText("abcd") };
    hidden[0].replayEligible = false;
    EXPECT_EQ(contextTokens(hidden), 1);
}

TEST(TokenEstimates, EstimateSinceCompactionIsPendingUntilAReplyMeasuresIt)
{
    ChatMessage kept = reply("abcd", item(R"({"totalTokens":500})"));
    ChatMessage checkpoint = message("user", {});
    checkpoint.kind = "compaction";
    checkpoint.compaction = JSON::makeObject({ { "keptIDs", JSON::makeArray({ JSON(kept.id) }) } });

    std::vector<ChatMessage> messages = { reply("x", item(R"({"totalTokens":300})")), checkpoint, kept, userText("abcd") };
    EXPECT_FALSE(estimateSinceCompaction(messages));

    messages.push_back(reply("abcd", item(R"({"totalTokens":40})")));
    EXPECT_EQ(estimateSinceCompaction(messages), estimate(messages));
    EXPECT_EQ(estimateSinceCompaction(messages)->usageTokens, 40);

    // Without a checkpoint it is the plain estimate.
    const std::vector<ChatMessage> plain = { userText("abcd") };
    EXPECT_EQ(estimateSinceCompaction(plain), estimate(plain));
}

TEST(TokenEstimates, NormalizedUsage)
{
    struct Case {
        const char* name;
        const char* usage;
        const char* api;
        const char* normalized; // null: none
    };
    const Case cases[] = {
        { "anthropic with raw", R"({"raw":{},"input":100,"output":20,"cacheRead":300})", "anthropic-messages",
            R"({"cacheRead":300,"cacheWrite":0,"input":100,"output":20,"totalTokens":420})" },
        { "responses with raw", R"({"raw":{},"input":400,"cacheRead":300,"total":420})", "openai-responses",
            R"({"cacheRead":300,"cacheWrite":0,"input":100,"output":0,"totalTokens":420})" },
        { "cache above the input stops at 0", R"({"raw":{},"input":10,"cacheRead":300,"cacheWrite":5})",
            "openai-responses", R"({"cacheRead":300,"cacheWrite":5,"input":0,"output":0,"totalTokens":0})" },
        { "without raw, input including cache",
            R"({"input":1,"inputIncludingCache":400,"cacheRead":300,"output":7,"total":420})", "openai-responses",
            R"({"cacheRead":300,"cacheWrite":0,"input":100,"output":7,"totalTokens":420})" },
        { "without raw, nothing reported", R"({"cacheRead":300,"input":null})", "openai-responses", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<JSON> normalized = normalizedUsage(item(c.usage), c.api);
        ASSERT_EQ(normalized.has_value(), c.normalized != nullptr);
        if (normalized) {
            EXPECT_EQ(JSON::encodedData(*normalized), c.normalized);
        }
    }
}

TEST(TokenEstimates, ItemTokens)
{
    const std::string id64(64, 'c');
    const std::string id65(65, 'c');
    struct Case {
        const char* name;
        JSON item;
        std::int64_t tokens;
    };
    const Case cases[] = {
        { "string", JSON("hello"), 2 },
        { "empty array", JSON(JSON::Array {}), 0 },
        { "number", JSON(12345), 0 },
        { "input image", item(R"({"type":"input_image","image_url":"data:aaaaaaaaaaaaaaaaaaaa"})"), 1200 },
        { "message", item(R"({"type":"message","role":"user","content":[{"type":"input_text","text":"abcdefgh"}]})"),
            2 },
        { "reasoning", item(R"({"type":"reasoning","encrypted_content":"abcdefgh","summary":[{"text":"abcd"}]})"),
            3 },
        { "call id of 64", JSON::makeObject({ { "type", JSON("function_call") }, { "call_id", JSON(id64) } }), 0 },
        { "call id of 65", JSON::makeObject({ { "type", JSON("function_call") }, { "call_id", JSON(id65) } }), 17 },
        { "call output", item(R"({"type":"function_call_output","call_id":"c","output":"abcde"})"), 2 },
        { "labels cost nothing", item(R"({"type":"x","role":"abcdefgh","name":"abcdefgh","id":"abcdefgh"})"), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(itemTokens(c.item), c.tokens);
    }
    EXPECT_EQ(inputTokens({ item(R"({"type":"input_image"})") }), 1208);
    EXPECT_EQ(inputTokens({}), 0);
}

TEST(TokenEstimates, InstructionSourcesInOrder)
{
    const std::string tools = R"([{"name":"read"}])"; // 17 units: 5 tokens
    struct Case {
        const char* name;
        std::string body;
        std::int64_t tokens;
    };
    const Case cases[] = {
        { "leading developer item", R"({"input":[{"role":"developer","content":"abcdefgh"}],"instructions":"a"})", 2 },
        { "instructions", R"({"instructions":"abcde","system":"a"})", 2 },
        { "system text", R"({"system":"abcde"})", 2 },
        { "system blocks", R"({"system":[{"text":"abcd"},{"text":"efgh"},{"x":1}]})", 2 },
        { "system messages", R"({"messages":[{"role":"system","content":"abcd"},{"role":"user","content":"zzzz"},)"
                             R"({"role":"developer","content":"e"}]})",
            2 },
        { "tools", R"({"tools":)" + tools + "}", 5 },
        { "empty tools", R"({"tools":[]})", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instructionTokens(item(c.body)), c.tokens);
    }
}

TEST(TokenEstimates, ProjectionCountsInstructionsOnceAndTheOtherItems)
{
    const JSON body = item(R"({"input":[{"role":"developer","content":"abcdefgh"},)"
                           R"({"role":"user","content":"abcd"},{"type":"input_image"}]})");
    // 2 (instructions) + (8 + 1) + (8 + 1200)
    EXPECT_EQ(projectionTokens(body), 1219);
    EXPECT_EQ(projectionTokens(JSON("not a body")), 0);
}

} // namespace
} // namespace quix
