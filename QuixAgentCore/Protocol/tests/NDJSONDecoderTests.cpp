#include "Protocol/NDJSONDecoder.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr std::size_t limit = 4'194'304;

// A line of exactly `size` bytes holding one object: {"a":"xxx…"}.
std::string objectLine(std::size_t size)
{
    const std::string head = "{\"a\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::vector<std::string> encodedAll(const std::vector<JSON>& frames)
{
    std::vector<std::string> texts;
    for (const auto& frame : frames)
        texts.push_back(JSON::encodedText(frame));
    return texts;
}

TEST(NDJSONDecoder, ReturnsTheFramesEachReadCompletes)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        // The encoded frames each read returns, read by read.
        std::vector<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"two frames in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {{"{\"a\":1}", "{\"b\":2}"}}},
        {"one frame over three reads", {"{\"a\"", ":[1,", "2]}\n"}, {{}, {}, {"{\"a\":[1,2]}"}}},
        {"a frame and the start of the next", {"{\"a\":1}\n{\"b\"", ":2}\n"}, {{"{\"a\":1}"}, {"{\"b\":2}"}}},
        {"newline alone completes a buffered line", {"{}", "\n"}, {{}, {"{}"}}},
        {"carriage return is trailing white space", {"{\"a\":1}\r\n"}, {{"{\"a\":1}"}}},
        {"leading white space", {" \t{\"a\":1}\n"}, {{"{\"a\":1}"}}},
        {"empty read", {""}, {{}}},
        {"buffered start, then two lines", {"{\"a\"", ":1}\n{}\n"}, {{}, {"{\"a\":1}", "{}"}}},
        {"UTF-8 split between reads", {"{\"a\":\"\xC3", "\xA9\"}\n"}, {{}, {"{\"a\":\"\xC3\xA9\"}"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NDJSONDecoder decoder;
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(encodedAll(decoder.feed(c.reads[i])), c.expected[i]) << "read " << i;
    }
}

TEST(NDJSONDecoder, RefusesBadLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads; // the last one fails
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"empty line", {"{}\n\n"}, "invalid_frame", "Protocol frame exceeds limit or is empty"},
        {"empty first line", {"\n"}, "invalid_frame", "Protocol frame exceeds limit or is empty"},
        {"array", {"[1]\n"}, "invalid_frame", "Protocol frame must be an object"},
        {"string", {"\"text\"\n"}, "invalid_frame", "Protocol frame must be an object"},
        {"number", {"1\n"}, "invalid_frame", "Protocol frame must be an object"},
        {"invalid byte", {"{\"a\":\"\xFF\"}\n"}, "invalid_frame", "Protocol frame is not UTF-8"},
        {"truncated sequence", {"{\"a\":\"\xC3\"}\n"}, "invalid_frame", "Protocol frame is not UTF-8"},
        {"encoded surrogate", {"{\"a\":\"\xED\xA0\x80\"}\n"}, "invalid_frame", "Protocol frame is not UTF-8"},
        {"text after the object", {"{\"a\":1} x\n"}, "invalid_json", "Invalid JSON: unexpected text after the value"},
        {"not JSON", {"hello\n"}, "invalid_json", "Invalid JSON: unexpected character"},
        {"cut object", {"{\"a\":\n"}, "invalid_json", "Invalid JSON: unexpected end"},
        {"bad line after a good one in the same read", {"{}\n[]\n"}, "invalid_frame", "Protocol frame must be an object"},
        {"bad line after buffered bytes", {"[", "]\n"}, "invalid_frame", "Protocol frame must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NDJSONDecoder decoder;
        for (std::size_t i = 0; i + 1 < c.reads.size(); ++i)
            (void)decoder.feed(c.reads[i]);
        EXPECT_THAT([&] { (void)decoder.feed(c.reads.back()); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(NDJSONDecoder, FramesBeforeAFailureInTheSameReadAreNotReturned)
{
    NDJSONDecoder decoder;
    std::vector<JSON> frames { JSON(1) };
    EXPECT_THROW(frames = decoder.feed("{\"a\":1}\n{\"b\":2}\n2\n"), AgentError);
    EXPECT_EQ(frames.size(), 1u); // untouched: the call returned nothing
}

TEST(NDJSONDecoder, LineLimit)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        const char* message; // null: accepted, one frame from the last read
    };
    const Case cases[] = {
        {"line of exactly the limit", {objectLine(limit) + "\n"}, nullptr},
        {"line of the limit over two reads", {objectLine(limit), "\n"}, nullptr},
        {"one byte over the limit in one read", {objectLine(limit + 1) + "\n"}, "Protocol frame exceeds limit or is empty"},
        {"one byte over the limit, newline in the next read",
            {objectLine(limit + 1).substr(0, limit), objectLine(limit + 1).substr(limit) + "\n"},
            "Protocol frame exceeds limit or is empty"},
        {"limit without newline, then one byte more", {std::string(limit, 'x'), "x"}, "Protocol command frame exceeds limit"},
        {"over the limit without newline in one read", {std::string(limit + 1, 'x')}, "Protocol command frame exceeds limit"},
        {"complete frame then an unfinished line over the limit", {"{}\n" + std::string(limit + 1, 'x')}, "Protocol command frame exceeds limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NDJSONDecoder decoder;
        for (std::size_t i = 0; i + 1 < c.reads.size(); ++i)
            EXPECT_TRUE(decoder.feed(c.reads[i]).empty());
        if (c.message) {
            EXPECT_THAT([&] { (void)decoder.feed(c.reads.back()); }, ThrowsAgentError("invalid_frame", c.message));
            continue;
        }
        EXPECT_EQ(decoder.feed(c.reads.back()).size(), 1u);
    }
}

TEST(NDJSONDecoder, LimitWithoutNewlineWaitsForMore)
{
    NDJSONDecoder decoder;
    EXPECT_TRUE(decoder.feed(objectLine(limit)).empty());
    EXPECT_EQ(decoder.bufferedBytes(), limit);
    const auto frames = decoder.feed("\n");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(JSON::stringValue(JSON::member(frames[0], "a"))->size(), limit - 8);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(NDJSONDecoder, FinishRefusesAnUnfinishedLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        bool complete;
    };
    const Case cases[] = {
        {"nothing read", {}, true},
        {"ended with a newline", {"{\"a\":1}\n"}, true},
        {"ended without a newline", {"{\"a\":1}"}, false},
        {"a complete line and part of the next", {"{\"a\":1}\n{"}, false},
        {"only white space", {" "}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NDJSONDecoder decoder;
        for (const auto& read : c.reads)
            (void)decoder.feed(read);
        if (c.complete) {
            EXPECT_NO_THROW(decoder.finish());
            continue;
        }
        EXPECT_THAT([&] { decoder.finish(); }, ThrowsAgentError("invalid_frame", "Incomplete protocol frame at EOF"));
    }
}

} // namespace
} // namespace quix
