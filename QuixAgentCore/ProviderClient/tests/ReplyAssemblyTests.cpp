#include "ProviderClient/ProviderAccumulator.h"

#include "AccumulatorDriver.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/CumulativeUsage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr const char* responses = "openai-responses";
constexpr const char* messages = "anthropic-messages";

ModelReply wholeReply(const char* api, const char* body)
{
    ProviderAccumulator accumulator(api);
    accumulator.acceptTerminal(JSON::parse(body));
    return accumulator.finish();
}

TEST(ReplyAssembly, AssemblesWholeJSONReplies)
{
    struct Case {
        const char* name;
        const char* api;
        const char* body;
        const char* content;
        std::vector<std::string> calls;
        const char* ending;
    };
    const Case cases[] = {
        {
            "Responses: message, reasoning, call",
            responses,
            R"({"status":"completed","output":[
                {"type":"reasoning","summary":[{"type":"summary_text","text":"First"},{"type":"other"},{"type":"summary_text","text":"Second"}]},
                {"type":"message","content":[{"type":"output_text","text":"Hi "},{"type":"output_text"},{"type":"output_text","text":"there"}]},
                {"type":"function_call","call_id":"call_1","name":"read","arguments":"{\"path\":\"a\"}"}]})",
            R"([{"thinking":"First\n\nSecond","type":"thinking"},{"text":"Hi there","type":"text"},{"arguments":{"path":"a"},"id":"call_1","name":"read","type":"toolCall"}])",
            { R"(call_1|read|{"path":"a"})" },
            "truncated=false status=completed reason=- refusal=false",
        },
        {
            "Responses: reasoning from its content; blank and repaired arguments",
            responses,
            R"({"status":"completed","output":[
                {"type":"reasoning","summary":[],"content":[{"type":"reasoning_text","text":"Deep"}]},
                {"type":"reasoning","summary":[]},
                {"type":"function_call","call_id":"call_1","name":"ls","arguments":"  "},
                {"type":"function_call","call_id":"call_2","name":"ls","arguments":"{\"path\":\"a\""}]})",
            R"([{"thinking":"Deep","type":"thinking"},{"arguments":{},"id":"call_1","name":"ls","type":"toolCall"},{"arguments":{"path":"a"},"id":"call_2","name":"ls","type":"toolCall"}])",
            { "call_1|ls|{}", R"(call_2|ls|{"path":"a"})" },
            "truncated=false status=completed reason=- refusal=false",
        },
        {
            "Messages: text, thinking kept as given, tool input unchanged",
            messages,
            R"({"type":"message","stop_reason":"tool_use","content":[
                {"type":"thinking","thinking":"Hm","signature":"c2ln"},
                {"type":"thinking"},
                {"type":"text","text":"Reading"},
                {"type":"text"},
                {"type":"tool_use","id":"toolu_1","name":"read","input":{"path":"a"}},
                {"type":"tool_use","id":"toolu_2","name":"read"}]})",
            R"([{"thinking":"Hm","type":"thinking"},{"thinking":null,"type":"thinking"},{"text":"Reading","type":"text"},{"text":"","type":"text"},{"arguments":{"path":"a"},"id":"toolu_1","name":"read","type":"toolCall"},{"arguments":null,"id":"toolu_2","name":"read","type":"toolCall"}])",
            { R"(toolu_1|read|{"path":"a"})", "toolu_2|read|null" },
            "truncated=false status=completed reason=- refusal=false",
        },
        {
            "Messages: stopped at max tokens",
            messages,
            R"({"type":"message","stop_reason":"max_tokens","content":[{"type":"text","text":"Cut"}]})",
            R"([{"text":"Cut","type":"text"}])",
            {},
            "truncated=true status=incomplete reason=max_output_tokens refusal=false",
        },
        {
            "another API style is not checked and reads like Messages",
            "other-style",
            R"({"type":"not-a-message","content":[{"type":"text","text":"x"}]})",
            R"([{"text":"x","type":"text"}])",
            {},
            "truncated=false status=completed reason=- refusal=false",
        },
        {
            "items that are not objects or have no string type are skipped",
            responses,
            R"({"status":"completed","output":[7,{"type":3},{"type":"web_search_call"},{"type":"refusal"}]})",
            "[]",
            {},
            "truncated=false status=completed reason=- refusal=true",
        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelReply reply = wholeReply(c.api, c.body);
        EXPECT_EQ(test::contentText(reply), c.content);
        EXPECT_EQ(test::callTexts(reply), c.calls);
        EXPECT_EQ(test::describeEnding(reply), c.ending);
        EXPECT_EQ(reply.message.role, "assistant");
        for (const ToolCall& call : reply.calls) {
            EXPECT_FALSE(call.mcpPolicy.has_value());
            EXPECT_FALSE(call.outputSessionID.has_value());
        }
    }
}

