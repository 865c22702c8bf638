#include "Values/JSON.h"

#include "Text/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quix {
namespace {

using namespace std::string_literals;

// A byte-at-a-time statement of the string rules, to check the block scan of
// the encoder against at every alignment.
std::string escapedByteByByte(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

TEST(JSONEncode, Structure)
{
    struct Case { const char* name; JSON value; std::string expected; };
    const Case cases[] = {
        {"keys sorted", JSON::makeObject({ { "b", 1 }, { "a", 2 } }), R"({"a":2,"b":1})"},
        {"sorted at every level, arrays keep order",
            JSON::makeObject({ { "z", JSON::makeArray({ 3, JSON::makeObject({ { "y", 1 }, { "x", 2 } }), 1 }) },
                { "m", JSON::makeObject({ { "d", nullptr }, { "c", true } }) } }),
            R"({"m":{"c":true,"d":null},"z":[3,{"x":2,"y":1},1]})"},
        {"key byte order", JSON::makeObject({ { "b", 1 }, { "\xC3\xA9", 2 }, { "B", 3 }, { "aa", 4 }, { "a", 5 } }),
            "{\"B\":3,\"a\":5,\"aa\":4,\"b\":1,\"\xC3\xA9\":2}"},
        {"keys are escaped like strings", JSON::makeObject({ { "a\"b\n", 1 } }), R"({"a\"b\n":1})"},
        {"empty object", JSON::makeObject({}), "{}"},
        {"empty array", JSON::makeArray({}), "[]"},
        {"nested empties", JSON::makeArray({ JSON::makeArray({}), JSON::makeObject({}) }), "[[],{}]"},
        {"true", JSON(true), "true"},
        {"false", JSON(false), "false"},
        {"null", JSON(), "null"},
        {"top-level string", JSON("x"), R"("x")"},
        {"top-level number", JSON(3), "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(c.value), c.expected);
        EXPECT_EQ(JSON::encodedText(c.value), c.expected);
    }
}

TEST(JSONEncode, Numbers)
{
    struct Case { const char* name; double number; const char* expected; };
    const Case cases[] = {
        {"zero", 0.0, "0"},
        {"one", 1.0, "1"},
        {"1.5", 1.5, "1.5"},
        {"-42", -42.0, "-42"},
        {"10^15 - 1", 999999999999999.0, "999999999999999"},
        {"-(10^15 - 1)", -999999999999999.0, "-999999999999999"},
        {"10^15", 1e15, "1e+15"},
        {"-10^15", -1e15, "-1e+15"},
        {"10^15 + 0.5", 1000000000000000.5, "1000000000000000.5"},
        {"just below 10^15 with a fraction", 999999999999999.9, "999999999999999.9"},
        {"2^53", 9007199254740992.0, "9007199254740992"},
        {"10^16", 1e16, "1e+16"},
        {"17 significant digits, fixed is shorter", 123456789012345680.0, "123456789012345680"},
        {"10^21", 1e21, "1e+21"},
        {"negative zero", -0.0, "-0"},
        {"0.5", 0.5, "0.5"},
        {"0.1", 0.1, "0.1"},
        {"-0.25", -0.25, "-0.25"},
        {"1e-7", 1e-7, "1e-07"},
        {"0.001", 0.001, "0.001"},
        {"one third", 1.0 / 3.0, "0.3333333333333333"},
        {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"smallest normal", std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
        {"exponent form shorter than 0.0001", 0.0001, "1e-04"},
        {"0.00012 as long either way: fixed", 0.00012, "0.00012"},
        {"2^60, a whole number written with its exact digits", 1152921504606846976.0, "1152921504606846976"},
        {"three exponent digits", 1e-100, "1e-100"},
        {"0.1 + 0.2", 0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(JSON(c.number)), c.expected);
    }
}

TEST(JSONEncode, PlainIntegersAtEveryDigitCount)
{
    std::int64_t power = 1;
    for (int digits = 1; digits <= 15; ++digits, power *= 10) {
        for (const std::int64_t integer : { power - 1, power, power + 1, 2 * power - 1, -power, -(power - 1) }) {
            SCOPED_TRACE(integer);
            EXPECT_EQ(JSON::encodedData(JSON(integer)), std::to_string(integer));
            EXPECT_EQ(JSON::numberEncodedSize(static_cast<double>(integer)), static_cast<std::int64_t>(std::to_string(integer).size()));
        }
    }
}

TEST(JSONEncode, Strings)
{
    struct Case { const char* name; std::string text; std::string expected; };
    const Case cases[] = {
        {"slash raw", "a/b", "\"a/b\""},
        {"non-ASCII raw", "\xC3\xA9", "\"\xC3\xA9\""},
        {"four-byte character raw", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"U+2028 and U+2029 raw", "\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
        {"quotation mark", "\"", R"("\"")"},
        {"backslash", "\\", R"("\\")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"U+0000", "\0"s, R"("\u0000")"},
        {"U+0001", "\x01", R"("\u0001")"},
        {"vertical tab", "\x0B", R"("\u000b")"},
        {"U+001F lower-case hex", "\x1F", R"("\u001f")"},
        {"space", " ", R"(" ")"},
        {"DEL raw", "\x7F", "\"\x7F\""},
        {"empty", "", R"("")"},
        {"mixed", "say \"hi\"\n\tC:\\dir/x", R"("say \"hi\"\n\tC:\\dir/x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(JSON(c.text)), c.expected);
    }
}

TEST(JSONEncode, EveryByteAtEveryPositionOfALongString)
{
    // A lone byte from 0x80 on is ill-formed and is held, and so written, as
    // U+FFFD.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t position = 0; position < 19; ++position) {
            std::string text(19, 'x');
            text[position] = static_cast<char>(byte);
            text[18 - position / 2] = '"';
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << position);
            ASSERT_EQ(JSON::encodedData(JSON(text)), escapedByteByByte(Text::repairedUTF8(text)));
        }
    }
}

TEST(JSONEncode, IllFormedTextIsWrittenAsReplacementCharactersAndReadsBack)
{
    struct Case { const char* name; JSON value; std::string expected; };
    const Case cases[] = {
        {"in a string", JSON("v\x80"), "\"v\xEF\xBF\xBD\""},
        {"in a key", JSON::makeObject({ { "k\xFF", 1 } }), "{\"k\xEF\xBF\xBD\":1}"},
        {"in both, with escapes", JSON::makeObject({ { "\n\xC3", JSON::makeArray({ "\xED\xA0\x80\"" }) } }),
            "{\"\\n\xEF\xBF\xBD\":[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\\\"\"]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = JSON::encodedData(c.value);
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(JSON::encodedSize(c.value), static_cast<std::int64_t>(encoded.size()));
        const JSON reread = JSON::parse(encoded);
        EXPECT_EQ(reread, c.value);
        EXPECT_EQ(JSON::encodedData(reread), encoded);
    }
}

TEST(JSONEncode, LongStringsWithRunsBetweenEscapes)
{
    std::string text;
    for (int index = 0; index < 2000; ++index) {
        text += std::string(static_cast<std::size_t>(index % 23), 'a');
        text += "\xC3\xA9/\x7F";
        text += static_cast<char>(index % 0x20);
        text += index % 2 ? '"' : '\\';
    }
    EXPECT_EQ(JSON::encodedData(JSON(text)), escapedByteByByte(text));
}

TEST(JSONEncode, LargeValuesAcrossBufferAndGrowth)
{
    // Strings longer than the writer's buffer, strings made only of escapes
    // (six times their length, far beyond any size estimate), and many small
    // members, appended after existing text.
    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        {"long plain run", std::string(100000, 'p')},
        {"long run between escapes", std::string(5000, 'a') + "\n" + std::string(20000, 'b')},
        {"only controls", std::string(30000, '\x01')},
        {"controls and quotes", [] {
            std::string text;
            for (int index = 0; index < 20000; ++index)
                text += static_cast<char>(index % 2 ? '"' : index % 0x20);
            return text;
        }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string escaped = escapedByteByByte(c.text);
        JSON::Array elements;
        std::string expected = "prefix[";
        for (int index = 0; index < 20; ++index) {
            elements.push_back(JSON(c.text));
            elements.push_back(JSON::makeObject({ { "i", index } }));
            expected += escaped + ",{\"i\":" + std::to_string(index) + "}" + (index < 19 ? "," : "");
        }
        expected += "]";
        std::string out = "prefix";
        JSON::encodeInto(JSON(std::move(elements)), out);
        EXPECT_EQ(out, expected);
    }
}

TEST(JSONEncode, FailureAfterALargeOutputRestoresTheText)
{
    JSON::Array elements(2000, JSON(std::string(100, 'x')));
    elements.emplace_back(std::numeric_limits<double>::infinity());
    std::string out = "kept";
    EXPECT_THROW(JSON::encodeInto(JSON(std::move(elements)), out), JSON::EncodingError);
    EXPECT_EQ(out, "kept");
}

TEST(JSONEncode, NonFiniteNumbersCannotBeEncoded)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case { const char* name; JSON value; };
    const Case cases[] = {
        {"NaN", JSON(std::numeric_limits<double>::quiet_NaN())},
        {"infinity", JSON(infinity)},
        {"minus infinity", JSON(-infinity)},
        {"deep in an object", JSON::makeObject({ { "a", 1 }, { "b", JSON::makeArray({ "x", JSON::makeObject({ { "c", infinity } }) }) } })},
        {"last element of an array", JSON::makeArray({ 1, 2, std::nan("") })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)JSON::encodedData(c.value), JSON::EncodingError);
        EXPECT_EQ(JSON::encodedText(c.value), "");
        std::string out = "kept";
        EXPECT_THROW(JSON::encodeInto(c.value, out), JSON::EncodingError);
        EXPECT_EQ(out, "kept");
    }
}

TEST(JSONEncode, EncodeIntoAppends)
{
    std::string out = "prefix ";
    JSON::encodeInto(JSON::makeObject({ { "a", 1 } }), out);
    JSON::encodeInto(JSON("x"), out);
    EXPECT_EQ(out, R"(prefix {"a":1}"x")");
}

} // namespace
} // namespace quix
