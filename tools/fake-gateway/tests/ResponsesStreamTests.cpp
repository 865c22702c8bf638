#include "fake-gateway/ResponsesStream.h"

#include "fake-gateway/EventStreamText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace quix::fakegateway {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> names(const ResponsesStream& stream)
{
    std::vector<std::string> out;
    for (const auto& event : stream.events())
        out.push_back(event.name);
    return out;
}

JSON data(const ResponsesStream::Event& event)
{
    return JSON::parse(event.data);
}

TEST(ResponsesStream, SendsTheEventsOfEachItemInTheGatewaysOrder)
{
    auto stream = ResponsesStream()
                      .reasoningSummary("Plan", 2)
                      .text("Hello", 2)
                      .toolCall("call_1", "read", R"({"path":"a"})", 3)
                      .usage({ .inputTokens = 10, .outputTokens = 5, .cachedTokens = 2, .reasoningTokens = 1 });

    EXPECT_THAT(names(stream),
        ElementsAre("response.created", "response.in_progress", "response.output_item.added",
            "response.reasoning_summary_part.added", "response.reasoning_summary_text.delta",
            "response.reasoning_summary_text.delta", "response.reasoning_summary_text.done",
            "response.reasoning_summary_part.done", "response.output_item.done", "response.output_item.added",
            "response.content_part.added", "response.output_text.delta", "response.output_text.delta",
            "response.output_text.done", "response.content_part.done", "response.output_item.done",
            "response.output_item.added", "response.function_call_arguments.delta",
            "response.function_call_arguments.delta", "response.function_call_arguments.delta",
            "response.function_call_arguments.done", "response.output_item.done", "response.completed"));

    auto events = stream.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(JSON::member(data(events[i]), "type"), JSON(events[i].name));
        EXPECT_EQ(JSON::integerValue(JSON::member(data(events[i]), "sequence_number")), static_cast<std::int64_t>(i));
    }
}

TEST(ResponsesStream, WritesTypeAndSequenceNumberFirst)
{
    auto events = ResponsesStream().textDeltas({ "Hel", "lo" }).events();

    EXPECT_EQ(events[5].name, "response.output_text.delta");
    EXPECT_EQ(events[5].data,
        R"({"type":"response.output_text.delta","sequence_number":5,"item_id":"msg_0","output_index":0,)"
        R"("content_index":0,"delta":"lo"})");
}

TEST(ResponsesStream, CarriesToolCallDeltasAndTheWholeArguments)
{
    auto events = ResponsesStream().toolCallDeltas("call_7", "grep", { R"({"q")", R"(:"x"})" }).events();

    EXPECT_EQ(events[2].data,
        R"({"type":"response.output_item.added","sequence_number":2,"output_index":0,"item":{"arguments":"",)"
        R"("call_id":"call_7","id":"fc_0","name":"grep","status":"in_progress","type":"function_call"}})");
    EXPECT_EQ(events[3].data,
        R"({"type":"response.function_call_arguments.delta","sequence_number":3,"item_id":"fc_0","output_index":0,)"
        R"("delta":"{\"q\""})");
    EXPECT_EQ(events[5].data,
        R"({"type":"response.function_call_arguments.done","sequence_number":5,"item_id":"fc_0","output_index":0,)"
        R"("arguments":"{\"q\":\"x\"}"})");
}

TEST(ResponsesStream, CompletesWithTheOutputAndUsage)
{
    auto stream = ResponsesStream()
                      .model("gpt-5-mini")
                      .responseID("resp_42")
                      .text("Hi")
                      .usage({ .inputTokens = 7, .outputTokens = 3, .cost = JSON(0.0012) });
    auto events = stream.events();
    auto response = JSON::member(data(events.back()), "response");

    EXPECT_EQ(events.back().name, "response.completed");
    EXPECT_EQ(response, stream.responseObject());
    EXPECT_EQ(JSON::encodedText(response),
        R"({"created_at":1700000000,"error":null,"id":"resp_42","incomplete_details":null,"model":"gpt-5-mini",)"
        R"("object":"response","output":[{"content":[{"annotations":[],"text":"Hi","type":"output_text"}],)"
        R"("id":"msg_0","role":"assistant","status":"completed","type":"message"}],"status":"completed",)"
        R"("usage":{"cost":0.0012,"input_tokens":7,"input_tokens_details":{"cached_tokens":0},"output_tokens":3,)"
        R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":10}})");
    EXPECT_EQ(JSON::member(JSON::member(data(events.front()), "response"), "status"), JSON("in_progress"));
    EXPECT_TRUE(JSON::isNull(JSON::member(JSON::member(data(events.front()), "response"), "usage")));
}

