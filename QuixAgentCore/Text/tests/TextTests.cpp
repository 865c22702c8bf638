#include "Text/Text.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quix::Text {
namespace {

// "a", U+1F600 (a surrogate pair in UTF-16), "é": bytes 0 | 1-4 | 5-6,
// UTF-16 units 0 | 1-2 | 3.
const std::string kMixed = "a\xF0\x9F\x98\x80\xC3\xA9";

const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
const std::string kFlagFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kFlagGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kEAcuteComposed = "\xC3\xA9";
const std::string kEAcuteDecomposed = "e\xCC\x81";

TEST(IsValidUTF8, AcceptsWellFormedAndRefusesIllFormed)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const std::string ascii20(20, 'x');
    const Case cases[] = {
        { "empty", "", true },
        { "ASCII", "hello, world", true },
        { "NUL is a character", std::string("a\0b", 3), true },
        { "smallest two-byte U+0080", "\xC2\x80", true },
        { "two-byte é", "\xC3\xA9", true },
        { "smallest three-byte U+0800", "\xE0\xA0\x80", true },
        { "three-byte euro sign", "\xE2\x82\xAC", true },
        { "last before surrogates U+D7FF", "\xED\x9F\xBF", true },
        { "first after surrogates U+E000", "\xEE\x80\x80", true },
        { "smallest four-byte U+10000", "\xF0\x90\x80\x80", true },
        { "four-byte emoji", "\xF0\x9F\x98\x80", true },
        { "largest U+10FFFF", "\xF4\x8F\xBF\xBF", true },
        { "long ASCII run then emoji", ascii20 + "\xF0\x9F\x98\x80" + ascii20, true },
        { "overlong NUL C0 80", "\xC0\x80", false },
        { "overlong C1 BF", "\xC1\xBF", false },
        { "overlong three-byte E0 80 80", "\xE0\x80\x80", false },
        { "overlong three-byte E0 9F BF", "\xE0\x9F\xBF", false },
        { "high surrogate ED A0 80", "\xED\xA0\x80", false },
        { "low surrogate ED BF BF", "\xED\xBF\xBF", false },
        { "overlong four-byte F0 8F BF BF", "\xF0\x8F\xBF\xBF", false },
        { "above U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", false },
        { "lead F5", "\xF5\x80\x80\x80", false },
        { "byte FF", "\xFF", false },
        { "lone continuation", "\x80", false },
        { "truncated two-byte", "\xC3", false },
        { "truncated three-byte", "\xE2\x82", false },
        { "truncated four-byte", "\xF0\x9F\x98", false },
        { "continuation replaced by ASCII", "\xC3" "A", false },
        { "truncated after a long ASCII run", ascii20 + "\xE2\x82", false },
        { "bad byte right after an 8-byte block", "12345678\x80", false },
        { "bad byte inside the second block", "123456789abc\xFF" "defghij", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
    }
}

// ICU's own decoder, which follows Unicode's definition of well-formed UTF-8,
// as an independent judge of the hand-written validator.
bool icuFindsWellFormed(const std::string& bytes)
{
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t index = 0;
    while (index < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), index, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

TEST(IsValidUTF8, AgreesWithICUOnEveryLeadByteAndBoundaryContinuation)
{
    // Every lead byte followed by up to three bytes from the edges of the
    // ranges that matter, alone and after an ASCII run long enough to take the
    // eight-byte path first.
    const unsigned char edges[] = { 0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF };
    const std::string run = "123456789";
    std::size_t mismatches = 0;
    auto check = [&](const std::string& bytes) {
        for (const std::string& text : { bytes, run + bytes }) {
            if (isValidUTF8(text) != icuFindsWellFormed(text) && ++mismatches <= 10)
                ADD_FAILURE() << "disagreement on " << ::testing::PrintToString(text);
        }
    };
    for (int lead = 0; lead < 256; ++lead) {
        const std::string one(1, static_cast<char>(lead));
        check(one);
        for (unsigned char b1 : edges) {
            const std::string two = one + static_cast<char>(b1);
            check(two);
            for (unsigned char b2 : edges) {
                const std::string three = two + static_cast<char>(b2);
                check(three);
                for (unsigned char b3 : edges)
                    check(three + static_cast<char>(b3));
            }
        }
    }
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second)
            check(std::string { static_cast<char>(first), static_cast<char>(second) });
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(IsASCII, FindsAHighByteAtEveryPosition)
{
    EXPECT_TRUE(isASCII(""));
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string plain(length, 'a');
        EXPECT_TRUE(isASCII(plain)) << "length " << length;
        for (std::size_t position = 0; position < length; ++position) {
            std::string text = plain;
            text[position] = '\x80';
            EXPECT_FALSE(isASCII(text)) << "length " << length << ", high byte at " << position;
        }
    }
}

TEST(CanonicallyEqual, ComparesByCanonicalEquivalence)
{
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        { "equal ASCII", "session", "session", true },
        { "different ASCII", "session", "Session", false },
        { "empty", "", "", true },
        { "precomposed and combining acute", kEAcuteComposed, kEAcuteDecomposed, true },
        { "combining acute and precomposed", kEAcuteDecomposed, kEAcuteComposed, true },
        { "accent is not ignored", kEAcuteComposed, "e", false },
        { "different accents", kEAcuteComposed, "\xC3\xA8", false },
        // U+D55C against its jamo U+1112 U+1161 U+11AB.
        { "Hangul syllable and jamo", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true },
        // U+212A KELVIN SIGN is canonically "K": ASCII can equal non-ASCII.
        { "Kelvin sign and K", "\xE2\x84\xAA", "K", true },
        { "K and Kelvin sign", "K", "\xE2\x84\xAA", true },
        // U+212B ANGSTROM SIGN and U+00C5.
        { "Angstrom sign and A ring", "\xE2\x84\xAB", "\xC3\x85", true },
        // Marks of different classes reorder: dot below (220) before dot above (230).
        { "combining marks in either order", "a\xCC\xA3\xCC\x87", "a\xCC\x87\xCC\xA3", true },
        { "inside longer text", "caf" + kEAcuteComposed + " au lait", "caf" + kEAcuteDecomposed + " au lait", true },
        { "same invalid bytes", "\xC3", "\xC3", true },
        { "different invalid bytes", "\xFF", "\xFE", false },
        { "invalid against its would-be character", "e\xCC", kEAcuteComposed, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
    }
}

TEST(NFC, ComposesAndLeavesOtherTextsAlone)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "ASCII", "plain", "plain" },
        { "decomposed", "caf" + kEAcuteDecomposed, "caf" + kEAcuteComposed },
        { "already composed", "caf" + kEAcuteComposed, "caf" + kEAcuteComposed },
        { "singleton to ASCII", "\xE2\x84\xAA", "K" },
        { "invalid UTF-8 kept as given", "e\xCC\x81\xFF", "e\xCC\x81\xFF" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nfc(c.text), c.expected);
    }
}

