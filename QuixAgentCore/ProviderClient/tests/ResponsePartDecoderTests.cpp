#include "ProviderClient/ResponsePartDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

JSON parsed(const std::string& text)
{
    return JSON::parse(text);
}

// kind, update, text, item id, output index, part index in one line.
std::string shape(const ResponsePartEvent& e)
{
    return e.kind + "/" + e.update + "/" + e.text + "/" + e.itemID + "/" + std::to_string(e.outputIndex.value_or(-9))
        + "/" + std::to_string(e.partIndex.value_or(-9));
}

std::vector<std::string> shapes(const std::vector<ResponsePartEvent>& events)
{
    std::vector<std::string> result;
    for (const auto& e : events)
        result.push_back(shape(e));
    return result;
}

using Shapes = std::vector<std::string>;

TEST(ResponsePartDecoder, DecodesResponsesEvents)
{
    struct Case {
        const char* name;
        const char* event;
        Shapes records;
    };
    const Case cases[] = {
        { "text delta", R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"item_id":"msg_1","delta":"abc"})",
            { "text/append/abc/msg_1/0/0" } },
        { "text done: replace, then end", R"({"type":"response.output_text.done","output_index":0,"content_index":0,"item_id":"msg_1","text":"abcdef"})",
            { "text/replace/abcdef/msg_1/0/0", "text/end//msg_1/0/0" } },
        { "refusal delta", R"({"type":"response.refusal.delta","output_index":1,"item_id":"m","delta":"no"})",
            { "refusal/append/no/m/1/0" } },
        { "summary part added", R"({"type":"response.reasoning_summary_part.added","output_index":0,"summary_index":2,"item_id":"rs","part":{"type":"summary_text","text":""}})",
            { "reasoningSummary/begin//rs/0/2" } },
        { "reasoning text done", R"({"type":"response.reasoning_text.done","output_index":0,"content_index":1,"item_id":"rs","text":"t"})",
            { "reasoningText/replace/t/rs/0/1", "reasoningText/end//rs/0/1" } },
        { "content part added, output text", R"({"type":"response.content_part.added","output_index":0,"content_index":0,"item_id":"m","part":{"type":"output_text","text":""}})",
            { "text/begin//m/0/0" } },
        { "content part done of an unknown part", R"({"type":"response.content_part.done","output_index":0,"content_index":0,"item_id":"m","part":{"type":"audio"}})",
            { "opaque/replace//m/0/0", "opaque/end//m/0/0" } },
        { "a message item makes nothing", R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"m"}})",
            {} },
        { "an unknown item is opaque", R"({"type":"response.output_item.added","output_index":4,"item":{"type":"web_search_call","id":"ws_1"}})",
            { "opaque/begin/Provider item: web_search_call (opaque)/ws_1/4/0" } },
        { "an unknown item ends", R"({"type":"response.output_item.done","output_index":4,"item":{"type":"web_search_call","id":"ws_1"}})",
            { "opaque/end/Provider item: web_search_call (opaque)/ws_1/4/0" } },
        { "created makes nothing", R"({"type":"response.created","response":{}})", {} },
        { "no item id and no item: the default id", R"({"type":"response.output_text.delta","output_index":3,"delta":"x"})",
            { "text/append/x/output-3/3/0" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResponsePartDecoder decoder("openai-responses", "A");
        const auto records = decoder.decode(parsed(c.event), 12.5, false);
        EXPECT_EQ(shapes(records), c.records);
        for (const auto& record : records) {
            EXPECT_EQ(record.attemptID, "A");
            EXPECT_EQ(record.evidence, "observed");
            EXPECT_EQ(record.observedAt, 12.5);
        }
    }
}

