#include "HostLink/HostFrameDecoder.h"
#include "HostLink/WireValue.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quix::app {
namespace {

enum class Outcome { Frames, Oversized, Invalid, Reader };

Outcome outcomeOf(HostFrameDecoder& decoder, const std::string& bytes, std::size_t* frames = nullptr)
{
    try {
        const auto decoded = decoder.append(bytes);
        if (frames)
            *frames = decoded.size();
        return Outcome::Frames;
    } catch (const WireFailure& failure) {
        return failure.error == WireError::Oversized ? Outcome::Oversized : Outcome::Invalid;
    } catch (const AgentError&) {
        return Outcome::Reader;
    }
}

TEST(HostFrameDecoder, SplitsLinesIntoObjectFrames)
{
    struct Case {
        const char* name;
        std::string bytes;
        Outcome outcome;
        std::size_t frames;
    };
    const Case cases[] = {
        { "two frames in one call", "{\"a\":1}\n{\"b\":2}\n", Outcome::Frames, 2 },
        { "no bytes", "", Outcome::Frames, 0 },
        { "an empty object", "{}\n", Outcome::Frames, 1 },
        { "CR LF", "{\"a\":1}\r\n", Outcome::Frames, 1 },
        { "an empty line after a frame", "{\"a\":1}\n\n", Outcome::Invalid, 0 },
        { "a newline first", "\n", Outcome::Invalid, 0 },
        { "a lone CR", "\r\n", Outcome::Reader, 0 },
        { "an array", "[1]\n", Outcome::Reader, 0 },
        { "a number", "1\n", Outcome::Reader, 0 },
        { "null", "null\n", Outcome::Reader, 0 },
        { "trailing text", "{} x\n", Outcome::Reader, 0 },
        { "invalid UTF-8", "{\"a\":\"\xff\"}\n", Outcome::Reader, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostFrameDecoder decoder;
        std::size_t frames = 0;
        EXPECT_EQ(outcomeOf(decoder, c.bytes, &frames), c.outcome);
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(HostFrameDecoder, AFrameSplitOverCallsArrivesAtItsNewline)
{
    HostFrameDecoder decoder;
    EXPECT_TRUE(decoder.append("{\"ki").empty());
    EXPECT_TRUE(decoder.append("nd\":\"x\"").empty());
    EXPECT_EQ(decoder.pending(), "{\"kind\":\"x\"");
    const auto frames = decoder.append("}\n{");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(*textMember(frames[0], "kind"), "x");
    EXPECT_EQ(decoder.pending(), "{");
}

TEST(HostFrameDecoder, BoundsLinesAndUnfinishedRestsAtOneMebibyte)
{
    const std::string prefix = "{\"a\":\"";
    const std::string suffix = "\"}";
    const std::string exact = prefix + std::string(HostFrameDecoder::lineLimit - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(exact.size(), HostFrameDecoder::lineLimit);
    {
        HostFrameDecoder decoder;
        EXPECT_EQ(decoder.append(exact + "\n").size(), 1u);
    }
    {
        HostFrameDecoder decoder;
        const std::string over = prefix + "x" + exact.substr(prefix.size());
        EXPECT_EQ(outcomeOf(decoder, over + "\n"), Outcome::Oversized);
    }
    {
        // The unterminated rest fails before its newline, over several calls;
        // pending keeps what it held.
        HostFrameDecoder decoder;
        const std::string half(HostFrameDecoder::lineLimit / 2, 'x');
        EXPECT_EQ(outcomeOf(decoder, half), Outcome::Frames);
        EXPECT_EQ(outcomeOf(decoder, half), Outcome::Frames);
        EXPECT_EQ(outcomeOf(decoder, "x"), Outcome::Oversized);
        EXPECT_EQ(decoder.pending().size(), HostFrameDecoder::lineLimit);
    }
}

TEST(WireValue, ReadsCasesAndComparesAsTheProtocolDoes)
{
    const auto object = readWireObject(R"({"n":1,"t":true,"s":"1","f":1.5,"z":-0,"nul":null})");
    EXPECT_EQ(object.find("n")->kind(), JSON::Kind::Number);
    EXPECT_EQ(object.find("t")->kind(), JSON::Kind::Bool);
    EXPECT_EQ(object.find("s")->kind(), JSON::Kind::String);
    EXPECT_EQ(nonNegativeIntValue(*object.find("n")), 1);
    EXPECT_FALSE(nonNegativeIntValue(*object.find("f")));
    EXPECT_FALSE(nonNegativeIntValue(*object.find("s")));
    EXPECT_FALSE(nonNegativeIntValue(WireValue(-1)));
    EXPECT_FALSE(nonNegativeIntValue(WireValue(9223372036854775808.0)));
    EXPECT_TRUE(*object.find("z") == WireValue(0));
    EXPECT_FALSE(*object.find("n") == WireValue(true));
    EXPECT_FALSE(*object.find("n") == WireValue("1"));
    const WireValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(WireValue(readWireObject(R"({"a":1,"b":2})")) == WireValue(readWireObject(R"({"b":2,"a":1})")));
    // Canonically equivalent texts are equal.
    EXPECT_TRUE(WireValue("\xc3\xa9") == WireValue("e\xcc\x81"));
}

TEST(WireValue, ThePrettyFormSortsKeysAndKeepsSlashes)
{
    const WireValue value(readWireObject(R"({"b":"a/b","a":[2,1.5]})"));
    EXPECT_EQ(prettyJSONText(value), "{\n  \"a\" : [\n    2,\n    1.5\n  ],\n  \"b\" : \"a/b\"\n}");
    EXPECT_EQ(prettyJSONText(WireValue(JSON::Array { WireValue(std::nan("")) })), "Unavailable");
}

TEST(WireValue, FramesAreCompactAndNonFiniteNumbersAreRefused)
{
    EXPECT_EQ(encodeFrame(WireValue(readWireObject(R"({"v":1,"p":"a/b"})"))), R"({"p":"a/b","v":1})");
    EXPECT_THROW((void)encodeFrame(WireValue(JSON::Array { WireValue(INFINITY) })), JSON::EncodingError);
}

} // namespace
} // namespace quix::app