TEST(UTF16Offsets, CountSurrogatePairsAsTwoUnits)
{
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length(kMixed), 4u);
    EXPECT_EQ(utf16Length(kFamily), 11u);

    struct Case {
        std::size_t utf16;
        std::optional<std::size_t> utf8;
    };
    const Case toUTF8[] = {
        { 0, 0 }, { 1, 1 }, { 2, std::nullopt }, { 3, 5 }, { 4, 7 }, { 5, std::nullopt },
    };
    for (const auto& c : toUTF8) {
        SCOPED_TRACE("UTF-16 offset " + std::to_string(c.utf16));
        EXPECT_EQ(utf8Offset(kMixed, c.utf16), c.utf8);
    }

    struct ByteCase {
        std::size_t utf8;
        std::optional<std::size_t> utf16;
    };
    const ByteCase toUTF16[] = {
        { 0, 0 }, { 1, 1 }, { 2, std::nullopt }, { 4, std::nullopt }, { 5, 3 }, { 6, std::nullopt }, { 7, 4 }, { 8, std::nullopt },
    };
    for (const auto& c : toUTF16) {
        SCOPED_TRACE("UTF-8 offset " + std::to_string(c.utf8));
        EXPECT_EQ(utf16Offset(kMixed, c.utf8), c.utf16);
    }
}

TEST(SliceUTF16, WidensToWholeCharactersAndClamps)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::size_t begin;
        std::size_t end;
        std::string expected;
    };
    const Case cases[] = {
        { "whole", 0, 4, kMixed },
        { "the pair exactly", 1, 3, emoji },
        { "begin inside the pair", 2, 3, emoji },
        { "end inside the pair", 1, 2, emoji },
        { "both inside the pair", 2, 2, "" },
        { "last character", 3, 4, kEAcuteComposed },
        { "end past the end", 3, 100, kEAcuteComposed },
        { "both past the end", 50, 100, "" },
        { "end before begin", 3, 1, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sliceUTF16(kMixed, c.begin, c.end), c.expected);
    }
}

