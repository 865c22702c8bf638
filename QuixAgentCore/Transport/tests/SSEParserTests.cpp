#include "Transport/SSEParser.h"

#include "QuixTestSupport/Matchers.h"
#include "Text/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quix {

// Found by GoogleTest through the argument's namespace.
void PrintTo(const SSEEvent& event, std::ostream* out)
{
    *out << "{" << ::testing::PrintToString(event.event) << ", " << ::testing::PrintToString(event.data) << ", "
         << event.start << ", " << event.end << "}";
}

namespace {

using test::ThrowsAgentError;

std::vector<SSEEvent> feedParts(SSEParser& parser, const std::vector<std::string>& parts)
{
    std::vector<SSEEvent> events;
    for (const auto& part : parts) {
        auto some = parser.feed(part);
        events.insert(events.end(), some.begin(), some.end());
    }
    return events;
}

std::vector<SSEEvent> feedInPieces(std::string_view body, std::size_t pieceSize)
{
    SSEParser parser;
    std::vector<SSEEvent> events;
    for (std::size_t i = 0; i < body.size(); i += pieceSize) {
        auto some = parser.feed(body.substr(i, pieceSize));
        events.insert(events.end(), some.begin(), some.end());
    }
    return events;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string body;
    for (const auto& part : parts)
        body += part;
    return body;
}

const std::string LF = "\n";
const std::string CR = "\r";

TEST(SSEParser, WorkedExamples)
{
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        SSEEvent expected;
        std::int64_t nextStart;
    };
    const Case cases[] = {
        { "two data lines", { "data: a", LF, "data: b", LF, LF }, { "message", "a\nb", 0, 17 }, 17 },
        { "named event", { "event: x", LF, "data: y", LF, LF }, { "x", "y", 0, 18 }, 18 },
        { "CR LF line ends", { "event: x", CR, LF, "data: y", CR, LF, CR, LF }, { "x", "y", 10, 20 }, 21 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSEParser parser;
        EXPECT_EQ(feedParts(parser, c.parts), std::vector<SSEEvent> { c.expected });
        // A following event shows where the parser placed the next start.
        const auto next = parser.feed("data: z\n\n");
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].start, c.nextStart);
        // Byte by byte, the same.
        EXPECT_EQ(feedInPieces(joined(c.parts), 1), std::vector<SSEEvent> { c.expected });
    }
}

