#include "ProviderClient/ProviderAccumulator.h"

#include "AccumulatorDriver.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr const char* responses = "openai-responses";
constexpr const char* messages = "anthropic-messages";

// One event sequence and what it must give: the deltas, then either the
// failure ("<code>: <message>") of the event at `failedAt` (the event count
// for a failure of finish()), or the reply's content parts (canonical JSON),
// calls and ending.
struct SequenceCase {
    const char* name;
    const char* api;
    std::vector<std::string> events;
    std::vector<std::string> deltas;
    const char* failure = nullptr;
    std::size_t failedAt = 0;
    const char* content = nullptr;
    std::vector<std::string> calls = {};
    const char* ending = "truncated=false status=completed reason=- refusal=false";
};

void check(const SequenceCase& c)
{
    SCOPED_TRACE(c.name);
    const test::Run result = test::run(c.api, c.events);
    EXPECT_EQ(result.deltas, c.deltas);
    if (c.failure) {
        EXPECT_EQ(result.failure.value_or("no failure"), c.failure);
        EXPECT_EQ(result.failedAt, c.failedAt);
        EXPECT_FALSE(result.reply.has_value());
        return;
    }
    ASSERT_FALSE(result.failure.has_value()) << *result.failure;
    ASSERT_TRUE(result.reply.has_value());
    EXPECT_EQ(test::contentText(*result.reply), c.content);
    EXPECT_EQ(test::callTexts(*result.reply), c.calls);
    EXPECT_EQ(test::describeEnding(*result.reply), c.ending);
}

