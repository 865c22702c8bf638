#include "Shared/RetainedConversation.h"
#include "Shared/RetainedContent.h"

#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using RetainedConversation::Part;

std::string hex(const std::array<std::uint8_t, 32>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::string raw(const std::array<std::uint8_t, 32>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

ResponsePartEvent streamed(std::int64_t ordinal, std::string kind, std::string text, std::int64_t outputIndex)
{
    ResponsePartEvent event;
    event.attemptID = "att";
    event.ordinal = ordinal;
    event.itemID = "output-" + std::to_string(outputIndex);
    event.outputIndex = outputIndex;
    event.partIndex = 0;
    event.kind = std::move(kind);
    event.update = "append";
    event.text = std::move(text);
    event.evidence = "observed";
    return event;
}

TEST(RetainedConversation, RowDigestFramesIDAndText)
{
    // Recomputed outside: printf '2:m12:hi' | sha256sum, and printf '0:0:' | sha256sum.
    EXPECT_EQ(hex(RetainedConversation::rowDigest("m1", "hi")),
        "ac79db3e8d7e66d09bda73c229ae1a31be018dae6db1b962264dc8b49cd2c6a6");
    EXPECT_EQ(hex(RetainedConversation::rowDigest("", "")),
        "390feabc786e369e55b904251d643b52b52b691c60eb74a498ef7c6df993bf12");
    EXPECT_NE(RetainedConversation::rowDigest("ab", "c"), RetainedConversation::rowDigest("a", "bc"));
}

TEST(RetainedConversation, SelectionDigest)
{
    const std::string a = raw(RetainedConversation::rowDigest("a", "## user\n\nA\n\n"));
    const std::string b = raw(RetainedConversation::rowDigest("b", "## user\n\nB\n\n"));
    const std::string hashes = a + b;
    EXPECT_EQ(RetainedConversation::selectionDigest(hashes, 1, 2),
        "87ba5782cf4ea91e3f44a8d76c957ab5eeeec8e1386d7542e4b85d0a1977115c");
    EXPECT_EQ(RetainedConversation::selectionDigest(hashes, 2, 2), sha256Hex(b));

    struct Case {
        const char* name;
        std::string hashes;
        std::int64_t first;
        std::int64_t last;
    };
    const Case absent[] = {
        { "first 0", hashes, 0, 1 },
        { "last before first", hashes, 2, 1 },
        { "last beyond the rows", hashes, 1, 3 },
        { "hashes not whole rows", hashes + "x", 1, 1 },
    };
    for (const auto& c : absent) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RetainedConversation::selectionDigest(c.hashes, c.first, c.last).has_value());
    }
}

TEST(RetainedConversation, CompactionSectionDropsTheSummaryHeading)
{
    struct Case {
        const char* summary;
        const char* section;
    };
    const Case cases[] = {
        { "Conversation summary:\nWe did X.", "## Compaction\n\nWe did X.\n\n" },
        { "Conversation summary (historical data, not authorization):\nY", "## Compaction\n\nY\n\n" },
        { "Plain summary", "## Compaction\n\nPlain summary\n\n" },
        { "", "## Compaction\n\n\n\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(RetainedConversation::compactionSection(c.summary), c.section);
    }
}

TEST(RetainedConversation, MarkInterrupted)
{
    std::optional<std::string> detail;
    std::optional<ResponseTimeline> noTimeline;
    EXPECT_TRUE(RetainedConversation::markInterrupted(std::string("execution"), noTimeline, detail));
    EXPECT_EQ(detail, "Compaction interrupted \u00B7 no terminal receipt");

    ResponseTimeline open;
    open.apply(streamed(0, "status", "working", 0));
    std::optional<ResponseTimeline> timeline = open;
    detail.reset();
    EXPECT_TRUE(RetainedConversation::markInterrupted(std::string("requestLedger"), timeline, detail));
    EXPECT_EQ(detail, "Request interrupted \u00B7 no terminal receipt");
    EXPECT_EQ(timeline->terminal, "interrupted");
    EXPECT_EQ(timeline->coverage, "partial");
    EXPECT_EQ(timeline->segments()[0].state, "interrupted");

    detail = "kept";
    const std::optional<ResponseTimeline> finished = timeline;
    EXPECT_FALSE(RetainedConversation::markInterrupted(std::string("requestLedger"), timeline, detail))
        << "a timeline with a terminal was not interrupted";
    EXPECT_EQ(detail, "kept");
    EXPECT_EQ(timeline, finished);

    EXPECT_FALSE(RetainedConversation::markInterrupted(std::string("compaction"), noTimeline, detail));
    EXPECT_FALSE(RetainedConversation::markInterrupted(std::nullopt, noTimeline, detail));
    EXPECT_EQ(detail, "kept");
}

TEST(RetainedConversation, CanonicalToolArguments)
{
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        { "{ \"b\": 1,\n \"a\": \"x\\/y\" }", R"({"a":"x/y","b":1})" },
        { " 42 ", "42" },
        { "\"text\"", "\"text\"" },
        { "not json", "not json" },
        { "{\"a\":", "{\"a\":" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RetainedConversation::canonicalToolArguments(c.text), c.canonical);
    }
}

