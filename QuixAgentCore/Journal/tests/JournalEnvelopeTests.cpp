#include "Journal/JournalEnvelope.h"

#include "Values/JSON.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using Fields = JournalLineScan::Fields;
using Value = JournalEnvelope::Value;

std::optional<std::string> none()
{
    return std::nullopt;
}

std::optional<std::string> some(const char* text)
{
    return std::string(text);
}

TEST(JournalLineScan, ReadsTheEnvelopeOrAnswersNone)
{
    struct Case {
        const char* name;
        std::string line;
        std::optional<Fields> expected;
    };
    const Case cases[] = {
        { "message envelope", R"({"type":"message","id":"a","parentId":null})", Fields { some("a"), none(), none(), some("message") } },
        { "custom record", R"({"customType":"quix-app.x.v1","data":{"id":"inner","list":[1,{"type":"no"}],"s":"}]\"{"},"id":"r","parentId":"p","timestamp":"t","type":"custom"})",
            Fields { some("r"), some("p"), some("quix-app.x.v1"), some("custom") } },
        { "whitespace everywhere", " \t{ \"id\" : \"a\" ,\r\n \"n\" : -1.5e3 , \"t\" : true } \n ", Fields { some("a"), none(), none(), none() } },
        { "empty object", "{}", Fields {} },
        { "empty object with spaces", " { } ", Fields {} },
        { "empty object then a byte", "{}x", std::nullopt },
        { "escaped quote in the id", R"({"id":"a\"b","type":"message"})", std::nullopt },
        { "escape in another value is fine", R"({"id":"a","text":"say \"hi\" \\"})", Fields { some("a"), none(), none(), none() } },
        { "id twice", R"({"id":"a","id":"b"})", std::nullopt },
        { "other keys twice are not its business", R"({"x":1,"x":2,"id":"a"})", Fields { some("a"), none(), none(), none() } },
        { "number as id", R"({"id":5})", std::nullopt },
        { "object as parentId", R"({"parentId":{}})", std::nullopt },
        { "control byte in the id", "{\"id\":\"a\tb\"}", std::nullopt },
        { "trailing comma", R"({"id":"a",})", std::nullopt },
        { "trailing bytes", R"({"id":"a"} x)", std::nullopt },
        { "not an object", R"(["id","a"])", std::nullopt },
        { "unterminated value", R"({"id":"a","data":{"x":[1,2)", std::nullopt },
        { "unterminated string", R"({"id":"a","text":"abc)", std::nullopt },
        { "scalar running off the line", R"({"id":"a","n":12)", std::nullopt },
        { "missing colon", R"({"id" "a"})", std::nullopt },
        { "invalid UTF-8 in the id is replaced", "{\"id\":\"a\xFF\xC3\"}", Fields { some("a\xEF\xBF\xBD\xEF\xBF\xBD"), none(), none(), none() } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalLineScan::scan(c.line), c.expected);
    }
}

// The fast scan and the strict parser must agree on every line the scan reads.
TEST(JournalLineScan, AgreesWithTheFullParse)
{
    std::vector<JSON> records;
    for (int n = 0; n < 200; ++n) {
        JSON record = JSON::makeObject({
            { "id", "id-" + std::to_string(n) },
            { "parentId", n % 5 == 0 ? JSON() : JSON("p" + std::to_string(n)) },
            { "type", n % 2 ? "message" : "custom" },
            { "message", JSON::makeObject({ { "content", JSON::makeArray({ JSON::makeObject({
                                                           { "text", std::string(static_cast<std::size_t>(n * 13), "{[\"]}\\\n"[n % 7]) },
                                                       }) }) },
                             { "id", "inner" } }) },
        });
        if (n % 3 == 0)
            JSON::setMember(record, "customType", "quix-app.t" + std::to_string(n) + ".v1");
        records.push_back(record);
    }
    for (const auto& record : records) {
        std::string line = JSON::encodedData(record);
        SCOPED_TRACE(line.substr(0, 80));
        auto fields = JournalLineScan::scan(line);
        ASSERT_TRUE(fields);
        JSON parsed = JSON::parse(line);
        EXPECT_EQ(fields->id, JSON::stringValue(JSON::member(parsed, "id")));
        EXPECT_EQ(fields->parentID, JSON::stringValue(JSON::member(parsed, "parentId")));
        EXPECT_EQ(fields->customType, JSON::stringValue(JSON::member(parsed, "customType")));
        EXPECT_EQ(fields->type, JSON::stringValue(JSON::member(parsed, "type")));
    }
}

