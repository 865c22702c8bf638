#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::string_literals;

std::int64_t encodedByteCount(const JSON& value)
{
    return static_cast<std::int64_t>(JSON::encodedData(value).size());
}

TEST(JSONSize, EscapeLengthTableMatchesTheEncoder)
{
    const auto& table = JSON::escapeLengthTable();
    EXPECT_EQ(table[0x61], 1);  // a
    EXPECT_EQ(table[0x2F], 1);  // slash
    EXPECT_EQ(table[0x7F], 1);
    EXPECT_EQ(table[0x22], 2);  // quotation mark
    EXPECT_EQ(table[0x5C], 2);  // backslash
    EXPECT_EQ(table[0x0A], 2);  // line feed
    EXPECT_EQ(table[0x09], 2);  // tab
    EXPECT_EQ(table[0x00], 6);
    EXPECT_EQ(table[0x01], 6);
    EXPECT_EQ(table[0x1F], 6);
    for (int code = 0; code < 128; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(table[code], encodedByteCount(JSON(std::string(1, static_cast<char>(code)))) - 2);
    }
    EXPECT_EQ(JSON::lineSeparatorLength(), 3);
}

TEST(JSONSize, EncodedSizeEqualsTheEncodedByteCount)
{
    std::string allASCII;
    for (int code = 0; code < 128; ++code)
        allASCII += static_cast<char>(code);
    std::string longMixed;
    for (int index = 0; index < 500; ++index)
        longMixed += "text \"quoted\" \\ / \x01\x1F\x7F \xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9\n";

    struct Case { const char* name; JSON value; };
    const Case cases[] = {
        {"null", JSON()},
        {"true", JSON(true)},
        {"false", JSON(false)},
        {"zero", JSON(0)},
        {"negative integer", JSON(-123456)},
        {"largest plain integer", JSON(999999999999999.0)},
        {"smallest plain integer", JSON(-999999999999999.0)},
        {"10^15", JSON(1e15)},
        {"fraction", JSON(0.1)},
        {"negative zero", JSON(-0.0)},
        {"tiny", JSON(5e-324)},
        {"huge", JSON(-1.7976931348623157e308)},
        {"exponent with two digits", JSON(1e-7)},
        {"empty string", JSON("")},
        {"every ASCII character", JSON(allASCII)},
        {"line and paragraph separators", JSON("\xE2\x80\xA8\xE2\x80\xA9")},
        {"non-ASCII", JSON("\xC3\xA9\xF0\x9F\x98\x80")},
        {"NUL", JSON("\0"s)},
        {"ill-formed bytes", JSON("a\xFF\xC3\xE2\x80\xA8\xED\xA0\x80")},
        {"numbers in both forms", JSON::makeArray({ 0.1, -1e-7, 1e15, 1152921504606846976.0, 1e-100, 123.456 })},
        {"long mixed text", JSON(longMixed)},
        {"empty array", JSON::makeArray({})},
        {"empty object", JSON::makeObject({})},
        {"one-element array", JSON::makeArray({ 1 })},
        {"nested containers", JSON::makeObject({
            { "a\n", JSON::makeArray({ 1, 2.5, "x\"y", nullptr, JSON::makeObject({}) }) },
            { "\xC3\xA9", JSON::makeObject({ { "deep", JSON::makeArray({ JSON::makeArray({ true, false }) }) } }) },
            { "\xE2\x80\xA8", -0.0 },
            { "", 1e300 },
            { "\xFF\n", "\xC0" },
        })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedSize(c.value), encodedByteCount(c.value));
    }
}

TEST(JSONSize, KnownSizes)
{
    struct Case { const char* name; JSON value; std::int64_t size; };
    const Case cases[] = {
        {"{}", JSON::makeObject({}), 2},
        {"[]", JSON::makeArray({}), 2},
        {"[1,2,3]", JSON::makeArray({ 1, 2, 3 }), 7},
        {"{\"a\":1}", JSON::makeObject({ { "a", 1 } }), 7},
        {"plain text", JSON("abcde"), 7},
        {"quotation mark and backslash", JSON("a\"b\\"), 8},
        {"U+2028", JSON("\xE2\x80\xA8"), 5},
        {"null", JSON(), 4},
        {"false", JSON(false), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedSize(c.value), c.size);
    }
}

TEST(JSONSize, NumberSizes)
{
    struct Case { const char* name; double number; std::int64_t size; };
    const Case cases[] = {
        {"0", 0.0, 1},
        {"-7", -7.0, 2},
        {"9", 9.0, 1},
        {"10", 10.0, 2},
        {"10^15 - 1", 999999999999999.0, 15},
        {"-(10^15 - 1)", -999999999999999.0, 16},
        {"10^15", 1e15, 5},
        {"0.5", 0.5, 3},
        {"negative zero", -0.0, 2},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
        {"infinity", std::numeric_limits<double>::infinity(), 0},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::numberEncodedSize(c.number), c.size);
    }
}

TEST(JSONSize, ObjectWithExtraEntries)
{
    const JSONObject members { { "a", nullptr } };
    const std::pair<std::string, std::int64_t> extra[] = { { "b", 10 } };
    EXPECT_EQ(JSON::objectEncodedSize(members, extra), 25);

    // The extra entry measured in place of the member it stands for.
    const JSON whole = JSON::makeObject({ { "a", nullptr }, { "b\n", JSON::makeArray({ "x" }) } });
    const std::pair<std::string, std::int64_t> measured[] = { { "b\n", 5 } };
    EXPECT_EQ(JSON::objectEncodedSize(members, measured), encodedByteCount(whole));

    // An ill-formed extra key counts as the key it would be stored as.
    const JSON repaired = JSON::makeObject({ { "a", nullptr }, { "b\xFF", JSON::makeArray({ "x" }) } });
    const std::pair<std::string, std::int64_t> illFormed[] = { { "b\xFF", 5 } };
    EXPECT_EQ(JSON::objectEncodedSize(members, illFormed), encodedByteCount(repaired));
    EXPECT_EQ(JSON::objectEncodedSize(JSONObject {}, {}), 2);
}