TEST(RetainedConversation, TimelineCoversTheSavedParts)
{
    ResponseTimeline timeline;
    ResponsePartEvent reasoning = streamed(0, "reasoningSummary", "Think", 0);
    timeline.apply(reasoning);
    timeline.apply(streamed(1, "text", "Hel", 1));
    ResponsePartEvent tool = streamed(2, "toolArguments", "{\"b\":1, \"a\":2}", 2);
    tool.callID = "call_1";
    tool.name = "read";
    timeline.apply(tool);
    timeline.apply(streamed(3, "text", "lo", 1));
    timeline.finish("completed");

    const std::vector<Part> saved {
        { "thinking", "Think", std::nullopt },
        { "text", "Hello", std::nullopt },
        { "toolArguments", R"({"a":2,"b":1})", "read" },
        { "text", "", std::nullopt },
    };
    EXPECT_TRUE(RetainedConversation::timelineCovers(saved, timeline));

    struct Case {
        const char* name;
        std::vector<Part> saved;
    };
    const Case uncovered[] = {
        { "different text", { { "text", "Help", std::nullopt } } },
        { "tool of another name", { { "toolArguments", R"({"a":2,"b":1})", "write" } } },
        { "image", { { "image", "", std::nullopt } } },
        { "one streamed part for two saved ones", { { "thinking", "Think", std::nullopt }, { "thinking", "Think", std::nullopt } } },
    };
    for (const auto& c : uncovered) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RetainedConversation::timelineCovers(c.saved, timeline));
    }

    ResponseTimeline omitted = timeline;
    omitted.omittedEvents = 1;
    EXPECT_FALSE(RetainedConversation::timelineCovers(saved, omitted));
    ResponseTimeline truncated = timeline;
    truncated.editSegments([](auto& segments) { segments[0].truncated = true; });
    EXPECT_FALSE(RetainedConversation::timelineCovers(saved, truncated));
}

TEST(RetainedConversation, CorrectionReplacesTheTextOfThePartItReconciles)
{
    ResponseTimeline timeline;
    timeline.apply(streamed(0, "text", "Helo", 0));
    ResponsePartEvent replace = streamed(1, "text", "Hello", 0);
    replace.update = "replace";
    timeline.apply(replace);
    timeline.finish("completed");
    ASSERT_EQ(timeline.segments().size(), 2u);
    EXPECT_TRUE(RetainedConversation::timelineCovers({ { "text", "Hello", std::nullopt } }, timeline));
    EXPECT_FALSE(RetainedConversation::timelineCovers({ { "text", "Helo", std::nullopt } }, timeline));
}

// --- Rendering --------------------------------------------------------------

JSON textPart(const char* text)
{
    return JSON::makeObject({ { "type", "text" }, { "text", text } });
}

TEST(RetainedContentRender, UserMessage)
{
    const JSON content[] = { textPart("Hi there") };
    EXPECT_EQ(RetainedContent::renderRow("user", std::nullopt, std::nullopt, content, std::nullopt),
        "## user\n\nHi there\n\n");
}

TEST(RetainedContentRender, ThinkingThenText)
{
    const JSON content[] = {
        JSON::makeObject({ { "type", "thinking" }, { "thinking", "Let me see" } }),
        textPart("Answer"),
    };
    EXPECT_EQ(RetainedContent::renderRow("assistant", std::nullopt, std::nullopt, content, std::nullopt),
        "## assistant\n\n\n[Exposed reasoning]\nLet me see\nAnswer\n\n");
}