TEST(ResponsePartDecoder, NumbersRecordsAndKeepsTheSequence)
{
    ResponsePartDecoder decoder("openai-responses", "A");
    const auto first = decoder.decode(parsed(R"({"type":"response.output_text.done","sequence_number":7,"output_index":0,"item_id":"m","text":"hi"})"), std::nullopt, false);
    const auto second = decoder.decode(parsed(R"({"type":"response.output_text.delta","output_index":0,"item_id":"m","delta":"x"})"), std::nullopt, false);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].ordinal, 1);
    EXPECT_EQ(first[1].ordinal, 2);
    EXPECT_EQ(second[0].ordinal, 3);
    EXPECT_EQ(first[0].providerSequence, 7);
    EXPECT_EQ(first[1].providerSequence, 7);
    EXPECT_FALSE(second[0].providerSequence);
    EXPECT_FALSE(second[0].observedAt);
    EXPECT_EQ(decoder.ordinal(), 3);
}

TEST(ResponsePartDecoder, DeltasTakeTheStoredItemAndTheLastOutputIndex)
{
    ResponsePartDecoder decoder("openai-responses", "A");
    // Before any output index, events have output index 0.
    EXPECT_EQ(shapes(decoder.decode(parsed(R"({"type":"response.output_text.delta","delta":"a"})"), std::nullopt, false)),
        Shapes { "text/append/a/output-0/0/0" });

    const auto added = decoder.decode(parsed(R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_2","call_id":"call_9","name":"read","arguments":""}})"), std::nullopt, false);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(shape(added[0]), "toolArguments/begin//fc_2/2/0");
    EXPECT_EQ(added[0].callID, "call_9");
    EXPECT_EQ(added[0].name, "read");

    // Without an item id or output index: the stored item of the last index.
    const auto delta = decoder.decode(parsed(R"({"type":"response.function_call_arguments.delta","delta":"{\"p\""})"), std::nullopt, false);
    ASSERT_EQ(delta.size(), 1u);
    EXPECT_EQ(shape(delta[0]), "toolArguments/append/{\"p\"/fc_2/2/0");
    EXPECT_EQ(delta[0].callID, "call_9");
    EXPECT_EQ(delta[0].name, "read");

    const auto done = decoder.decode(parsed(R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","id":"fc_2","call_id":"call_9","name":"read","arguments":"{}"}})"), std::nullopt, false);
    EXPECT_EQ(shapes(done), Shapes { "toolArguments/replace/{}/fc_2/2/0" });

    // A stored call id with a line feed is dropped.
    (void)decoder.decode(parsed(R"({"type":"response.output_item.added","output_index":5,"item":{"type":"function_call","id":"fc_5","call_id":"bad\nid","name":"x"}})"), std::nullopt, false);
    const auto bad = decoder.decode(parsed(R"({"type":"response.function_call_arguments.delta","output_index":5,"delta":"1"})"), std::nullopt, false);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_FALSE(bad[0].callID);
    EXPECT_EQ(bad[0].name, "x");
}

TEST(ResponsePartDecoder, ProjectsATerminalResponse)
{
    ResponsePartDecoder decoder("openai-responses", "A");
    const auto records = decoder.decode(parsed(R"({"type":"response.completed","response":{"status":"completed","output":[
        {"type":"reasoning","id":"rs_0"},
        {"type":"message","id":"msg_1","content":[{"type":"output_text","text":"Hi"},{"type":"refusal","refusal":"No"}]},
        {"type":"function_call","id":"fc_2","call_id":"c","name":"read","arguments":"{}"},
        {"type":"image_generation_call"}]}})"), 3.0, false);
    EXPECT_EQ(shapes(records), (Shapes {
                                   "opaque/replace/Opaque reasoning item \xC2\xB7 no returned reasoning text/rs_0/0/0",
                                   "text/replace/Hi/msg_1/1/0",
                                   "refusal/replace/No/msg_1/1/1",
                                   "toolArguments/replace/{}/fc_2/2/0",
                                   "opaque/replace/Provider item: image_generation_call (opaque)/output-3/3/0",
                               }));
    for (const auto& record : records) {
        EXPECT_EQ(record.evidence, "canonical");
        EXPECT_FALSE(record.providerSequence);
    }
    EXPECT_EQ(records[3].callID, "c");
    EXPECT_EQ(decoder.timeline().terminal, "completed");
}