TEST(PrefixOfBytes, EndsOnACharacterBoundary)
{
    const std::string expected[] = {
        "", "a", "a", "a", "a", "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80", kMixed, kMixed,
    };
    for (std::size_t maxBytes = 0; maxBytes < std::size(expected); ++maxBytes) {
        SCOPED_TRACE("max bytes " + std::to_string(maxBytes));
        EXPECT_EQ(prefixOfBytes(kMixed, maxBytes), expected[maxBytes]);
    }
}

TEST(Graphemes, CountUserPerceivedCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        { "empty", "", 0 },
        { "ASCII", "abc", 3 },
        { "CR LF is one", "a\r\nb", 3 },
        { "LF CR is two", "\n\r", 2 },
        { "e with combining acute", kEAcuteDecomposed, 1 },
        { "precomposed e acute", kEAcuteComposed, 1 },
        { "family ZWJ sequence", kFamily, 1 },
        { "flag", kFlagFrance, 1 },
        { "two flags", kFlagFrance + kFlagGermany, 2 },
        // U+1F44D U+1F3FD: thumbs up with a skin tone modifier.
        { "emoji with modifier", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1 },
        { "Hangul jamo", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 1 },
        { "mixed", "x" + kEAcuteDecomposed + kFamily + "\r\n" + kFlagFrance, 5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
}

TEST(Graphemes, PrefixKeepsWholeClusters)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const Case cases[] = {
        { "none", kFamily + "x", 0, "" },
        { "family stays whole", kFamily + "x", 1, kFamily },
        { "accent stays with its letter", kEAcuteDecomposed + "x", 1, kEAcuteDecomposed },
        { "flags one at a time", kFlagFrance + kFlagGermany, 1, kFlagFrance },
        { "ASCII keeps CR LF together", "a\r\nb", 2, "a\r\n" },
        { "more than there are", kEAcuteDecomposed + kFamily, 5, kEAcuteDecomposed + kFamily },
        { "ASCII, more than there are", "ab", 3, "ab" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemePrefix(c.text, c.count), c.expected);
    }
}

TEST(Graphemes, EachThreadGetsTheSameAnswers)
{
    const std::string text = "x" + kEAcuteDecomposed + kFamily + kFlagFrance;
    std::size_t counts[4] = {};
    std::string prefixes[4];
    {
        std::jthread threads[4];
        for (int index = 0; index < 4; ++index) {
            threads[index] = std::jthread([&, index] {
                for (int round = 0; round < 100; ++round) {
                    counts[index] = graphemeCount(text);
                    prefixes[index] = std::string(graphemePrefix(text, 2));
                }
            });
        }
    }
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(counts[index], 4u);
        EXPECT_EQ(prefixes[index], "x" + kEAcuteDecomposed);
    }
}

TEST(Graphemes, StayInsideInvalidBytes)
{
    // Callers are asked to validate first; a mistake must still not read
    // outside the text.
    const std::string invalid = "a\xFF\xC3" + kFamily + "\xE2\x82";
    EXPECT_GE(graphemeCount(invalid), 3u);
    for (std::size_t count = 0; count < 8; ++count) {
        const std::string_view prefix = graphemePrefix(invalid, count);
        EXPECT_EQ(prefix.data(), invalid.data());
        EXPECT_LE(prefix.size(), invalid.size());
    }
}

TEST(FormatDouble, WritesTheShortestRoundTripText)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "0" },
        { -0.0, "-0" },
        { 100.0, "100" },
        { 0.1, "0.1" },
        { -1.5, "-1.5" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 9007199254740992.0, "9007199254740992" },
        { 1e21, "1e+21" },
        { 5e-324, "5e-324" },
        { 1.7976931348623157e308, "1.7976931348623157e+308" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatDouble(c.value), c.text);
    }
}

TEST(FormatDouble, ReadsBackBitForBit)
{
    const double values[] = {
        0.0, -0.0, 0.1, 0.2, 0.30000000000000004, 1.0 / 3.0, 2.0 / 3.0, 123456.789, -987654321.123456789,
        1e-7, 1e22, 1e23, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::epsilon(), 9007199254740993.0, std::nextafter(1.0, 2.0),
    };
    for (double value : values) {
        const std::string text = formatDouble(value);
        SCOPED_TRACE(text);
        const std::optional<double> back = parseDouble(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value));
    }
}