TEST(ProviderAccumulator, FoldsResponsesStreams)
{
    const SequenceCase cases[] = {
        {
            .name = "text streamed, then the terminal response",
            .api = responses,
            .events = {
                R"({"type":"response.created","response":{"id":"resp_1","status":"in_progress"}})",
                R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"msg_1","content":[]}})",
                R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"item_id":"msg_1","delta":"Hel"})",
                R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"item_id":"msg_1","delta":"lo"})",
                R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"msg_1","content":[{"type":"output_text","text":"Hello"}]}})",
                R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","id":"msg_1","content":[{"type":"output_text","text":"Hello"}]}],"usage":{"input_tokens":5,"output_tokens":2}}})",
            },
            .deltas = { "text:Hel", "text:lo" },
            .content = R"([{"text":"Hello","type":"text"}])",
        },
        {
            .name = "reasoning and a call streamed, terminal output empty",
            .api = responses,
            .events = {
                R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning","id":"rs_1","summary":[]}})",
                R"({"type":"response.reasoning_summary_text.delta","output_index":0,"delta":"Plan"})",
                R"({"type":"response.reasoning_summary_part.done","output_index":0})",
                R"({"type":"response.reasoning_summary_text.delta","output_index":0,"delta":"Read"})",
                R"({"type":"response.reasoning_text.delta","delta":"loose"})",
                R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":""}})",
                R"({"type":"response.function_call_arguments.delta","output_index":1,"item_id":"fc_1","delta":"{\"pa"})",
                R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"th\":\"a\"}"})",
                R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":""}})",
                R"({"type":"response.completed","response":{"status":"completed","output":[]}})",
            },
            .deltas = {
                "thinking:Plan",
                "thinking:Read",
                "thinking:loose",
                "tool:call_1|read|",
                R"(tool:call_1|read|{"pa)",
                R"(tool:call_1|read|th":"a"})",
                "tool:call_1|read|",
            },
            .content = R"([{"thinking":"Plan\n\nRead","type":"thinking"},{"arguments":{"path":"a"},"id":"call_1","name":"read","type":"toolCall"}])",
            .calls = { R"(call_1|read|{"path":"a"})" },
        },
        {
            .name = "the done text replaces the streamed one; a non-empty item text wins",
            .api = responses,
            .events = {
                R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"edit","arguments":""}})",
                R"({"type":"response.function_call_arguments.delta","output_index":0,"delta":"{\"x\":1"})",
                R"({"type":"response.function_call_arguments.done","output_index":0,"arguments":"{\"x\":2}"})",
                R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_2","call_id":"call_2","name":"edit","arguments":""}})",
                R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"y\":1}"})",
                R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"function_call","id":"fc_1","call_id":"call_1","name":"edit","arguments":""},{"type":"function_call","id":"fc_2","call_id":"call_2","name":"edit","arguments":"{\"y\":3}"}]}})",
            },
            .deltas = { "tool:call_1|edit|", R"(tool:call_1|edit|{"x":1)", "tool:call_2|edit|", R"(tool:call_2|edit|{"y":1})" },
            .content = R"([{"arguments":{"x":2},"id":"call_1","name":"edit","type":"toolCall"},{"arguments":{"y":3},"id":"call_2","name":"edit","type":"toolCall"}])",
            .calls = { R"(call_1|edit|{"x":2})", R"(call_2|edit|{"y":3})" },
        },
        {
            .name = "events without a string type, unknown types, a delta without text",
            .api = responses,
            .events = {
                R"({"delta":"x"})",
                R"({"type":7,"delta":"x"})",
                R"({"type":"response.content_part.added","output_index":0})",
                R"({"type":"response.output_text.delta"})",
                R"({"type":"response.completed","response":{"status":"completed","output":[]}})",
            },
            .deltas = { "text:" },
            .content = "[]",
        },
        {
            .name = "a refusal streams as text and marks the reply",
            .api = responses,
            .events = {
                R"({"type":"response.refusal.delta","output_index":0,"delta":"not help"})",
                R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"I can"},{"type":"refusal","refusal":"not help"}]}]}})",
            },
            .deltas = { "text:not help" },
            .content = R"([{"text":"I cannot help","type":"text"}])",
            .ending = "truncated=false status=completed reason=- refusal=true",
        },
        {
            .name = "incomplete at the output limit is a truncated reply",
            .api = responses,
            .events = {
                R"({"type":"response.output_text.delta","delta":"Cut"})",
                R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[{"type":"message","content":[{"type":"output_text","text":"Cut"}]}]}})",
            },
            .deltas = { "text:Cut" },
            .content = R"([{"text":"Cut","type":"text"}])",
            .ending = "truncated=true status=incomplete reason=max_output_tokens refusal=false",
        },
        {
            .name = "incomplete for another reason fails",
            .api = responses,
            .events = {
                R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"content_filter"},"output":[]}})",
            },
            .deltas = {},
            .failure = "provider_incomplete: Response incomplete: content_filter",
            .failedAt = 1,
        },
        {
            .name = "ended without its terminal event: no calls",
            .api = responses,
            .events = {
                R"({"type":"response.output_text.delta","delta":"Hi"})",
                R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"rm","arguments":"{}"}})",
            },
            .deltas = { "text:Hi", "tool:call_1|rm|" },
            .failure = "incomplete_stream: The stream ended without its terminal event. No tool arguments were executed.",
            .failedAt = 2,
        },
        {
            .name = "a failed response event",
            .api = responses,
            .events = {
                R"({"type":"response.output_text.delta","delta":"Hi"})",
                R"({"type":"response.failed","response":{"status":"failed","error":{"code":"server_error","message":"The server had an error while processing your request."}}})",
            },
            .deltas = { "text:Hi" },
            .failure = "provider_failed: The server had an error while processing your request. (server_error)",
            .failedAt = 1,
        },
        {
            .name = "an error event without a message",
            .api = responses,
            .events = { R"({"type":"error"})" },
            .deltas = {},
            .failure = "provider_failed: Provider reported an error without a message.",
            .failedAt = 0,
        },
        {
            .name = "a completed event whose response did not succeed",
            .api = responses,
            .events = { R"({"type":"response.completed","response":{"status":"failed"}})" },
            .deltas = {},
            .failure = "provider_failed: Responses JSON did not contain a successful terminal status",
            .failedAt = 0,
        },
        {
            .name = "two calls with one identity",
            .api = responses,
            .events = {
                R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"function_call","call_id":"call_1","name":"a","arguments":"{}"},{"type":"function_call","call_id":"call_1","name":"b","arguments":"{}"}]}})",
            },
            .deltas = {},
            .failure = "invalid_tool_calls: Duplicate tool identities",
            .failedAt = 1,
        },
        {
            .name = "two identities that are canonically equivalent",
            .api = responses,
            .events = {
                R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"function_call","call_id":"caf\u00e9","name":"a","arguments":"{}"},{"type":"function_call","call_id":"cafe\u0301","name":"b","arguments":"{}"}]}})",
            },
            .deltas = {},
            .failure = "invalid_tool_calls: Duplicate tool identities",
            .failedAt = 1,
        },
        {
            .name = "an item event without an integral output index",
            .api = responses,
            .events = { R"({"type":"response.output_item.added","output_index":1.5,"item":{"type":"message"}})" },
            .deltas = {},
            .failure = "invalid_stream: Missing output item index",
            .failedAt = 0,
        },
        {
            .name = "an argument delta whose item id matches no item",
            .api = responses,
            .events = {
                R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"a"}})",
                R"({"type":"response.function_call_arguments.delta","item_id":"fc_9","delta":"{"})",
            },
            .deltas = { "tool:call_1|a|" },
            .failure = "invalid_stream: Tool argument delta preceded its item",
            .failedAt = 1,
        },
        {
            .name = "an argument delta for an output index without an item",
            .api = responses,
            .events = { R"({"type":"response.function_call_arguments.delta","output_index":3,"delta":"{"})" },
            .deltas = {},
            .failure = "invalid_stream: Tool argument delta preceded its item",
            .failedAt = 0,
        },
    };
    for (const auto& c : cases)
        check(c);
}

