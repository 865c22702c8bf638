#include "Values/JSON.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::string_literals;
using test::ThrowsAgentError;

void expectParses(const std::string& input, const JSON& expected)
{
    JSON value;
    ASSERT_NO_THROW(value = JSON::parse(input));
    EXPECT_TRUE(JSON::equals(value, expected)) << "got " << JSON::encodedText(value);
}

void expectFails(const std::string& input, const std::string& reason)
{
    EXPECT_THAT([&] { (void)JSON::parse(input); }, ThrowsAgentError("invalid_json", "Invalid JSON: " + reason));
}

TEST(JSONParse, ReadsEveryCase)
{
    struct Case {
        const char* name;
        std::string input;
        JSON expected;
    };
    const Case cases[] = {
        { "lone number", "42", JSON(42) },
        { "lone string", R"("hi")", JSON("hi") },
        { "true", "true", JSON(true) },
        { "false", "false", JSON(false) },
        { "null", "null", JSON(nullptr) },
        { "whitespace around", " \t\r\n[ 1 , \"a\" ]\n\r\t ", JSON::makeArray({ 1, "a" }) },
        { "empty containers", R"({"a":{},"b":[]})", JSON::makeObject({ { "a", JSON(JSONObject()) }, { "b", JSON(JSON::Array()) } }) },
        { "nested", R"({"b":[1,{"c":null}],"a":true})",
            JSON::makeObject({ { "a", true }, { "b", JSON::makeArray({ 1, JSON::makeObject({ { "c", nullptr } }) }) } }) },
        { "trailing comma in an array", "[1,]", JSON::makeArray({ 1 }) },
        { "trailing comma in an object", R"({"a":1,})", JSON::makeObject({ { "a", 1 } }) },
        { "trailing comma with whitespace", "[1 , ]", JSON::makeArray({ 1 }) },
        { "first of repeated keys wins", R"({"a":1,"a":2})", JSON::makeObject({ { "a", 1 } }) },
        { "empty key", R"({"":0})", JSON::makeObject({ { "", 0 } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectParses(c.input, c.expected);
    }
}

TEST(JSONParse, FailsWithItsReason)
{
    struct Case {
        std::string input;
        const char* reason;
    };
    const Case cases[] = {
        { "", "unexpected end" },
        { " \n\t\r", "unexpected end" },
        { "1 2", "unexpected text after the value" },
        { "truex", "unexpected text after the value" },
        { "{}}", "unexpected text after the value" },
        { "[1 2]", "expected ',' or ']'" },
        { "[1", "expected ',' or ']'" },
        { "[,1]", "unexpected character" },
        { "[1,,2]", "unexpected character" },
        { "{,}", "expected a key" },
        { "{", "expected a key" },
        { "{1:2}", "expected a key" },
        { "[", "unexpected end" },
        { "[1,", "unexpected end" },
        { R"({"a")", "expected ':'" },
        { R"({"a" 1})", "expected ':'" },
        { R"({"a":)", "unexpected end" },
        { R"({"a":1)", "expected ',' or '}'" },
        { R"({"a":1 "b":2})", "expected ',' or '}'" },
        { R"({"a":1,)", "expected a key" },
        { ".5", "unexpected character" },
        { "+1", "unexpected character" },
        { "\x80", "unexpected character" },
        { "[\xC3\xA9]", "unexpected character" },
        { "'a'", "unexpected character" },
        { "tru", "unexpected end" },
        { "nul", "unexpected end" },
        { "fals", "unexpected end" },
        { "tx", "unexpected end" },
        { "trUe", "unexpected literal" },
        { "nulL", "unexpected literal" },
        { "[falsy]", "unexpected literal" },
        { "01", "leading zero" },
        { "-01", "leading zero" },
        { "-", "bad number" },
        { "-a", "bad number" },
        { "[-]", "bad number" },
        { "1.", "bad fraction" },
        { "1.e5", "bad fraction" },
        { "1e", "bad exponent" },
        { "1e+", "bad exponent" },
        { "1E-", "bad exponent" },
        { "1e400", "number out of range" },
        { "-1e400", "number out of range" },
        { "1e-400", "number out of range" },
        { "-1e-400", "number out of range" },
        { "1.8e308", "number out of range" },
        { "2e-324", "number out of range" },
        { "0.0000000000000000000000000000001e-300", "number out of range" },
        { "1" + std::string(400, '0'), "number out of range" },
        { "\"abc", "unterminated string" },
        { "\"abcdefghijklmnop", "unterminated string" },
        { "\"", "unterminated string" },
        { "\"a\\n", "unterminated string" },
        { "\"a\\", "unterminated escape" },
        { "\"a\nb\"", "control character in a string" },
        { "\"abcdefghij\x1f\"", "control character in a string" },
        { "\"a\\nb\tc\"", "control character in a string" },
        { "\"\\x\"", "unknown escape" },
        { "\"\\U0041\"", "unknown escape" },
        { "\"\\u12", "short unicode escape" },
        { "\"\\u12\"", "short unicode escape" },
        { "\"\\u12zz\"", "bad unicode escape" },
        { "\"\\u12\"]", "bad unicode escape" },
        { "\"\\ud83d\"", "unpaired surrogate" },
        { "\"\\ud83dx\"", "unpaired surrogate" },
        { "\"\\ud83d\\n\"", "unpaired surrogate" },
        { "\"\\ud83d\\u0041\"", "unpaired surrogate" },
        { "\"\\ud83d\\ud83d\"", "unpaired surrogate" },
        { "\"\\ude00\"", "unpaired surrogate" },
        { "\"\\ud83d\\ude0", "short unicode escape" },
        { "\"\\ud83d\\uzzzz\"", "bad unicode escape" },
        { "\"\xC3\"", "invalid UTF-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expectFails(c.input, c.reason);
    }
}

TEST(JSONParse, ErrorCarriesNothingButCodeAndMessage)
{
    try {
        (void)JSON::parse(R"({"secret":"token-123")");
        FAIL() << "parsed";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "invalid_json");
        EXPECT_EQ(error.message, "Invalid JSON: expected ',' or '}'");
        EXPECT_FALSE(error.failure.has_value());
        EXPECT_FALSE(error.attemptID.has_value());
        EXPECT_FALSE(error.providerMessage.has_value());
        EXPECT_FALSE(error.discardIncompleteReply);
    }
}

TEST(JSONParse, NestingStopsAt512Levels)
{
    const auto nested = [](int levels, const char* open, const char* close) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    EXPECT_NO_THROW((void)JSON::parse(nested(512, "[", "]")));
    expectFails(nested(513, "[", "]"), "nested too deeply");
    EXPECT_NO_THROW((void)JSON::parse(nested(511, "{\"a\":", "}").insert(0, "[").append("]")));
    expectFails(nested(512, "{\"a\":", "}").insert(0, "["), "nested too deeply");
    // The limit is refused before the rest of the input is looked at.
    expectFails(std::string(513, '['), "nested too deeply");
    expectFails(std::string(512, '['), "unexpected end");
}

TEST(JSONParse, ReadsNumbersExactly)
{
    struct Case {
        const char* input;
        double expected;
    };
    const Case cases[] = {
        { "0", 0.0 },
        { "-0", -0.0 },
        { "-0.0", -0.0 },
        { "0e-400", 0.0 },
        { "-0e-400", -0.0 },
        { "0.000e99999", 0.0 },
        { "1E2", 100.0 },
        { "1e+2", 100.0 },
        { "25e-1", 2.5 },
        { "-42", -42.0 },
        { "0.1", 0.1 },
        { "3.141592653589793", 3.141592653589793 },
        { "999999999999999", 999999999999999.0 },
        { "-999999999999999", -999999999999999.0 },
        { "1000000000000000", 1e15 },
        { "9007199254740993", 9007199254740992.0 },
        { "18446744073709551616", 18446744073709551616.0 },
        { "123456789012345678901234567890", 1.2345678901234568e29 },
        { "123.456", 123.456 },
        { "1.5e-7", 1.5e-7 },
        { "-2.5E3", -2500.0 },
        { "0.30000000000000004", 0.30000000000000004 },
        { "1e22", 1e22 },
        { "1e23", 1e23 },
        { "9007199254740993.0", 9007199254740992.0 },
        { "0.000000000000000000001", 1e-21 },
        { "1.7976931348623157e308", std::numeric_limits<double>::max() },
        { "2.2250738585072014e-308", std::numeric_limits<double>::min() },
        // Subnormal results are kept; only a round to zero is refused.
        { "1e-310", 1e-310 },
        { "4.9e-324", std::numeric_limits<double>::denorm_min() },
        { "3e-324", std::numeric_limits<double>::denorm_min() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        JSON value;
        ASSERT_NO_THROW(value = JSON::parse(c.input));
        const auto number = JSON::numberValue(value);
        ASSERT_TRUE(number.has_value());
        EXPECT_EQ(*number, c.expected);
        EXPECT_EQ(std::signbit(*number), std::signbit(c.expected));
    }
}

// Short decimals take a quicker conversion than long ones; both must give
// the correctly rounded double.
TEST(JSONParse, ShortDecimalsRoundCorrectly)
{
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = std::to_string(next() % 100000000000ULL);
        const auto fraction = static_cast<std::size_t>(next() % 12);
        if (fraction > 0 && fraction < text.size())
            text.insert(text.size() - fraction, ".");
        if (next() % 2)
            text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        SCOPED_TRACE(text);
        ASSERT_EQ(JSON::numberValue(JSON::parse(text)), expected);
    }
}

TEST(JSONParse, ReadsStringEscapesAndRawUTF8)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        { "short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t" },
        { "unicode escape", R"("\u00e9")", "\xC3\xA9" },
        { "upper-case hex", R"("\u00E9\u20AC")", "\xC3\xA9\xE2\x82\xAC" },
        { "surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80" },
        { "escaped NUL", R"("a\u0000b")", "a\0b"s },
        { "escapes between raw text", "\"caf\xC3\xA9\\n\xE2\x82\xAC x\\t\"", "caf\xC3\xA9\n\xE2\x82\xAC x\t" },
        { "raw four-byte character", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80" },
        { "raw U+10FFFF", "\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF" },
        { "raw DEL", "\"\x7F\"", "\x7F" },
        { "slash kept", R"("a/b")", "a/b" },
        { "long ASCII", "\"" + std::string(1000, 'x') + "\"", std::string(1000, 'x') },
        { "long non-ASCII", "\"" + std::string(17, 'x') + "\xC3\xA9" + std::string(17, 'y') + "\"",
            std::string(17, 'x') + "\xC3\xA9" + std::string(17, 'y') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectParses(c.input, JSON(c.expected));
    }
}

TEST(JSONParse, RefusesMalformedUTF8InStrings)
{
    const std::string bad[] = {
        "\xC3",             // truncated two-byte sequence
        "\xC0\xAF",         // overlong slash
        "\xE0\x80\xAF",     // overlong three-byte form
        "\xF0\x80\x80\xAF", // overlong four-byte form
        "\xED\xA0\x80",     // encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\x80",             // lone continuation byte
        "\xE2\x82",         // truncated three-byte sequence
        "\xFF",
    };
    for (const auto& content : bad) {
        SCOPED_TRACE(::testing::PrintToString(content));
        expectFails("\"" + content + "\"", "invalid UTF-8");
        expectFails("\"abcdefgh" + content + "ijklmnop\"", "invalid UTF-8");
        // A run is checked when the escape that ends it is reached.
        expectFails("\"\\n" + content + "\\t\"", "invalid UTF-8");
        expectFails("\"" + content + "\\x\"", "invalid UTF-8");
    }
    // Within one run, a control byte or the end of input is reported first.
    expectFails("\"\xC3 \n\"", "control character in a string");
    expectFails("\"\xC3 ", "unterminated string");
}

// The word-at-a-time scan must find a stop byte at every offset of a word.
TEST(JSONParse, FindsStopBytesAtEveryOffset)
{
    for (std::size_t prefix = 0; prefix < 20; ++prefix) {
        SCOPED_TRACE(prefix);
        const std::string head = "\"" + std::string(prefix, 'a');
        expectParses(head + "\"", JSON(std::string(prefix, 'a')));
        expectParses(head + "\\n\"", JSON(std::string(prefix, 'a') + "\n"));
        expectParses(head + "\xC3\xA9\"", JSON(std::string(prefix, 'a') + "\xC3\xA9"));
        expectFails(head + "\x01" + std::string(10, 'b') + "\"", "control character in a string");
        expectFails(head + "\xC3" + std::string(10, 'b') + "\"", "invalid UTF-8");
        expectFails(head, "unterminated string");
    }
}

TEST(JSONParse, RepeatedKeysKeepTheFirstValueAndBytes)
{
    // "é" precomposed and "e" with a combining accent name the same member.
    const auto value = JSON::parse("{\"\xC3\xA9\":1,\"e\xCC\x81\":2,\"b\":{\"x\":1,\"x\":[2]}}");
    const auto& members = JSON::objectMembers(value);
    ASSERT_EQ(members.size(), 2u);
    const auto* accented = members.find("\xC3\xA9");
    ASSERT_NE(accented, nullptr);
    EXPECT_TRUE(JSON::equals(*accented, JSON(1)));
    bool keptFirstBytes = false;
    for (const auto& member : members)
        keptFirstBytes |= member.key == "\xC3\xA9";
    EXPECT_TRUE(keptFirstBytes);
    EXPECT_TRUE(JSON::equals(JSON::member(value, "b"), JSON::makeObject({ { "x", 1 } })));
}

TEST(JSONParse, ReadsUTF16AndUTF32)
{
    const std::string document = R"({"a":[1,"é😀"]})";
    const auto expected = JSON::parse(document);

    // Builds the wider forms from the code points of the document.
    std::vector<char32_t> codePoints { '{', '"', 'a', '"', ':', '[', '1', ',', '"', 0xE9, 0x1F600, '"', ']', '}' };
    const auto utf16 = [&](bool big, bool mark) {
        std::vector<char16_t> units;
        if (mark)
            units.push_back(0xFEFF);
        for (const auto cp : codePoints) {
            if (cp >= 0x10000) {
                units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units.push_back(static_cast<char16_t>(cp));
            }
        }
        std::string bytes;
        for (const auto unit : units) {
            const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
            bytes += big ? std::string { hi, lo } : std::string { lo, hi };
        }
        return bytes;
    };
    const auto utf32 = [&](bool big, bool mark) {
        std::vector<char32_t> units;
        if (mark)
            units.push_back(0xFEFF);
        units.insert(units.end(), codePoints.begin(), codePoints.end());
        std::string bytes;
        for (const auto unit : units) {
            std::string b { static_cast<char>(unit >> 24), static_cast<char>((unit >> 16) & 0xFF),
                static_cast<char>((unit >> 8) & 0xFF), static_cast<char>(unit & 0xFF) };
            if (!big)
                b = std::string(b.rbegin(), b.rend());
            bytes += b;
        }
        return bytes;
    };

    struct Case {
        const char* name;
        std::string input;
    };
    const Case cases[] = {
        { "UTF-8 with mark", "\xEF\xBB\xBF" + document },
        { "UTF-16 little-endian with mark", utf16(false, true) },
        { "UTF-16 little-endian without mark", utf16(false, false) },
        { "UTF-16 big-endian with mark", utf16(true, true) },
        { "UTF-16 big-endian without mark", utf16(true, false) },
        { "UTF-32 big-endian with mark", utf32(true, true) },
        { "UTF-32 big-endian without mark", utf32(true, false) },
        { "UTF-32 little-endian without mark", utf32(false, false) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectParses(c.input, expected);
    }
}

TEST(JSONParse, ShortInputsAndBadWideText)
{
    struct Case {
        const char* name;
        std::string input;
        const char* reason; // null: parses to `expected`
        JSON expected;
    };
    const Case cases[] = {
        { "one byte", "7", nullptr, JSON(7) },
        { "two UTF-8 bytes", "7 ", nullptr, JSON(7) },
        { "two bytes of UTF-16 little-endian", "7\0"s, nullptr, JSON(7) },
        { "two bytes of UTF-16 big-endian", "\0"s "7", nullptr, JSON(7) },
        { "only the UTF-16 mark", "\xFF\xFE", "unexpected end", nullptr },
        { "the UTF-8 mark alone is no mark", "\xEF\xBB\xBF", "unexpected character", nullptr },
        { "UTF-8 mark then whitespace only", "\xEF\xBB\xBF ", "unexpected end", nullptr },
        { "odd UTF-16 length", "\xFF\xFE" "7\0 "s, "invalid text encoding", nullptr },
        { "three bytes read as UTF-16", "7\0 "s, "invalid text encoding", nullptr },
        { "lone low surrogate in UTF-16", "\xFF\xFE\x00\xDC"s, "invalid text encoding", nullptr },
        { "high surrogate at the end of UTF-16", "\xFF\xFE" "7\0\x3D\xD8"s, "invalid text encoding", nullptr },
        { "high surrogate before a non-surrogate", "\xFE\xFF\xD8\x3D\x00\x37"s, "invalid text encoding", nullptr },
        { "UTF-32 above U+10FFFF", "\0\0\xFE\xFF\0\x11\0\0"s, "invalid text encoding", nullptr },
        { "UTF-32 surrogate", "\0\0\0\x37\0\0\xD8\0"s, "invalid text encoding", nullptr },
        { "truncated UTF-32", "\0\0\0\x37\0\0"s, "invalid text encoding", nullptr },
        { "a wider mark is not skipped again", "\xFF\xFE\xFF\xFE" "7\0"s, "unexpected character", nullptr },
        { "grammar errors after conversion", "[\0" "1\0 \0" "2\0]\0"s, "expected ',' or ']'", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reason)
            expectFails(c.input, c.reason);
        else
            expectParses(c.input, c.expected);
    }
}

// Containers of a failed parse must not leak into the next one.
TEST(JSONParse, FailureLeavesNothingForTheNextParse)
{
    expectFails(R"({"a":[1,2,{"b":"x\q"}]})", "unknown escape");
    expectFails(R"([[1,2],[3,{"k":4,"l":)", "unexpected end");
    expectParses(R"({"c":[5]})", JSON::makeObject({ { "c", JSON::makeArray({ 5 }) } }));
    expectParses(R"("a\tb")", JSON("a\tb"));
}

TEST(JSONParse, ParseDataMatchesParse)
{
    const std::string text = R"({"k":[1.5,"v",false]})";
    std::vector<std::byte> buffer(text.size());
    std::memcpy(buffer.data(), text.data(), text.size());
    EXPECT_TRUE(JSON::equals(JSON::parseData(buffer), JSON::parse(text)));
    // A slice of a larger buffer reads only its own bytes.
    EXPECT_TRUE(JSON::equals(JSON::parseData(std::span<const std::byte>(buffer).subspan(5, 15)),
        JSON::makeArray({ 1.5, "v", false })));
    EXPECT_THAT([] { (void)JSON::parseData({}); }, ThrowsAgentError("invalid_json", "Invalid JSON: unexpected end"));
    EXPECT_THAT([] { (void)JSON::parse(std::string_view()); }, ThrowsAgentError("invalid_json", "Invalid JSON: unexpected end"));
}

} // namespace
} // namespace quix