TEST(JSONSize, ArrayOfKnownSizes)
{
    EXPECT_EQ(JSON::arrayEncodedSize({}), 2);
    const std::int64_t one[] = { 4 };
    EXPECT_EQ(JSON::arrayEncodedSize(one), 6);
    const std::int64_t three[] = { 1, 1, 1 };
    EXPECT_EQ(JSON::arrayEncodedSize(three), 7);
}

TEST(JSONSize, StringContentSize)
{
    EXPECT_EQ(JSON::stringContentSize(""), 0);
    EXPECT_EQ(JSON::stringContentSize(std::string_view()), 0);
    EXPECT_EQ(JSON::stringContentSize("abc"), 3);
    EXPECT_EQ(JSON::stringContentSize("a\"b\\c"), 7);
    EXPECT_EQ(JSON::stringContentSize("\x01\n"), 8);
    EXPECT_EQ(JSON::stringContentSize("\xE2\x80\xA8\xE2\x80\xA9"), 6);
    // Measured as a value holds the bytes: each ill-formed sequence as U+FFFD.
    EXPECT_EQ(JSON::stringContentSize("\xFF"), 3);
    EXPECT_EQ(JSON::stringContentSize("a\xE2\x80"), 4);
    EXPECT_EQ(JSON::stringContentSize("\xC0\xAF\n"), 8);
}

TEST(JSONSize, IncrementalContentSizeMeasuresEachByteOnce)
{
    JSON::SizeCache cache;
    EXPECT_EQ(JSON::incrementalContentSize("ab", cache), 2);
    EXPECT_EQ(cache.measuredBytes, 2);
    EXPECT_EQ(cache.contentSize, 2);

    // Only the new byte is measured: a cache that lies about the old bytes
    // shows it.
    cache.contentSize = 100;
    EXPECT_EQ(JSON::incrementalContentSize("ab\"", cache), 102);
    EXPECT_EQ(cache.measuredBytes, 3);

    JSON::SizeCache honest;
    EXPECT_EQ(JSON::incrementalContentSize("ab", honest), 2);
    EXPECT_EQ(JSON::incrementalContentSize("abc", honest), JSON::stringContentSize("abc"));
    EXPECT_EQ(JSON::incrementalContentSize("abc", honest), 3);
    EXPECT_EQ(JSON::incrementalContentSize("abc\n\xE2\x80\xA8", honest), JSON::stringContentSize("abc\n\xE2\x80\xA8"));
    EXPECT_EQ(JSON::incrementalContentSize("abc\n\xE2\x80\xA8\xFF", honest), JSON::stringContentSize("abc\n\xE2\x80\xA8\xFF"));

    // A shorter text is no continuation: measure from the start.
    EXPECT_EQ(JSON::incrementalContentSize("\"", honest), 2);
    EXPECT_EQ(honest.measuredBytes, 1);
    EXPECT_EQ(honest.contentSize, 2);
}

TEST(JSONSize, Utf8Suffix)
{
    struct Case { const char* name; std::string_view text; std::int64_t n; std::optional<std::string_view> suffix; };
    const Case cases[] = {
        {"after one byte", "abc", 1, "bc"},
        {"whole text", "abc", 0, "abc"},
        {"at the end", "abc", 3, ""},
        {"beyond the end", "abc", 4, std::nullopt},
        {"negative", "abc", -1, std::nullopt},
        {"after a two-byte character", "\xC3\xA9x", 2, "x"},
        {"empty text", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8Suffix(c.text, c.n), c.suffix);
    }
}

} // namespace
} // namespace quix

namespace quix {
namespace {

TEST(JSONSize, EscapedByteCountAgreesWithTheEncoder)
{
    const std::string texts[] = {
        "",
        "\"",
        "plain words",
        "a/b/c and </script>",
        "back\\slash \"quoted\"",
        std::string("nul \0 inside", 12),
        "\x01\x08\x09\x0A\x0C\x0D\x1F\x7F",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        "line\xE2\x80\xA8" "para\xE2\x80\xA9" "end",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(JSON::encodedText(JSON(text)));
        const auto encoded = static_cast<std::int64_t>(JSON::encodedText(JSON(text)).size());
        EXPECT_EQ(JSON::escapedByteCount(text), encoded - 2);
        EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 0, text.size()), encoded - 2);
        // Any split at a character boundary adds up to the whole.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                continue;
            EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 0, cut) + JSON::escapedByteCountOfSlice(text, cut, text.size() - cut),
                encoded - 2)
                << "cut at " << cut;
        }
    }
    EXPECT_EQ(JSON::escapedByteCount("\""), 2);
    EXPECT_EQ(JSON::escapedByteCount(""), 0);
    EXPECT_EQ(JSON::encodedSize(JSON("")), 2);
}

TEST(JSONSize, EscapedByteCountOfASliceLooksOnlyInsideTheRange)
{
    const std::string text = "ab\"cd\\e";
    EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 2, 1), 2);
    EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 3, 2), 2);
    // A range past the end is cut to it; one that starts past it is empty.
    EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 5, 100), 3);
    EXPECT_EQ(JSON::escapedByteCountOfSlice(text, 100, 1), 0);
    // Non-ASCII bytes count one each, also when the range cuts a character.
    EXPECT_EQ(JSON::escapedByteCountOfSlice("\xC3\xA9", 1, 1), 1);
}

} // namespace
} // namespace quix