TEST(ProviderAccumulator, FoldsMessagesStreams)
{
    const SequenceCase cases[] = {
        {
            .name = "text and a tool call",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"usage":{"input_tokens":10,"output_tokens":1}}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" there"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read","input":{}}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\":"}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"a\"}"}})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":12}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "text:Hi", "text: there", "tool:toolu_1|read|", R"(tool:toolu_1|read|{"path":)", R"(tool:toolu_1|read|"a"})" },
            .content = R"([{"text":"Hi there","type":"text"},{"arguments":{"path":"a"},"id":"toolu_1","name":"read","type":"toolCall"}])",
            .calls = { R"(toolu_1|read|{"path":"a"})" },
        },
        {
            .name = "thinking with its signature, text given whole at the start",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message","content":[]}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"Let me","signature":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":" think"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"Done"}})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "thinking:Let me", "thinking: think", "text:Done" },
            .content = R"([{"thinking":"Let me think","type":"thinking"},{"text":"Done","type":"text"}])",
        },
        {
            .name = "stopped at the output limit",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"Cu"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"t"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "text:Cu", "text:t" },
            .content = R"([{"text":"Cut","type":"text"}])",
            .ending = "truncated=true status=incomplete reason=max_output_tokens refusal=false",
        },
        {
            .name = "blocks started out of order are listed by index; a late delta still counts",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":"B"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"A"}})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"b"}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"unknown_delta","text":"x"}})",
                R"({"type":"content_block_delta","index":1,"delta":"text"})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "text:B", "text:A", "text:b" },
            .content = R"([{"text":"A","type":"text"},{"text":"Bb","type":"text"}])",
        },
        {
            .name = "message stop before the stop reason",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"A"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "text:A" },
            .failure = "incomplete_stream: Messages ended before all blocks and stop reason completed",
            .failedAt = 3,
        },
        {
            .name = "message stop with a block still open",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"A"}})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "text:A" },
            .failure = "incomplete_stream: Messages ended before all blocks and stop reason completed",
            .failedAt = 3,
        },
        {
            .name = "message stop with argument text never parsed",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"a"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{}"}})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "tool:toolu_1|a|", "tool:toolu_1|a|{}" },
            .failure = "incomplete_stream: Messages ended before all blocks and stop reason completed",
            .failedAt = 5,
        },
        {
            .name = "ended without message stop",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"a"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
            },
            .deltas = { "tool:toolu_1|a|" },
            .failure = "incomplete_stream: The stream ended without its terminal event. No tool arguments were executed.",
            .failedAt = 4,
        },
        {
            .name = "a block index started twice",
            .api = messages,
            .events = {
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            },
            .deltas = {},
            .failure = "invalid_stream: Duplicate content block index",
            .failedAt = 2,
        },
        {
            .name = "a block stopped twice",
            .api = messages,
            .events = {
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_stop","index":0})",
            },
            .deltas = {},
            .failure = "invalid_stream: Unknown or duplicate content block stop",
            .failedAt = 2,
        },
        {
            .name = "a block start without an index",
            .api = messages,
            .events = { R"({"type":"content_block_start","content_block":{"type":"text","text":""}})" },
            .deltas = {},
            .failure = "invalid_stream: Missing block index",
            .failedAt = 0,
        },
        {
            .name = "a delta before its block",
            .api = messages,
            .events = { R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})" },
            .deltas = {},
            .failure = "invalid_stream: Delta preceded its content block",
            .failedAt = 0,
        },
        {
            .name = "a tool without parameters streams one empty fragment",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message","content":[]}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"now","input":{}}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "tool:toolu_1|now|", "tool:toolu_1|now|" },
            .content = R"([{"arguments":{},"id":"toolu_1","name":"now","type":"toolCall"}])",
            .calls = { "toolu_1|now|{}" },
        },
        {
            .name = "empty fragments around the argument text",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message","content":[]}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"read","input":{}}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"path\":\"a\"}"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":""}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "tool:toolu_1|read|", "tool:toolu_1|read|", R"(tool:toolu_1|read|{"path":"a"})", "tool:toolu_1|read|" },
            .content = R"([{"arguments":{"path":"a"},"id":"toolu_1","name":"read","type":"toolCall"}])",
            .calls = { R"(toolu_1|read|{"path":"a"})" },
        },
        {
            .name = "argument fragments that do not join to JSON",
            .api = messages,
            .events = {
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"a"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
                R"({"type":"content_block_stop","index":0})",
            },
            .deltas = { "tool:toolu_1|a|", R"(tool:toolu_1|a|{"a":)" },
            .failure = "invalid_json: Invalid JSON: unexpected end",
            .failedAt = 2,
        },
        {
            .name = "two tool blocks with one identity",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"a","input":{}}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"b","input":{}}})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
                R"({"type":"message_stop"})",
            },
            .deltas = { "tool:toolu_1|a|", "tool:toolu_1|b|" },
            .failure = "invalid_tool_calls: Duplicate tool identities",
            .failedAt = 7,
        },
        {
            .name = "an error event",
            .api = messages,
            .events = {
                R"({"type":"message_start","message":{"type":"message"}})",
                R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
            },
            .deltas = {},
            .failure = "provider_failed: Overloaded (overloaded_error)",
            .failedAt = 1,
        },
    };
    for (const auto& c : cases)
        check(c);
}