// Escapes and quotes at every position around the 64-byte blocks of the
// string search: a skipped string must end exactly at its closing quote.
TEST(JournalLineScan, SkipsStringsWithEscapesAtEveryPosition)
{
    for (std::size_t offset = 0; offset < 140; ++offset) {
        for (std::size_t run = 0; run < 5; ++run) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", run " << run);
            // The text's backslashes and quote become a run of 2 * run + 1
            // backslashes before an escaped quote in the line.
            std::string text = std::string(offset, 'a') + std::string(run, '\\') + "\"" + std::string(run, 'b') + "\\";
            JSON record = JSON::makeObject({ { "a", text }, { "id", "x" }, { "z", JSON::makeArray({ JSON(text) }) } });
            std::string line = JSON::encodedData(record);
            EXPECT_EQ(JournalLineScan::scan(line), (Fields { some("x"), none(), none(), none() }));
            // An even run of backslashes before a quote leaves the quote to
            // close the string; an odd run escapes it, so the string runs on
            // into the next member and the line loses its shape.
            auto raw = [&](std::size_t backslashes) {
                return R"({"a":")" + std::string(offset, 'a') + std::string(backslashes, '\\') + R"(","id":"x"})";
            };
            EXPECT_EQ(JournalLineScan::scan(raw(2 * run)), (Fields { some("x"), none(), none(), none() }));
            EXPECT_FALSE(JournalLineScan::scan(raw(2 * run + 1)));
        }
    }
}

std::string stateLine(const std::string& data, const std::string& tail)
{
    return std::string(JournalEnvelope::stateLinePrefix) + R"("data":)" + data + tail;
}

TEST(JournalEnvelope, StateLineFieldsFromTheEnd)
{
    const std::string tail = R"(,"id":"s1","parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"custom"})";
    const Fields state { some("s1"), some("p"), some("quix-app.native.state.v1"), some("custom") };
    struct Case {
        const char* name;
        std::string line;
        std::optional<Fields> expected;
    };
    const Case cases[] = {
        { "canonical", stateLine(R"({"queue":[]})", tail), state },
        { "id-like text inside the data", stateLine(R"({"x":",\"id\":\"x\"","y":{"a":1}})", tail), state },
        { "null parent", stateLine("{}", R"(,"id":"s1","parentId":null,"timestamp":"2026-03-05T09:04:00Z","type":"custom"})"),
            Fields { some("s1"), none(), some("quix-app.native.state.v1"), some("custom") } },
        { "trailing spaces", stateLine("{}", tail + "  "), state },
        { "space after a comma in the tail", stateLine("{}", R"(,"id":"s1", "parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"custom"})"), std::nullopt },
        { "escaped id", stateLine("{}", R"(,"id":"s\"1","parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"custom"})"), std::nullopt },
        { "data not an object", stateLine("[1]", tail), std::nullopt },
        { "another type", stateLine("{}", R"(,"id":"s1","parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"message"})"), std::nullopt },
        { "bytes after the brace", stateLine("{}", tail + "x"), std::nullopt },
        { "no id at all", stateLine("{}", R"(,"parentId":"p","timestamp":"t","type":"custom"})"), std::nullopt },
        { "extra member in the tail", stateLine("{}", R"(,"id":"s1","parentId":"p","timestamp":"t","type":"custom","z":1})"), std::nullopt },
        { "other prefix", R"({"customType":"quix-app.other.v1","data":{})" + tail, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JournalEnvelope::stateLineFields(c.line), c.expected);
    }
}