TEST(ResponsePartDecoder, SetsTheTerminalFromTheResponse)
{
    ResponsePartDecoder incomplete("openai-responses", "A");
    (void)incomplete.decode(parsed(R"({"type":"response.incomplete","response":{"status":"incomplete","output":[]}})"), std::nullopt, false);
    EXPECT_EQ(incomplete.timeline().terminal, "incomplete");

    ResponsePartDecoder whole("openai-responses", "A");
    (void)whole.decode(parsed(R"({"status":"failed","output":[]})"), std::nullopt, true);
    EXPECT_EQ(whole.timeline().terminal, "failed");

    ResponsePartDecoder streamed("openai-responses", "A");
    (void)streamed.decode(parsed(R"({"type":"response.output_text.delta","delta":"a"})"), std::nullopt, false);
    EXPECT_FALSE(streamed.timeline().terminal);
    EXPECT_EQ(streamed.timeline().segments().size(), 1u);
}

TEST(ResponsePartDecoder, DecodesMessagesEvents)
{
    ResponsePartDecoder decoder("anthropic-messages", "A");
    EXPECT_EQ(shapes(decoder.decode(parsed(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})"), std::nullopt, false)),
        Shapes { "reasoningText/begin//output-0/0/0" });
    EXPECT_EQ(shapes(decoder.decode(parsed(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})"), std::nullopt, false)),
        Shapes { "reasoningText/append/hm/output-0/0/0" });
    EXPECT_TRUE(decoder.decode(parsed(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})"), std::nullopt, false).empty());
    EXPECT_EQ(shapes(decoder.decode(parsed(R"({"type":"content_block_stop","index":0})"), std::nullopt, false)),
        Shapes { "reasoningText/end//output-0/0/0" });
    const auto tool = decoder.decode(parsed(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read"}})"), std::nullopt, false);
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(shape(tool[0]), "toolArguments/begin//toolu_1/1/0");
    EXPECT_EQ(tool[0].callID, "toolu_1");
    EXPECT_EQ(shapes(decoder.decode(parsed(R"({"type":"content_block_start","index":2,"content_block":{"type":"server_tool_use"}})"), std::nullopt, false)),
        Shapes { "opaque/begin/Provider item: server_tool_use (opaque)/output-2/2/0" });
    EXPECT_TRUE(decoder.decode(parsed(R"({"type":"content_block_delta","delta":{"text":"no index"}})"), std::nullopt, false).empty());

    // "message_stop" projects nothing (the response is not whole) and ends.
    EXPECT_TRUE(decoder.decode(parsed(R"({"type":"message_stop"})"), std::nullopt, false).empty());
    EXPECT_EQ(decoder.timeline().terminal, "completed");

    // A whole Messages response: a tool block's input as canonical JSON.
    ResponsePartDecoder whole("anthropic-messages", "A");
    const auto records = whole.decode(parsed(R"({"content":[{"type":"text","text":"ok"},{"type":"tool_use","id":"t1","name":"n","input":{"b":1,"a":2}}]})"), std::nullopt, true);
    EXPECT_EQ(shapes(records), (Shapes { "text/replace/ok/output-0/0/0", R"(toolArguments/replace/{"a":2,"b":1}/t1/1/0)" }));
    EXPECT_EQ(records[1].callID, "t1");
}

TEST(ResponsePartDecoder, CutsLongIdsAndNamesOnCharacterBoundaries)
{
    ResponsePartDecoder decoder("openai-responses", "A");
    // 255 ASCII bytes, then a two-byte character across the 256-byte limit.
    const std::string longID = std::string(255, 'i') + "\xC3\xA9";
    const std::string longName = std::string(127, 'n') + "\xC3\xA9";
    JSON event = JSON::makeObject({ { "type", JSON("response.output_item.added") }, { "output_index", JSON(0) },
        { "item", JSON::makeObject({ { "type", JSON("function_call") }, { "id", JSON(longID) }, { "call_id", JSON("c") },
                     { "name", JSON(longName) } }) } });
    const auto records = decoder.decode(event, std::nullopt, false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].itemID, std::string(255, 'i'));
    EXPECT_EQ(records[0].name, std::string(127, 'n'));
}

} // namespace
} // namespace quix