TEST(ProviderAccumulator, MergesMessageDeltasIntoTheResponse)
{
    ProviderAccumulator accumulator(messages);
    const char* events[] = {
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":12}})",
        R"({"type":"message_stop"})",
    };
    for (const char* event : events)
        (void)accumulator.consume(JSON::parse(event));
    EXPECT_EQ(JSON::encodedData(accumulator.root()),
        R"({"content":[],"id":"msg_1","stop_reason":"end_turn","stop_sequence":null,"type":"message","usage":{"input_tokens":10,"output_tokens":12}})");

    // Without a usage anywhere the usage member is written back as null; a
    // root that is not an object becomes one.
    ProviderAccumulator bare(messages);
    (void)bare.consume(JSON::parse(R"({"type":"message_start"})"));
    (void)bare.consume(JSON::parse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":7})"));
    EXPECT_EQ(JSON::encodedData(bare.root()), R"({"stop_reason":"end_turn","usage":null})");
}

TEST(ProviderAccumulator, KeepsThinkingSignaturesInTheProviderItems)
{
    const test::Run result = test::run(messages, {
        R"({"type":"message_start","message":{"type":"message"}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hm"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2"}})",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"ln"}})",
        R"({"type":"content_block_stop","index":0})",
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
        R"({"type":"message_stop"})",
    });
    ASSERT_TRUE(result.reply.has_value()) << result.failure.value_or("");
    ASSERT_TRUE(result.reply->message.providerItems.has_value());
    EXPECT_EQ(JSON::encodedData(JSON(*result.reply->message.providerItems)),
        R"([{"signature":"c2ln","thinking":"Hm","type":"thinking"}])");
}