// The fast readers answer none or exactly what the strict parser reads, which
// keeps the first of repeated keys.
TEST(JournalEnvelope, RepeatedKeysReadAsTheStrictParserReadsThem)
{
    const std::string tail = R"(,"id":"s1","parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"custom"})";
    const std::string prefix(JournalEnvelope::stateLinePrefix);
    struct Case {
        const char* name;
        std::string line;
    };
    const Case cases[] = {
        { "id before the data", prefix + R"("id":"X","data":{})" + tail },
        { "type before the data", prefix + R"("type":"message","data":{})" + tail },
        { "parentId before the data", prefix + R"("parentId":"q","data":{})" + tail },
        { "escaped id before the data", prefix + R"("id":"X","data":{})" + tail },
        { "members between the data and the tail", prefix + R"("data":{},"id":"X","z":{})" + tail },
        { "a second data object", prefix + R"("data":{},"type":"message","data":{})" + tail },
        { "customType twice", prefix + R"("customType":"quix-app.other.v1","data":{})" + tail },
        { "plain line, id twice", R"({"type":"message","id":"a","id":"b","parentId":null})" },
        { "plain line, escaped type twice", R"({"type":"message","type":"custom","id":"a"})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON parsed = JSON::parse(c.line);
        auto member = [&](const char* key) { return JSON::stringValue(JSON::member(parsed, key)); };
        const Fields strict { member("id"), member("parentId"), member("customType"), member("type") };
        if (std::optional<Fields> fields = JournalEnvelope::stateLineFields(c.line)) {
            EXPECT_EQ(*fields, strict);
        }
        if (std::optional<Fields> fields = JournalLineScan::scan(c.line)) {
            EXPECT_EQ(*fields, strict);
        }
    }
    // The canonical line keeps its fast read.
    EXPECT_TRUE(JournalEnvelope::stateLineFields(prefix + R"("data":{"id":"x","type":"y"})" + tail));
}

// The data object is skipped 64 bytes at a time; strings holding brackets,
// quotes and runs of backslashes, placed across every block boundary, must
// not end it early or late.
TEST(JournalEnvelope, StateLineDataIsSkippedAcrossBlockBoundaries)
{
    const std::string tail = R"(,"id":"s1","parentId":"p","timestamp":"2026-03-05T09:04:00Z","type":"custom"})";
    const std::string prefix(JournalEnvelope::stateLinePrefix);
    const Fields state { some("s1"), some("p"), some("quix-app.native.state.v1"), some("custom") };
    const std::string texts[] = {
        "}", "]}", "{[", "\\\"}", "\\\\", "a\\\\\\\"}]", "\\\\\\\\}", std::string(70, '}'), "x\\u005d",
    };
    for (std::size_t pad = 0; pad < 140; ++pad) {
        for (const std::string& text : texts) {
            // A string value that starts `pad` bytes into the data, inside two
            // levels of nesting, then more members after it.
            JSON data = JSON::makeObject({
                { "a", std::string(pad, 'p') },
                { "b", JSON::makeArray({ JSON::makeObject({ { "t", text } }), JSON(text + text) }) },
                { "c", JSON::makeObject({ { "d", JSON::makeArray({}) }, { "e", "{" } }) },
            });
            const std::string encoded = JSON::encodedData(data);
            SCOPED_TRACE(encoded);
            EXPECT_EQ(JournalEnvelope::stateLineFields(prefix + R"("data":)" + encoded + tail), state);
            // A member after the data is never taken for the tail.
            const std::string extra = prefix + R"("data":)" + encoded + R"(,"id":"X","z":{})" + tail;
            EXPECT_FALSE(JournalEnvelope::stateLineFields(extra));
            // Data that never closes runs off the line.
            EXPECT_FALSE(JournalEnvelope::stateLineFields(prefix + R"("data":)" + encoded.substr(0, encoded.size() - 1)));
        }
    }
}