TEST(ResponsesStream, EndsAsTheTerminalSays)
{
    struct Case {
        const char* name;
        ResponsesStream stream;
        const char* lastEvent;
        const char* lastData; // null: checked by the status below
        const char* status;
    };
    const Case cases[] = {
        { "incomplete", ResponsesStream().text("cut").incomplete("max_output_tokens"), "response.incomplete", nullptr,
            "incomplete" },
        { "failed", ResponsesStream().text("x").failed("server_error", "Upstream failed"), "response.failed", nullptr,
            "failed" },
        { "error event", ResponsesStream().text("x").errorEvent("rate_limit_exceeded", "Slow down"), "error",
            R"({"type":"error","sequence_number":8,"code":"rate_limit_exceeded","message":"Slow down","param":null})",
            nullptr },
        { "no terminal", ResponsesStream().text("x").noTerminal(), "response.output_item.done", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = c.stream.events();
        EXPECT_EQ(events.back().name, c.lastEvent);
        if (c.lastData) {
            EXPECT_EQ(events.back().data, c.lastData);
        }
        if (c.status) {
            EXPECT_EQ(JSON::member(JSON::member(data(events.back()), "response"), "status"), JSON(c.status));
        }
    }

    auto incomplete = ResponsesStream().incomplete("content_filter").responseObject();
    EXPECT_EQ(JSON::member(incomplete, "incomplete_details"), JSON::makeObject({ { "reason", "content_filter" } }));
    auto failed = ResponsesStream().failed("server_error", "Upstream failed").responseObject();
    EXPECT_EQ(JSON::member(failed, "error"),
        JSON::makeObject({ { "code", "server_error" }, { "message", "Upstream failed" } }));
}

TEST(ResponsesStream, WritesTheThreeEndings)
{
    struct Case {
        const char* name;
        Ending ending;
        LineEnd lineEnd;
        const char* bytes;
    };
    const Case cases[] = {
        { "none", Ending::none(), LineEnd::LF, "" },
        { "done", Ending::done(), LineEnd::LF, "data: [DONE]\n\n" },
        { "done, CRLF", Ending::done(), LineEnd::CRLF, "data: [DONE]\r\n\r\n" },
        { "bare error", Ending::withError({ .message = "Budget exceeded", .type = "budget_exceeded" }), LineEnd::LF,
            R"(data: {"error":{"message":"Budget exceeded","type":"budget_exceeded","param":null,"code":null}})"
            "\n\n" },
        { "bare error, CR", Ending::withError({ .message = "m", .code = "429" }), LineEnd::CR,
            R"(data: {"error":{"message":"m","type":null,"param":null,"code":"429"}})"
            "\r\r" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ending.bytes(c.lineEnd), c.bytes);
        auto pieces = ResponsesStream().text("x").pieces(c.ending, c.lineEnd);
        EXPECT_EQ(pieces.size(), c.ending.kind == Ending::Kind::None ? 9u : 10u);
        EXPECT_EQ(pieces.back().substr(0, 6), c.ending.kind == Ending::Kind::None ? "event:" : "data: ");
    }
}

TEST(ResponsesStream, FramesEachEventWithTheChosenLineEnd)
{
    auto stream = ResponsesStream().text("x");
    auto events = stream.events();
    auto pieces = stream.pieces(Ending::none(), LineEnd::CRLF);

    ASSERT_EQ(pieces.size(), events.size());
    EXPECT_EQ(pieces[0], "event: response.created\r\ndata: " + events[0].data + "\r\n\r\n");
    EXPECT_EQ(stream.body(Ending::done()),
        std::accumulate(pieces.begin(), pieces.end(), std::string(), [](std::string all, const std::string& piece) {
            auto lf = piece;
            for (auto at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
                lf.erase(at, 1);
            return all + lf;
        }) + "data: [DONE]\n\n");
}

TEST(ResponsesStream, MakesAWholeJSONReply)
{
    auto stream = ResponsesStream().text("Whole");
    auto reply = stream.jsonReply();

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, (Headers { { "content-type", "application/json" } }));
    EXPECT_EQ(reply.bodyBytes(), JSON::encodedData(stream.responseObject()));
}

TEST(EventStreamText, WritesEventsAndComments)
{
    EXPECT_EQ(sseEvent("message", "a\nb"), "event: message\ndata: a\ndata: b\n\n");
    EXPECT_EQ(sseEvent(std::nullopt, ""), "data: \n\n");
    EXPECT_EQ(sseComment("keep-alive", LineEnd::CRLF), ": keep-alive\r\n\r\n");
    EXPECT_EQ(encodeOrdered({ { "z", JSON(1) }, { "a", JSON::makeObject({ { "y", JSON(2) }, { "b", JSON(3) } }) } }),
        R"({"z":1,"a":{"b":3,"y":2}})");
}

TEST(SplitText, CutsIntoEqualPiecesNeverInsideACharacter)
{
    struct Case {
        const char* name;
        std::string text;
        std::int64_t count;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        { "even", "abcdef", 3, { "ab", "cd", "ef" } },
        { "uneven", "abcde", 2, { "ab", "cde" } },
        { "one", "abc", 1, { "abc" } },
        { "two-byte character moves the cut", "a\xC3\xA9" "b", 2, { "a\xC3\xA9", "b" } },
        { "four-byte character", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4, { "\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80", "" } },
        { "fewer characters than pieces", "ab", 4, { "", "a", "", "b" } },
        { "empty", "", 2, { "", "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(splitText(c.text, c.count), ElementsAreArray(c.pieces));
    }
}

TEST(SplitBytes, CutsAtOffsetsAndEveryNBytes)
{
    EXPECT_THAT(splitAt("data: \xC3\xA9\r\n", { 7, 9 }), ElementsAre("data: \xC3", "\xA9\r", "\n"));
    EXPECT_THAT(splitAt("abc", { 0, 3, 5 }), ElementsAre("abc"));
    EXPECT_THAT(splitEvery("abcdefg", 3), ElementsAre("abc", "def", "g"));
    EXPECT_THAT(splitEvery("", 3), ElementsAre(""));
}

} // namespace
} // namespace quix::fakegateway