TEST(ProviderAccumulator, ReportsItemStartsAndEndsByDialect)
{
    struct Case {
        const char* api;
        const char* event;
        bool start;
        bool end;
    };
    const Case cases[] = {
        { responses, R"({"type":"response.output_item.added"})", true, false },
        { responses, R"({"type":"response.output_item.done"})", false, true },
        { responses, R"({"type":"content_block_start"})", false, false },
        { messages, R"({"type":"content_block_start"})", true, false },
        { messages, R"({"type":"content_block_stop"})", false, true },
        { "other-style", R"({"type":"content_block_stop"})", false, true },
        { messages, R"({"type":1})", false, false },
        { responses, R"({})", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.event);
        const ProviderAccumulator accumulator(c.api);
        EXPECT_EQ(accumulator.isItemStart(JSON::parse(c.event)), c.start);
        EXPECT_EQ(accumulator.isItemEnd(JSON::parse(c.event)), c.end);
    }
}

TEST(ProviderAccumulator, AnErrorEventChangesNothing)
{
    ProviderAccumulator accumulator(responses);
    EXPECT_THAT([&] { (void)accumulator.consume(JSON::parse(R"({"type":"response.failed","response":{"status":"completed","output":[]}})")); },
        ThrowsAgentError("provider_failed", "Provider reported an error without a message."));
    EXPECT_FALSE(accumulator.isTerminal());
    EXPECT_EQ(JSON::encodedData(accumulator.root()), "{}");
}

// --- The 2 MiB limit on one call's argument text ------------------------------

JSON event(std::initializer_list<std::pair<std::string, JSON>> members)
{
    return JSON::makeObject(members);
}

JSON functionCall(const std::string& arguments)
{
    return event({ { "type", "function_call" }, { "id", "fc_1" }, { "call_id", "call_1" }, { "name", "write" }, { "arguments", JSON(arguments) } });
}

constexpr std::size_t limit = 2'097'152;

TEST(ProviderAccumulatorLimit, StreamedArgumentsMayReachTwoMebibytesAndNoMore)
{
    struct Case {
        const char* name;
        std::string accepted;
        std::string extra;
    };
    // "é" is two bytes: the limit counts UTF-8 bytes.
    std::string accented;
    for (std::size_t i = 0; i < limit / 2; ++i)
        accented += "\xC3\xA9";
    const Case cases[] = {
        { "ASCII", std::string(limit, 'a'), "a" },
        { "two-byte characters", accented, "\xC3\xA9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        ProviderAccumulator responsesStream(responses);
        (void)responsesStream.consume(event({ { "type", "response.output_item.added" }, { "output_index", 0 }, { "item", functionCall("") } }));
        EXPECT_NO_THROW((void)responsesStream.consume(event({ { "type", "response.function_call_arguments.delta" }, { "output_index", 0 }, { "delta", JSON(c.accepted) } })));
        EXPECT_THAT([&] { (void)responsesStream.consume(event({ { "type", "response.function_call_arguments.delta" }, { "output_index", 0 }, { "delta", JSON(c.extra) } })); },
            ThrowsAgentError("tool_argument_limit", "Tool arguments exceed 2 MiB"));

        ProviderAccumulator messagesStream(messages);
        (void)messagesStream.consume(JSON::parse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"write"}})"));
        const JSON inputDelta = event({ { "type", "input_json_delta" }, { "partial_json", JSON(c.accepted) } });
        EXPECT_NO_THROW((void)messagesStream.consume(event({ { "type", "content_block_delta" }, { "index", 0 }, { "delta", inputDelta } })));
        const JSON extraDelta = event({ { "type", "input_json_delta" }, { "partial_json", JSON(c.extra) } });
        EXPECT_THAT([&] { (void)messagesStream.consume(event({ { "type", "content_block_delta" }, { "index", 0 }, { "delta", extraDelta } })); },
            ThrowsAgentError("tool_argument_limit", "Tool arguments exceed 2 MiB"));
    }
}