TEST(SSEParser, LinesFieldsAndNames)
{
    struct Case {
        const char* name;
        std::string body;
        std::vector<SSEEvent> expected;
    };
    const Case cases[] = {
        { "lone CR ends a line", "data: a\r\r", { { "message", "a", 0, 9 } } },
        { "LF CR is two line ends", "data: a\n\r", { { "message", "a", 0, 9 } } },
        { "data without colon is empty", "data\n\n", { { "message", "", 0, 6 } } },
        { "data with colon only is empty", "data:\n\n", { { "message", "", 0, 7 } } },
        { "block of empty data lines", "data\ndata:\n\n", { { "message", "\n", 0, 12 } } },
        { "no space after colon", "data:a\n\n", { { "message", "a", 0, 8 } } },
        { "two spaces keep one", "data:  a\n\n", { { "message", " a", 0, 10 } } },
        { "space before colon is another name", "data : a\n\n", {} },
        { "capital name is another name", "DATA: a\n\n", {} },
        { "colons stay in the value", "data: a: b:c\n\n", { { "message", "a: b:c", 0, 14 } } },
        { "event without colon gives empty name", "event\ndata: x\n\n", { { "", "x", 0, 15 } } },
        { "event with empty value gives empty name", "event:\ndata: x\n\n", { { "", "x", 0, 16 } } },
        { "last event line wins", "event: a\nevent: b\ndata: x\n\n", { { "b", "x", 0, 27 } } },
        { "event name forgotten at blank line", "event: x\n\ndata: y\n\n", { { "message", "y", 10, 19 } } },
        { "id and retry ignored", "id: 7\nretry: 10\ndata: a\n\n", { { "message", "a", 0, 25 } } },
        { "keep-alive moves the start", ": ping\n\ndata: a\n\n", { { "message", "a", 8, 17 } } },
        { "byte-order mark removed from first line", "\xEF\xBB\xBF" "data: a\n\n", { { "message", "a", 0, 12 } } },
        { "byte-order mark kept on a later line", "\n\xEF\xBB\xBF" "data: a\n\n", {} },
        { "trailing bytes never reported", "data: a\n\ndata: b\n", { { "message", "a", 0, 9 } } },
        { "unterminated event never reported", "data: a\n", {} },
        { "non-ASCII data", "data: h\xC3\xA9llo \xF0\x9F\x98\x80\n\n", { { "message", "h\xC3\xA9llo \xF0\x9F\x98\x80", 0, 19 } } },
        { "three events", "data: 1\n\ndata: 2\r\n\r\nevent: e\rdata: 3\r\r",
            { { "message", "1", 0, 9 }, { "message", "2", 9, 19 }, { "e", "3", 20, 38 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSEParser parser;
        EXPECT_EQ(parser.feed(c.body), c.expected);
        EXPECT_EQ(parser.offset(), static_cast<std::int64_t>(c.body.size()));
        EXPECT_EQ(feedInPieces(c.body, 1), c.expected);
    }
}

// Bytes that exercise every state carried between chunks: CR LF pairs, lone
// CRs, a byte-order mark, comments, multi-byte characters and long lines.
std::string mixedBody()
{
    std::string body = "\xEF\xBB\xBF: hello\r\n\r\n";
    body += "event: response.output_text.delta\r\ndata: {\"delta\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}\r\n\r\n";
    body += "data: line one\ndata: line two\n\n";
    body += "data: " + std::string(5000, 'x') + "\r";
    body += "data:\r\n\n";
    body += ": keep-alive\n\nevent\ndata: \xE6\x97\xA5\xE6\x9C\xAC\n\r";
    body += "data: tail without end";
    return body;
}

TEST(SSEParser, AnyChunkingGivesTheSameEvents)
{
    const std::string body = mixedBody();
    SSEParser whole;
    const auto expected = whole.feed(body);
    ASSERT_EQ(expected.size(), 4u);

    EXPECT_EQ(feedInPieces(body, 1), expected);
    EXPECT_EQ(feedInPieces(body, 3), expected);
    EXPECT_EQ(feedInPieces(body, 17), expected);

    for (std::size_t split = 0; split <= body.size(); ++split) {
        SSEParser parser;
        auto events = parser.feed(std::string_view(body).substr(0, split));
        auto rest = parser.feed(std::string_view(body).substr(split));
        events.insert(events.end(), rest.begin(), rest.end());
        ASSERT_EQ(events, expected) << "split at " << split;
    }

    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        SSEParser parser;
        std::vector<SSEEvent> events;
        for (std::size_t i = 0; i < body.size();) {
            const std::size_t piece = std::uniform_int_distribution<std::size_t>(0, 40)(random);
            auto some = parser.feed(std::string_view(body).substr(i, piece));
            events.insert(events.end(), some.begin(), some.end());
            i += piece;
        }
        ASSERT_EQ(events, expected) << "round " << round;
    }
}

TEST(SSEParser, RefusesInvalidUTF8)
{
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        { "stray continuation byte", "data: \x80\n" },
        { "invalid byte in a comment", ": \xFF\n" },
        { "overlong encoding", "data: \xC0\xAF\n" },
        { "surrogate", "data: \xED\xA0\x80\n" },
        { "truncated character before line end", "data: \xE2\x82\n" },
        { "invalid byte in an ignored field", "id: \xFE\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSEParser parser;
        EXPECT_THAT([&] { (void)parser.feed(c.body); }, ThrowsAgentError("invalid_sse", "Stream contains invalid UTF-8"));
        SSEParser bytewise;
        EXPECT_THAT([&] { (void)feedInPieces(c.body, 1); }, ThrowsAgentError("invalid_sse", "Stream contains invalid UTF-8"));
    }
}

// Random lines of well-formed and broken UTF-8, long enough for the checks
// that run over whole blocks and whole chunks: the parser refuses a body
// exactly when one of its completed lines is not well-formed, however the
// body is cut.
TEST(SSEParser, AgreesWithTheReferenceUTF8CheckOnRandomLines)
{
    const std::vector<std::string> pieces = {
        "a", "data", " ", ":", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xEF\xBF\xBD",
        "\xF4\x8F\xBF\xBF", "\xC2\x80", std::string(40, 'x'),
        // Faults: stray continuation, overlong, surrogate, above U+10FFFF,
        // cut sequences, bytes that never occur.
        "\x80", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x80\x80\x80",
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xFF", "\xF8\x88\x80\x80\x80",
    };
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        std::string body;
        bool valid = true;
        const int lineCount = std::uniform_int_distribution<int>(1, 12)(random);
        for (int line = 0; line < lineCount; ++line) {
            std::string text = "data: ";
            const int pieceCount = std::uniform_int_distribution<int>(0, 60)(random);
            for (int k = 0; k < pieceCount; ++k) {
                // Mostly well-formed pieces, so that a fault is rare enough
                // to land anywhere in a long body.
                const bool fault = std::uniform_int_distribution<int>(0, 150)(random) == 0;
                const std::size_t index = fault ? std::uniform_int_distribution<std::size_t>(12, pieces.size() - 1)(random)
                                                : std::uniform_int_distribution<std::size_t>(0, 11)(random);
                text += pieces[index];
            }
            valid = valid && Text::isValidUTF8(text);
            body += text + "\n\n";
        }
        SCOPED_TRACE(round);
        for (const std::size_t piece : { body.size(), std::size_t { 300 }, std::size_t { 257 }, std::size_t { 1 } }) {
            SCOPED_TRACE(piece);
            if (valid) {
                EXPECT_EQ(feedInPieces(body, piece).size(), static_cast<std::size_t>(lineCount));
                continue;
            }
            EXPECT_THAT([&] { (void)feedInPieces(body, piece); }, ThrowsAgentError("invalid_sse", "Stream contains invalid UTF-8"));
        }
    }
}

// Every two-byte pattern, and three- and four-byte patterns around the
// boundaries of the well-formed ranges, placed where the checks work on whole
// 32-byte blocks and across two blocks: accepted exactly when well-formed.
TEST(SSEParser, AgreesWithTheReferenceUTF8CheckOnEverySequenceShape)
{
    const auto agrees = [](const std::string& sequence, std::size_t position) {
        std::string text = "data: " + std::string(position, 'x') + sequence + std::string(70, 'y');
        const bool valid = Text::isValidUTF8(text);
        // Long enough for the chunk-wide check.
        const std::string body = text + "\n" + std::string(300, 'z') + "\n\n";
        SSEParser parser;
        try {
            (void)parser.feed(body);
            return valid;
        } catch (const AgentError&) {
            return !valid;
        }
    };
    int mismatches = 0;
    for (const std::size_t position : { std::size_t { 26 }, std::size_t { 30 }, std::size_t { 57 } }) {
        for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
            for (int b2 = 0; b2 <= 0xFF; ++b2) {
                if (b2 == '\n' || b2 == '\r')
                    continue;
                std::string two { static_cast<char>(b1), static_cast<char>(b2) };
                mismatches += agrees(two, position) ? 0 : 1;
                if (b1 < 0xE0)
                    continue;
                for (const int b3 : { 0x41, 0x80, 0xBF, 0xC0 }) {
                    mismatches += agrees(two + static_cast<char>(b3), position) ? 0 : 1;
                    if (b1 < 0xF0)
                        continue;
                    for (const int b4 : { 0x41, 0x80, 0xBF }) {
                        std::string four = two + static_cast<char>(b3) + static_cast<char>(b4);
                        mismatches += agrees(four, position) ? 0 : 1;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(SSEParser, FailureDropsEventsOfTheSameCall)
{
    SSEParser parser;
    EXPECT_EQ(parser.feed("data: kept\n\n").size(), 1u);
    EXPECT_THAT([&] { (void)parser.feed("data: lost\n\ndata: \xFF\n"); },
        ThrowsAgentError("invalid_sse", "Stream contains invalid UTF-8"));
}

TEST(SSEParser, CharacterSplitAcrossChunksIsNotAFault)
{
    SSEParser parser;
    EXPECT_TRUE(parser.feed("data: \xE2").empty());
    EXPECT_TRUE(parser.feed("\x82").empty());
    EXPECT_EQ(parser.feed("\xAC\n\n"), (std::vector<SSEEvent> { { "message", "\xE2\x82\xAC", 0, 11 } }));
}

TEST(SSEParser, LineLimit)
{
    struct Case {
        const char* name;
        std::size_t lineLength;
        bool fails;
    };
    const Case cases[] = {
        { "4,194,304 bytes pass", 4'194'304, false },
        { "4,194,305 bytes fail", 4'194'305, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A comment line: the line limit holds for every line, not only data.
        const std::string body = ":" + std::string(c.lineLength - 1, 'c') + "\n";
        for (const std::size_t piece : { body.size(), std::size_t { 4093 } }) {
            if (!c.fails) {
                EXPECT_TRUE(feedInPieces(body, piece).empty());
                continue;
            }
            EXPECT_THAT([&] { (void)feedInPieces(body, piece); },
                ThrowsAgentError("stream_limit", "An SSE event exceeded the 8 MiB limit"));
        }
    }
}

TEST(SSEParser, EventLimitFailsAtTheCrossingByte)
{
    // Two data lines of 3,000,000-byte values hold 6,000,002 bytes of the
    // 8,388,608; the third line may then grow to 2,388,606 bytes, and the
    // byte after that fails, before any blank line.
    const std::string line = "data: " + std::string(3'000'000, 'v') + "\n";
    const std::string body = line + line + line + "\n";
    const std::int64_t failingOffset = 2 * 3'000'007 + 2'388'607;
    for (const std::size_t piece : { body.size(), std::size_t { 65'536 }, std::size_t { 7 } }) {
        SCOPED_TRACE(piece);
        SSEParser parser;
        EXPECT_THAT([&] {
            for (std::size_t i = 0; i < body.size(); i += piece)
                (void)parser.feed(std::string_view(body).substr(i, piece));
        }, ThrowsAgentError("stream_limit", "An SSE event exceeded the 8 MiB limit"));
        EXPECT_EQ(parser.offset(), failingOffset);
    }
}

TEST(SSEParser, EventJustUnderTheLimitPasses)
{
    // Values of 4,194,297 and 4,194,303 bytes: with one byte each for the
    // line feeds the event's data size is exactly 8,388,602, and the longest
    // line (4,194,303 + "data:") is exactly 4 MiB.
    const std::string first = "data: " + std::string(4'194'297, 'a') + "\n";
    const std::string second = "data:" + std::string(4'194'299, 'b') + "\n";
    SSEParser parser;
    const auto events = parser.feed(first + second + "\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 4'194'297u + 1 + 4'194'299u);
}

} // namespace
} // namespace quix
