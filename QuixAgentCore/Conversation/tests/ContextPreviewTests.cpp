#include "Conversation/ContextPreview.h"

#include "QuixTestSupport/Matchers.h"
#include "Shared/PrettyJSON.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;

ContextPreview preview(const char* body, const char* metadata = "{}")
{
    ContextPreview record;
    record.revision = "rev-1";
    record.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'772'357'405));
    record.body = JSON::parse(body);
    record.metadata = JSON::parse(metadata);
    record.sources = { JSON::makeObject({ { "path", "AGENTS.md" } }) };
    return record;
}

std::string titles(const JSON& page)
{
    std::string joined;
    for (const JSON& entry : JSON::arrayElements(JSON::member(page, "items")))
        joined += *JSON::stringValue(JSON::member(entry, "title")) + "|";
    return joined;
}

constexpr const char* bodyWithDeveloperMessage = R"({
    "instructions": "unused",
    "input": [
        {"role": "developer", "content": "Be brief."},
        {"role": "user", "content": [{"type": "input_text", "text": "hi"}]},
        {"type": "function_call", "name": "read", "call_id": "c1", "arguments": "{}"},
        {"type": "function_call_output", "call_id": "c1", "output": "done"}
    ]
})";

TEST(ContextPreview, EntriesSkipTheLeadingInstructionMessage)
{
    const ContextPreview record = preview(bodyWithDeveloperMessage, R"({"model":"m","revision":"old"})");
    EXPECT_EQ(record.requestItems().size(), 3u);
    const JSON page = record.page(0);
    EXPECT_EQ(titles(page),
        "Instructions|Available tools|Instruction sources|Complete prepared request|1. user|2. Tool call|3. Tool result|");
    EXPECT_EQ(JSON::encodedData(JSON::membersExcluding(page, { "items" })),
        R"({"createdAt":"2026-03-01T09:30:05Z","inputItems":3,"model":"m","next":null,"revision":"rev-1","totalItems":7})");
    EXPECT_EQ(JSON::encodedData(JSON::arrayElements(JSON::member(page, "items"))[0]),
        R"({"id":"instructions","kind":"instructions","title":"Instructions"})");
    EXPECT_EQ(JSON::encodedData(JSON::arrayElements(JSON::member(page, "items"))[6]),
        R"({"id":"input:2","kind":"function_call_output","title":"3. Tool result"})");

    EXPECT_EQ(JSON::stringValue(JSON::member(record.section("instructions", 0), "text")), "Be brief.");
    EXPECT_EQ(JSON::stringValue(JSON::member(record.section("input:0", 0), "text")),
        "{\n  \"content\" : [\n    {\n      \"text\" : \"hi\",\n      \"type\" : \"input_text\"\n    }\n  ],\n"
        "  \"role\" : \"user\"\n}");
}

TEST(ContextPreview, ItemLabels)
{
    const ContextPreview record = preview(R"({"input": [
        {"role": "system", "content": [{"type":"text"}]},
        {"type": "reasoning"},
        {"type": "web_search_call"},
        {"content": "no type, no role"}
    ]})");
    EXPECT_EQ(titles(record.page(4)), "1. system|2. Reasoning / provider state|3. web_search_call|4. message|");
}

TEST(ContextPreview, BodyWithoutItems)
{
    const ContextPreview record = preview(R"({"model":"m"})", R"([1])");
    const JSON page = record.page(0);
    EXPECT_EQ(JSON::integerValue(JSON::member(page, "totalItems")), 4);
    EXPECT_EQ(JSON::integerValue(JSON::member(page, "inputItems")), 0);
    EXPECT_TRUE(JSON::isNull(JSON::member(page, "next")));
    EXPECT_FALSE(JSON::isObject(record.metadata));

    EXPECT_EQ(JSON::stringValue(JSON::member(record.section("tools", 0), "text")), "[]");
    EXPECT_EQ(JSON::stringValue(JSON::member(preview(R"({"tools":null})").section("tools", 0), "text")), "[]");
    EXPECT_EQ(JSON::stringValue(JSON::member(record.section("instructions", 0), "text")), "null");
    EXPECT_EQ(JSON::stringValue(JSON::member(preview(R"({"system":"S"})").section("instructions", 0), "text")), "S");
    EXPECT_EQ(JSON::stringValue(JSON::member(preview(R"({"messages":[{"role":"user"}]})").section("input:0", 0), "text")),
        "{\n  \"role\" : \"user\"\n}");
    EXPECT_TRUE(preview(R"({"input":"text"})").requestItems().empty());
}