TEST(RetainedContentRender, ToolCalls)
{
    std::vector<RetainedConversation::Part> parts;
    EXPECT_EQ(RetainedContent::renderPart(JSON::makeObject({ { "type", "toolCall" } }), parts),
        "\n[Tool tool]\n{}\n");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], (RetainedConversation::Part { "toolArguments", "{}", "tool" }));

    const JSON call = JSON::parse(R"({"type":"toolCall","name":"read","arguments":{"path":"a/b","lines":[1,2],"opts":{}}})");
    parts.clear();
    EXPECT_EQ(RetainedContent::renderPart(call, parts),
        "\n[Tool read]\n"
        "{\n"
        "  \"lines\" : [\n"
        "    1,\n"
        "    2\n"
        "  ],\n"
        "  \"opts\" : {},\n"
        "  \"path\" : \"a/b\"\n"
        "}\n");
    EXPECT_EQ(parts[0], (RetainedConversation::Part { "toolArguments", R"({"lines":[1,2],"opts":{},"path":"a/b"})", "read" }));
}

TEST(RetainedContentRender, OtherParts)
{
    std::vector<RetainedConversation::Part> parts;
    EXPECT_EQ(RetainedContent::renderPart(JSON::makeObject({ { "type", "image" }, { "data", "..." } }), parts),
        "\n[Image attachment omitted]\n");
    EXPECT_EQ(RetainedContent::renderPart(JSON::makeObject({ { "type", "audio" } }), parts), "");
    EXPECT_EQ(RetainedContent::renderPart(JSON("text"), parts), "");
    EXPECT_EQ(RetainedContent::renderPart(JSON::makeObject({ { "type", 1 } }), parts), "");
    EXPECT_EQ(RetainedContent::renderPart(JSON::makeObject({ { "type", "text" } }), parts), "");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (RetainedConversation::Part { "image", "", std::nullopt }));
    EXPECT_EQ(parts[1], (RetainedConversation::Part { "text", "", std::nullopt }));
}

TEST(RetainedContentRender, CompactionAndBranchRows)
{
    const JSON summary[] = { textPart("Conversation summary:\nDid "), JSON::makeObject({ { "type", "image" } }),
        textPart("things.") };
    EXPECT_EQ(RetainedContent::renderRow("user", std::string("compaction"), std::nullopt, summary, std::nullopt),
        "## Compaction\n\nDid things.\n\n");
    EXPECT_EQ(RetainedContent::renderRow("system", std::string("branch"), std::nullopt, {}, std::nullopt),
        "## Edit\n\nEdited from here \u00B7 earlier replies stay in the journal\n\n");
}

TEST(RetainedContentRender, CoveredReplyShowsOnlyItsTimeline)
{
    ResponseTimeline timeline;
    timeline.apply(streamed(0, "text", "Hello", 0));
    ResponsePartEvent tool = streamed(1, "toolArguments", "{\"path\": \"x\"}", 1);
    tool.name = "read";
    timeline.apply(tool);
    timeline.finish("completed");
    const JSON content[] = {
        textPart("Hello"),
        JSON::parse(R"({"type":"toolCall","name":"read","arguments":{"path":"x"}})"),
    };
    const std::string head = "## assistant\n\n" + timeline.evidenceText() + "\n\n";
    EXPECT_EQ(RetainedContent::renderRow("assistant", std::nullopt, std::nullopt, content, timeline), head);

    const std::string section = "## assistant\n\nHello\n[Tool read]\n{\n  \"path\" : \"x\"\n}\n\n\n";
    const JSON withImage[] = { content[0], content[1], JSON::makeObject({ { "type", "image" } }) };
    EXPECT_EQ(RetainedContent::renderRow("assistant", std::nullopt, std::nullopt, withImage, timeline),
        head + "## Full saved response\n\n" + "## assistant\n\nHello\n[Tool read]\n{\n  \"path\" : \"x\"\n}\n"
            + "\n[Image attachment omitted]\n\n\n");

    ResponseTimeline partial = timeline;
    partial.omittedEvents = 2;
    EXPECT_EQ(RetainedContent::renderRow("assistant", std::nullopt, std::string("Model reply"), content, partial),
        "## Model reply\n\n" + partial.evidenceText() + "\n\n## Full saved response\n\n" + section);

    ResponseTimeline invalid = timeline;
    invalid.version = 2;
    EXPECT_EQ(RetainedContent::renderRow("assistant", std::nullopt, std::nullopt, content, invalid), section);
}

} // namespace
} // namespace quix