TEST(ReplyAssembly, KeepsTheOutputItemsAndNormalizesUsage)
{
    const char* body = R"({"status":"completed","output":[{"type":"message","id":"msg_1","content":[]},{"type":"web_search_call","id":"ws_1"}],"usage":{"input_tokens":12,"output_tokens":3,"total_tokens":15}})";
    const ModelReply reply = wholeReply(responses, body);
    ASSERT_TRUE(reply.message.providerItems.has_value());
    EXPECT_EQ(JSON::encodedData(JSON(*reply.message.providerItems)),
        R"([{"content":[],"id":"msg_1","type":"message"},{"id":"ws_1","type":"web_search_call"}])");
    EXPECT_EQ(reply.usage, CumulativeUsage::normalize(JSON::parse(R"({"input_tokens":12,"output_tokens":3,"total_tokens":15})"), responses));
    EXPECT_EQ(JSON::encodedData(JSON::member(reply.usage, "total")), "15");

    const ModelReply bare = wholeReply(messages, R"({"type":"message","content":[]})");
    EXPECT_EQ(bare.usage, CumulativeUsage::normalize(JSON(), messages));
}

TEST(ReplyAssembly, RefusesBadTerminalResponses)
{
    struct Case {
        const char* name;
        const char* api;
        const char* body;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "Responses failed with the provider's error", responses,
            R"({"status":"failed","error":{"code":"rate_limit_exceeded","message":"Slow down"}})",
            "provider_failed", "Slow down (rate_limit_exceeded)" },
        { "Responses without a status", responses, R"({"output":[]})",
            "provider_failed", "Responses JSON did not contain a successful terminal status" },
        { "Messages that is an error object", messages,
            R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
            "provider_failed", "Overloaded (overloaded_error)" },
        { "Messages without a type", messages, R"({"content":[]})",
            "provider_failed", "Messages JSON did not contain a message" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderAccumulator accumulator(c.api);
        EXPECT_THAT([&] { accumulator.acceptTerminal(JSON::parse(c.body)); }, ThrowsAgentError(c.code, c.message));
        EXPECT_TRUE(accumulator.isTerminal());
    }
}