TEST(ContextPreview, PagesOfThirtyTwoEntries)
{
    std::string body = R"({"input":[)";
    for (int i = 0; i < 36; ++i)
        body += std::string(i ? "," : "") + R"({"role":"user","content":"m"})";
    body += "]}";
    const ContextPreview record = preview(body.c_str());

    const JSON first = record.page(0);
    EXPECT_EQ(JSON::arrayElements(JSON::member(first, "items")).size(), 32u);
    EXPECT_EQ(JSON::integerValue(JSON::member(first, "next")), 32);
    const JSON second = record.page(32);
    EXPECT_EQ(JSON::arrayElements(JSON::member(second, "items")).size(), 8u);
    EXPECT_TRUE(JSON::isNull(JSON::member(second, "next")));
    EXPECT_TRUE(JSON::arrayElements(JSON::member(record.page(40), "items")).empty());
    EXPECT_THAT([&] { (void)record.page(41); },
        ThrowsAgentError("invalid_range", "Context item offset is out of range"));
}

TEST(ContextPreview, SectionsAndTheirRefusals)
{
    const ContextPreview record = preview(bodyWithDeveloperMessage);
    const JSON sources = record.section("sources", 0);
    EXPECT_EQ(JSON::encodedData(sources),
        R"({"next":null,"offset":0,"revision":"rev-1","section":"sources",)"
        R"("text":"[\n  {\n    \"path\" : \"AGENTS.md\"\n  }\n]","total":36,"totalCharacters":36})");
    const JSON request = record.section("request", 10);
    EXPECT_EQ(JSON::integerValue(JSON::member(request, "offset")), 10);

    for (const char* id : { "input:-1", "input:x", "input:3", "input:", "other", "input:1.0" }) {
        SCOPED_TRACE(id);
        EXPECT_THAT([&] { (void)record.section(id, 0); }, ThrowsAgentError("invalid_range", "Unknown context item"));
    }
    EXPECT_THAT([&] { (void)record.section("instructions", 10); },
        ThrowsAgentError("invalid_range", "Text offset is outside the retained content"));
}

// Every page of a section is cut from the same text however the reads come:
// in order, interleaved with another section, again, or from a copy.
TEST(ContextPreview, PagesOfASectionJoinToItsWholeText)
{
    std::string body = R"({"tools":[{"name":"read"}],"input":[)";
    for (int i = 0; i < 400; ++i)
        body += std::string(i ? "," : "") + R"({"role":"user","content":"message )" + std::to_string(i)
            + R"( \u00e9\ud83d\ude00 with some words to fill the page"})";
    body += "]}";
    const ContextPreview record = preview(body.c_str());
    const std::string whole = prettyPrintedJSON(record.body);

    const auto readAll = [](const ContextPreview& from, const char* id) {
        std::string joined;
        int pages = 0;
        for (JSON next = JSON(0); !JSON::isNull(next); ++pages) {
            const JSON page = from.section(id, *JSON::integerValue(next));
            // Reading another section between the pages changes nothing.
            EXPECT_EQ(*JSON::stringValue(JSON::member(from.section("tools", 0), "text")),
                "[\n  {\n    \"name\" : \"read\"\n  }\n]");
            joined += *JSON::stringValue(JSON::member(page, "text"));
            next = JSON::member(page, "next");
        }
        EXPECT_GT(pages, 1);
        return joined;
    };
    EXPECT_EQ(readAll(record, "request"), whole);
    EXPECT_EQ(readAll(record, "request"), whole);
    const ContextPreview copy = record;
    EXPECT_EQ(readAll(copy, "request"), whole);
    EXPECT_EQ(JSON::encodedData(copy.section("request", 16'384)), JSON::encodedData(record.section("request", 16'384)));
    EXPECT_EQ(*JSON::stringValue(JSON::member(record.section("input:7", 0), "text")),
        prettyPrintedJSON(record.requestItems()[7]));
}

TEST(ContextPreview, MakeRefusesBodiesOverThe32MiBLimit)
{
    const ContextPreview made = ContextPreview::make(JSON::parse(R"({"input":[]})"), JSON(JSONObject {}), {});
    EXPECT_EQ(made.revision.size(), 36u);
    EXPECT_NE(ContextPreview::make(JSON(JSONObject {}), JSON(JSONObject {}), {}).revision, made.revision);

    // {"a":"..."} is 8 bytes around the text.
    const std::string atLimit(33'554'432 - 8, 'x');
    EXPECT_NO_THROW((void)ContextPreview::make(JSON::makeObject({ { "a", atLimit } }), JSON(JSONObject {}), {}));
    EXPECT_THAT([&] { (void)ContextPreview::make(JSON::makeObject({ { "a", atLimit + "x" } }), JSON(JSONObject {}), {}); },
        ThrowsAgentError("request_limit", "The prepared context exceeds the 32 MiB request limit"));
}

} // namespace
} // namespace quix