// Argument text that arrives whole is not measured: it came in one event or
// one body, which the response limit bounds. A 3 MiB text goes through and
// becomes the call's arguments.
TEST(ProviderAccumulatorLimit, WholeArgumentTextsAreNotMeasured)
{
    const std::string text(3 * 1'048'576, 'a');
    const std::string arguments = R"({"text":")" + text + R"("})";
    const JSON input = JSON::parse(arguments);
    const JSON completed = event({ { "type", "response.completed" }, { "response", event({ { "status", "completed" }, { "output", JSON::Array {} } }) } });
    const JSON messageStart = JSON::parse(R"({"type":"message_start","message":{"type":"message","content":[]}})");
    const JSON messageEnd = JSON::parse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})");
    const JSON messageStop = JSON::parse(R"({"type":"message_stop"})");

    struct Case {
        const char* name;
        const char* api;
        std::vector<JSON> events;
    };
    const Case cases[] = {
        { "arguments done event", responses, {
              event({ { "type", "response.output_item.added" }, { "output_index", 0 }, { "item", functionCall("") } }),
              event({ { "type", "response.function_call_arguments.delta" }, { "output_index", 0 }, { "delta", "{" } }),
              event({ { "type", "response.function_call_arguments.done" }, { "output_index", 0 }, { "arguments", JSON(arguments) } }),
              completed,
          } },
        { "output item done event", responses, {
              event({ { "type", "response.output_item.done" }, { "output_index", 0 }, { "item", functionCall(arguments) } }),
              completed,
          } },
        { "terminal event output", responses, {
              event({ { "type", "response.completed" }, { "response", event({ { "status", "completed" }, { "output", JSON::Array { functionCall(arguments) } } }) } }),
          } },
        { "tool block started with its input", messages, {
              messageStart,
              event({ { "type", "content_block_start" }, { "index", 0 }, { "content_block", event({ { "type", "tool_use" }, { "id", "call_1" }, { "name", "write" }, { "input", input } }) } }),
              event({ { "type", "content_block_stop" }, { "index", 0 } }),
              messageEnd,
              messageStop,
          } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderAccumulator accumulator(c.api);
        for (const JSON& each : c.events)
            ASSERT_NO_THROW((void)accumulator.consume(each));
        const ModelReply reply = accumulator.finish();
        ASSERT_EQ(reply.calls.size(), 1u);
        EXPECT_EQ(reply.calls[0].id, "call_1");
        EXPECT_EQ(JSON::stringValue(JSON::member(reply.calls[0].arguments, "text")), text);
    }
}

TEST(ProviderAccumulatorLimit, WholeJSONRepliesAreNotMeasured)
{
    const std::string overLimit(limit + 1, 'a');
    struct Case {
        const char* name;
        const char* api;
        JSON body;
    };
    const Case cases[] = {
        { "Responses arguments", responses,
            event({ { "status", "completed" }, { "output", JSON::Array { functionCall(R"({"text":")" + overLimit + R"("})") } } }) },
        { "Messages input", messages,
            event({ { "type", "message" }, { "stop_reason", "tool_use" },
                { "content", JSON::Array { event({ { "type", "tool_use" }, { "id", "call_1" }, { "name", "write" }, { "input", event({ { "text", JSON(overLimit) } }) } }) } } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderAccumulator accumulator(c.api);
        ASSERT_NO_THROW(accumulator.acceptTerminal(c.body));
        const ModelReply reply = accumulator.finish();
        ASSERT_EQ(reply.calls.size(), 1u);
        EXPECT_EQ(JSON::stringValue(JSON::member(reply.calls[0].arguments, "text")), overLimit);
    }
}

} // namespace
} // namespace quix