TEST(JournalEnvelope, MembersWithValueSpans)
{
    const std::string line = R"( { "customType" : "x" , "data":{"a":[1,{"b":"]"}]},"id":"s1","parentId":null,"n":-2.5 } )";
    auto members = JournalEnvelope::members(line);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 5u);
    const char* keys[] = { "customType", "data", "id", "parentId", "n" };
    const char* values[] = { R"("x")", R"({"a":[1,{"b":"]"}]})", R"("s1")", "null", "-2.5" };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(keys[i]);
        const auto& member = (*members)[i];
        EXPECT_EQ(member.key, keys[i]);
        EXPECT_EQ(line.substr(member.valueStart, member.valueEnd - member.valueStart), values[i]);
    }
    // Only the identity members are decoded; customType is a string the scan skips.
    EXPECT_EQ((*members)[0].value, (Value { Value::Kind::Other, {} }));
    EXPECT_EQ((*members)[2].value, (Value { Value::Kind::String, "s1" }));
    EXPECT_EQ((*members)[3].value, (Value { Value::Kind::Null, {} }));

    EXPECT_EQ(JournalEnvelope::members("{} "), std::optional<std::vector<JournalEnvelope::Member>>(std::vector<JournalEnvelope::Member> {}));

    struct Case {
        const char* name;
        std::string line;
    };
    const Case refused[] = {
        { "repeated key", R"({"data":1,"data":2})" },
        { "mismatched brackets", R"({"data":{"a":[1}]})" },
        { "control byte inside a skipped string", "{\"data\":\"a\nb\"}" },
        { "escaped id", R"({"id":"a\u0062"})" },
        { "invalid UTF-8 in a key", "{\"\xFF\":1}" },
        { "unterminated", R"({"data":{"a":1})" },
        { "bytes after the object", R"({"a":1}x)" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(JournalEnvelope::members(c.line));
    }
}

TEST(JournalEnvelope, RewriteStateLineChangesOnlyParentAndTimestamp)
{
    const std::string data = R"({"queue":[{"text":"keep \"this\" \\ exactly"}],"n":1.50})";
    const std::string line = std::string(JournalEnvelope::stateLinePrefix) + R"("data":)" + data
        + R"(,"id":"s1","parentId":"old","timestamp":"2026-03-05T09:04:00Z","type":"custom"})";

    auto rewritten = JournalEnvelope::rewriteStateLine(line, "s1", std::string("new-parent"), "2027-01-01T00:00:00Z");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, std::string(JournalEnvelope::stateLinePrefix) + R"("data":)" + data
            + R"(,"id":"s1","parentId":"new-parent","timestamp":"2027-01-01T00:00:00Z","type":"custom"})");

    auto toNull = JournalEnvelope::rewriteStateLine(line, "s1", std::nullopt, "2027-01-01T00:00:00Z");
    ASSERT_TRUE(toNull);
    EXPECT_THAT(*toNull, ::testing::HasSubstr(R"("parentId":null,)"));

    // Spacing and key order of a non-canonical line are kept too.
    const std::string spaced = R"({ "timestamp" : "t0" , "parentId" : null, "id":"s1" })";
    EXPECT_EQ(JournalEnvelope::rewriteStateLine(spaced, "s1", std::string("p"), "t1"),
        std::optional<std::string>(R"({ "timestamp" : "t1" , "parentId" : "p", "id":"s1" })"));

    struct Case {
        const char* name;
        std::string line;
        std::string expectedID;
        std::optional<std::string> parent;
        std::string timestamp;
    };
    const Case refused[] = {
        { "another id", line, "s2", std::string("p"), "t" },
        { "no timestamp", R"({"id":"s1","parentId":null})", "s1", std::string("p"), "t" },
        { "no parentId", R"({"id":"s1","timestamp":"t"})", "s1", std::string("p"), "t" },
        { "nativeState member", R"({"id":"s1","nativeState":{},"parentId":null,"timestamp":"t"})", "s1", std::string("p"), "t" },
        { "parentId of another kind", R"({"id":"s1","parentId":5,"timestamp":"t"})", "s1", std::string("p"), "t" },
        { "new parent needing escapes", line, "s1", std::string("a\"b"), "t" },
        { "new timestamp needing escapes", line, "s1", std::string("p"), "t\\" },
        { "not a line the member scan reads", R"({"id":"s1","id":"s1"})", "s1", std::string("p"), "t" },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(JournalEnvelope::rewriteStateLine(c.line, c.expectedID, c.parent, c.timestamp));
    }
}

} // namespace
} // namespace quix