TEST(ParseDouble, ReadsOnlyWholeDecimalTexts)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        { "0", 0.0 },
        { "1.5", 1.5 },
        { "-2.5e3", -2500.0 },
        { "1E3", 1000.0 },
        { "1e+2", 100.0 },
        { "4.9e-324", 4.9e-324 },
        { "", std::nullopt },
        { "-", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "+1", std::nullopt },
        { "1,5", std::nullopt },
        { "1e", std::nullopt },
        { "0x10", std::nullopt },
        { "inf", std::nullopt },
        { "-inf", std::nullopt },
        { "nan", std::nullopt },
        { "1e400", std::nullopt },
        { "-1e400", std::nullopt },
        { "1e-400", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDouble(c.text), c.value);
    }
    const std::optional<double> negativeZero = parseDouble("-0");
    ASSERT_TRUE(negativeZero.has_value());
    EXPECT_TRUE(std::signbit(*negativeZero));
}

TEST(ParseInt64, ReadsOnlyWholeIntegerTextsInRange)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        { "0", 0 },
        { "-0", 0 },
        { "42", 42 },
        { "-17", -17 },
        { "9223372036854775807", std::numeric_limits<std::int64_t>::max() },
        { "-9223372036854775808", std::numeric_limits<std::int64_t>::min() },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775809", std::nullopt },
        { "", std::nullopt },
        { "-", std::nullopt },
        { "+1", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "1.0", std::nullopt },
        { "1e3", std::nullopt },
        { "0x1", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInt64(c.text), c.value);
    }
}

TEST(Text, RepairedUTF8ReplacesEachMaximalIllFormedSubsequence)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string repaired;
    };
    const Case cases[] = {
        { "valid stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80" },
        { "stray continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b" },
        { "truncated three-byte sequence at the end", "a\xE2\x82", "a\xEF\xBF\xBD" },
        { "truncated sequence before ASCII", "\xE2\x82z", "\xEF\xBF\xBDz" },
        { "overlong lead", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "cut four-byte sequence", "\xF0\x9F\x98", "\xEF\xBF\xBD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairedUTF8(c.bytes), c.repaired);
    }
}

TEST(Text, CaseFoldedFormsMatchIgnoringCaseAndComposition)
{
    EXPECT_EQ(caseFolded("Hello World"), "hello world");
    EXPECT_EQ(caseFolded("\xC3\x89T\xC3\x89"), caseFolded("e\xCC\x81t\xC3\xA9")); // "ÉTÉ" and "été"
    EXPECT_EQ(caseFolded("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_EQ(caseFolded("\xE2\x84\xAA"), "k"); // KELVIN SIGN
    EXPECT_EQ(caseFolded("a\x80"), "a\xEF\xBF\xBD");
}

TEST(Graphemes, BoundariesAreByteOffsetsOfWholeClusters)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> boundaries;
    };
    const Case cases[] = {
        { "empty", "", { 0 } },
        { "ASCII with CR LF", "a\r\nb", { 0, 1, 3, 4 } },
        { "combining accent joins its letter", "e\xCC\x81x", { 0, 3, 4 } },
        { "flag of two regional indicators", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", { 0, 8, 9 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries);
    }
}

TEST(Text, TrimmedWhitespaceRemovesSpacesAndLineBreaksAtBothEnds)
{
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        { "spaces, tab and line feed", " \t a b \n", "a b" },
        { "only white space", " \r\n ", "" },
        { "no-break space, line separator, ideographic space",
            "\xC2\xA0\xE2\x80\xA8x\xE3\x80\x80", "x" },
        { "zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx" },
        { "invalid bytes stop the trim", " \x80 ", "\x80" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimmedWhitespace(c.text), c.trimmed);
    }
}

TEST(Text, LowercasedUsesTheDefaultMappingWithoutFolding)
{
    EXPECT_EQ(lowercased("Hello World"), "hello world");
    EXPECT_EQ(lowercased("Stra\xC3\x9F" "E"), "stra\xC3\x9F" "e"); // lowering keeps "ß"
    EXPECT_EQ(lowercased("\xE2\x84\xAA" "EYS"), "keys"); // KELVIN SIGN
    EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87"); // capital I with dot above
    EXPECT_EQ(lowercased("A\x80"), "a\xEF\xBF\xBD");
}

} // namespace
} // namespace quix::Text