TEST(ReplyAssembly, RefusesRepliesThatCannotBeAssembled)
{
    struct Case {
        const char* name;
        const char* api;
        const char* body;
        const char* code;
        const char* message;
    };
    const std::string name256(256, 'n');
    const std::string name257(257, 'n');
    const std::string toolNamed256 = R"({"status":"completed","output":[{"type":"function_call","call_id":"c","name":")" + name256 + R"("}]})";
    const std::string toolNamed257 = R"({"status":"completed","output":[{"type":"function_call","call_id":"c","name":")" + name257 + R"("}]})";
    const Case cases[] = {
        { "Responses without an output array", responses, R"({"status":"completed","output":{}})",
            "invalid_stream", "Missing terminal output array" },
        { "Messages without a content array", messages, R"({"type":"message"})",
            "invalid_stream", "Missing terminal output array" },
        { "tool name of 257 bytes", responses, toolNamed257.c_str(), "invalid_params", "Invalid tool name" },
        { "empty tool name", responses,
            R"({"status":"completed","output":[{"type":"function_call","call_id":"c","name":""}]})",
            "invalid_params", "Invalid tool name" },
        { "missing tool name", messages,
            R"({"type":"message","content":[{"type":"tool_use","id":"toolu_1"}]})",
            "invalid_params", "Invalid tool name" },
        { "missing call id", responses,
            R"({"status":"completed","output":[{"type":"function_call","id":"fc_1","name":"ls"}]})",
            "invalid_params", "Invalid tool call id" },
        { "call id with a line feed", messages,
            R"({"type":"message","content":[{"type":"tool_use","id":"toolu\n1","name":"ls"}]})",
            "invalid_params", "Invalid tool call id" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)wholeReply(c.api, c.body); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_EQ(wholeReply(responses, toolNamed256.c_str()).calls.at(0).name, name256);
}

TEST(ReplyAssembly, AReplyThatNeverBecameTerminalNamesItsProviderMessage)
{
    for (const char* api : { responses, messages }) {
        SCOPED_TRACE(api);
        const ProviderAccumulator accumulator(api);
        try {
            (void)accumulator.finish();
            ADD_FAILURE() << "finish() returned a reply";
        } catch (const AgentError& error) {
            EXPECT_EQ(error.code, "incomplete_stream");
            EXPECT_EQ(error.message, "The stream ended without its terminal event. No tool arguments were executed.");
            EXPECT_EQ(error.providerMessage, "OpenAI Responses stream ended before a terminal response event");
            EXPECT_FALSE(error.failure.has_value());
            EXPECT_FALSE(error.attemptID.has_value());
            EXPECT_FALSE(error.discardIncompleteReply);
        }
    }
}

TEST(ReplyAssembly, IncompleteFailureByReason)
{
    struct Case {
        const char* name;
        const char* api;
        const char* body;
        const char* code; // null: no failure
        const char* message;
    };
    const Case cases[] = {
        { "content filter", responses, R"({"status":"incomplete","incomplete_details":{"reason":"content_filter"}})",
            "provider_incomplete", "Response incomplete: content_filter" },
        { "empty reason", responses, R"({"status":"incomplete","incomplete_details":{"reason":""}})",
            "provider_incomplete_unexplained", "Response incomplete: " },
        { "null reason", responses, R"({"status":"incomplete","incomplete_details":{"reason":null}})",
            "provider_incomplete_unexplained", "Response incomplete without a provider reason" },
        { "no details", responses, R"({"status":"incomplete"})",
            "provider_incomplete_unexplained", "Response incomplete without a provider reason" },
        { "details that are not an object", responses, R"({"status":"incomplete","incomplete_details":"max_output_tokens"})",
            "provider_incomplete_unexplained", "Response incomplete without a provider reason" },
        // A reason that is present explains the ending even when it is not
        // text; only the message has no reason to name.
        { "numeric reason", responses, R"({"status":"incomplete","incomplete_details":{"reason":3}})",
            "provider_incomplete", "Response incomplete without a provider reason" },
        { "object reason", responses, R"({"status":"incomplete","incomplete_details":{"reason":{"kind":"filter"}}})",
            "provider_incomplete", "Response incomplete without a provider reason" },
        { "output limit", responses, R"({"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})", nullptr, nullptr },
        { "completed", responses, R"({"status":"completed","incomplete_details":{"reason":"content_filter"}})", nullptr, nullptr },
        { "Messages", messages, R"({"type":"message","status":"incomplete"})", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderAccumulator accumulator(c.api);
        accumulator.acceptTerminal(JSON::parse(c.body));
        const std::optional<AgentError> failure = accumulator.incompleteFailure();
        if (!c.code) {
            EXPECT_FALSE(failure.has_value());
            continue;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->message, c.message);
        EXPECT_EQ(failure->providerMessage, c.message);
        EXPECT_FALSE(failure->failure.has_value());
        EXPECT_FALSE(failure->discardIncompleteReply);
    }
    EXPECT_FALSE(ProviderAccumulator(responses).incompleteFailure().has_value());
}

TEST(ReplyAssembly, ProviderIncompleteErrorByReasonValue)
{
    struct Case {
        const char* name;
        JSON reason;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "string", JSON("max_output_tokens"), "provider_incomplete", "Response incomplete: max_output_tokens" },
        { "empty string", JSON(""), "provider_incomplete_unexplained", "Response incomplete: " },
        { "null", JSON(), "provider_incomplete_unexplained", "Response incomplete without a provider reason" },
        { "number", JSON(3), "provider_incomplete", "Response incomplete without a provider reason" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentError error = AgentError::providerIncomplete(c.reason);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.providerMessage, c.message);
    }
}

TEST(ReplyAssembly, FinishingTwiceGivesTheSameReplyWithAFreshMessageID)
{
    ProviderAccumulator accumulator(responses);
    accumulator.acceptTerminal(JSON::parse(R"({"status":"completed","output":[{"type":"function_call","call_id":"call_1","name":"ls","arguments":"{}"}]})"));
    const ModelReply first = accumulator.finish();
    const ModelReply second = accumulator.finish();
    EXPECT_NE(first.message.id, second.message.id);
    EXPECT_EQ(first.message.content, second.message.content);
    EXPECT_EQ(first.calls, second.calls);
    EXPECT_EQ(first.terminal, second.terminal);
}

TEST(ModelTerminalOutcome, StoppedAtTheOutputLimitOnlyWithoutARefusal)
{
    EXPECT_TRUE((ModelTerminalOutcome { "incomplete", "max_output_tokens", false }).isOutputLimited());
    EXPECT_FALSE((ModelTerminalOutcome { "incomplete", "max_output_tokens", true }).isOutputLimited());
    EXPECT_FALSE((ModelTerminalOutcome { "incomplete", "content_filter", false }).isOutputLimited());
    EXPECT_FALSE((ModelTerminalOutcome { "completed", std::nullopt, false }).isOutputLimited());
}

} // namespace
} // namespace quix
