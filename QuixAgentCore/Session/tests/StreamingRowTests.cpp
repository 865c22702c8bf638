// The streaming row: its size is the length of its canonical encoding
// whatever the texts hold, a patch applied to an earlier row gives the
// current row, and nothing already encoded is encoded again.

#include "Session/StreamingRow.h"

#include "Session/AgentSession.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

ResponsePartEvent part(std::int64_t ordinal, std::int64_t outputIndex, std::string kind, std::string update,
    std::string text)
{
    ResponsePartEvent event;
    event.attemptID = "attempt-1";
    event.ordinal = ordinal;
    event.itemID = "output-" + std::to_string(outputIndex);
    event.outputIndex = outputIndex;
    event.kind = std::move(kind);
    event.update = std::move(update);
    event.text = std::move(text);
    event.evidence = "observed";
    return event;
}

std::int64_t encodedLength(const JSON& value)
{
    return static_cast<std::int64_t>(JSON::encodedData(value).size());
}

void addCall(SessionStreamingReply& reply, const std::string& callID, const std::string& name, std::string input)
{
    reply.partialToolOrder.push_back(callID);
    reply.partialTools[callID] = JSON::makeObject({ { "id", JSON(callID) }, { "name", JSON(name) } });
    reply.partialToolSeen.insert(callID);
    reply.partialToolInputs[callID] = std::move(input);
}

const StreamingRowContext context { "turn-1", std::string("root-1"), std::nullopt };

// The row the application holds after applying `patch` to `row`.
JSON applied(JSON row, const StreamingRowPatch& patch)
{
    for (const JSON& append : patch.textAppends) {
        for (const char* key : { "text", "thinking" }) {
            const std::string now = *JSON::stringValue(JSON::member(row, key)) + *JSON::stringValue(JSON::member(append, key));
            JSON::setMember(row, key, JSON(now));
        }
    }
    for (const JSON& append : patch.toolInputAppends) {
        JSON::Array tools = JSON::arrayElements(JSON::member(row, "tools"));
        for (JSON& card : tools) {
            if (JSON::member(card, "id") != JSON::member(append, "callID"))
                continue;
            JSON::setMember(card, "input",
                JSON(*JSON::stringValue(JSON::member(card, "input")) + *JSON::stringValue(JSON::member(append, "text"))));
            JSON::setMember(card, "inputBytes", JSON::member(append, "inputBytes"));
        }
        JSON::setMember(row, "tools", JSON(std::move(tools)));
    }
    for (const JSON& patchPart : patch.partPatches) {
        JSON timeline = JSON::member(row, "responseTimeline");
        if (!JSON::isObject(timeline))
            timeline = JSON::makeObject({ { "segments", JSON(JSON::Array {}) } });
        for (const char* key : { "version", "coverage", "omittedEvents" })
            JSON::setMember(timeline, key, JSON::member(patchPart, key));
        if (!JSON::isNull(JSON::member(patchPart, "terminal")))
            JSON::setMember(timeline, "terminal", JSON::member(patchPart, "terminal"));
        else
            timeline = JSON::membersExcluding(timeline, { "terminal" });
        std::map<std::string, JSON> byID;
        std::vector<std::string> order;
        for (const JSON& segment : JSON::arrayElements(JSON::member(timeline, "segments"))) {
            byID[*JSON::stringValue(JSON::member(segment, "id"))] = segment;
            order.push_back(*JSON::stringValue(JSON::member(segment, "id")));
        }
        for (const JSON& segment : JSON::arrayElements(JSON::member(patchPart, "segments"))) {
            const std::string id = *JSON::stringValue(JSON::member(segment, "id"));
            if (!byID.contains(id))
                order.push_back(id);
            byID[id] = segment;
        }
        for (const JSON& append : JSON::arrayElements(JSON::member(patchPart, "appends"))) {
            JSON& segment = byID.at(*JSON::stringValue(JSON::member(append, "id")));
            EXPECT_EQ(JSON::member(segment, "revision"), JSON::member(append, "baseRevision"));
            JSON::setMember(segment, "text",
                JSON(*JSON::stringValue(JSON::member(segment, "text")) + *JSON::stringValue(JSON::member(append, "text"))));
            JSON::setMember(segment, "revision", JSON::member(append, "revision"));
            JSON::setMember(segment, "state", JSON::member(append, "state"));
        }
        if (JSON::isObject(patchPart) && !JSON::isNull(JSON::member(patchPart, "order"))) {
            order.clear();
            for (const JSON& id : JSON::arrayElements(JSON::member(patchPart, "order")))
                order.push_back(*JSON::stringValue(id));
        }
        JSON::Array segments;
        for (const std::string& id : order)
            segments.push_back(byID.at(id));
        JSON::setMember(timeline, "segments", JSON(std::move(segments)));
        JSON::setMember(row, "responseTimeline", std::move(timeline));
    }
    return row;
}

TEST(StreamingRow, TheSizeIsTheLengthOfTheCanonicalEncoding)
{
    const std::string texts[] = {
        "",
        "\"",
        "plain",
        "paths/with/slashes and </tags>",
        "quotes \" and back\\slashes",
        "tab\tnew\nline\rcarriage\x01\x1F",
        std::string("nul\0byte", 8),
        "caf\xC3\xA9, \xE6\x97\xA5\xE6\x9C\xAC, \xF0\x9F\x98\x80",
        "separators \xE2\x80\xA8 and \xE2\x80\xA9",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(JSON::encodedText(JSON(text)));
        SessionStreamingReply reply;
        reply.partialGeneration = 3;
        reply.partialStartedAt = 1234.5;
        reply.partialText = text;
        reply.partialThinking = text + text;
        addCall(reply, "call-1", "read", "{\"path\":\"" + text + "\"}");
        addCall(reply, "call-2", text, text);
        reply.partialTimeline.apply(part(1, 0, "text", "begin", text));
        reply.partialTimeline.apply(part(2, 1, "reasoningText", "begin", "why " + text));

        SessionStreamingRow caches;
        const StreamingRow row = caches.row("row-1", reply, context);
        EXPECT_EQ(row.bytes, encodedLength(row.row));
        EXPECT_EQ(JSON::member(row.row, "text"), JSON(text));
        EXPECT_EQ(JSON::arrayElements(JSON::member(row.row, "tools")).size(), 2u);
        EXPECT_EQ(JSON::arrayElements(JSON::member(JSON::member(row.row, "responseTimeline"), "segments")).size(), 2u);

        // Grown by appends, measured only for what was appended.
        reply.partialText += text + "\"";
        reply.partialThinking += "\\";
        reply.partialToolInputs["call-2"] += text;
        reply.partialTimeline.apply(part(1, 0, "text", "append", text + "/"));
        const StreamingRow grown = caches.row("row-1", reply, context);
        EXPECT_EQ(grown.bytes, encodedLength(grown.row));
    }
}

TEST(StreamingRow, AReplyWithoutCallsOrSegmentsHasNoTimeline)
{
    SessionStreamingReply reply;
    reply.partialText = "hello";
    SessionStreamingRow caches;
    const StreamingRow row = caches.row("row-1", reply, StreamingRowContext { "turn-1", std::nullopt, std::nullopt });
    EXPECT_EQ(row.row, JSON::makeObject({
        { "id", JSON("row-1") },
        { "role", JSON("assistant") },
        { "turn", JSON("turn-1") },
        { "taskRootID", JSON(nullptr) },
        { "taskExecutionID", JSON(nullptr) },
        { "at", JSON(nullptr) },
        { "state", JSON("streaming") },
        { "toolCallCount", JSON(0) },
        { "truncated", JSON(false) },
        { "text", JSON("hello") },
        { "thinking", JSON("") },
        { "tools", JSON(JSON::Array {}) },
    }));
    EXPECT_EQ(row.bytes, encodedLength(row.row));
    EXPECT_FALSE(row.state.timeline);
    EXPECT_TRUE(row.state.inputs.empty());
}

TEST(StreamingRow, InputBytesCountsUTF8Bytes)
{
    SessionStreamingReply reply;
    addCall(reply, "call-1", "write", "\xC3\xA9");
    SessionStreamingRow caches;
    const StreamingRow row = caches.row("row-1", reply, context);
    const JSON& card = JSON::arrayElements(JSON::member(row.row, "tools")).at(0);
    EXPECT_EQ(JSON::member(card, "inputBytes"), JSON(2));
    EXPECT_EQ(JSON::member(card, "input"), JSON("\xC3\xA9"));
    EXPECT_EQ(row.bytes, encodedLength(row.row));
    EXPECT_EQ(row.state.inputs, (std::map<std::string, std::string> { { "call-1", "\xC3\xA9" } }));
}

TEST(StreamingRow, ASegmentIsEncodedOncePerRevision)
{
    SessionStreamingReply reply;
    reply.partialTimeline.apply(part(1, 0, "text", "begin", "first"));
    reply.partialTimeline.apply(part(2, 1, "text", "begin", "second"));
    SessionStreamingRow caches;
    (void)caches.row("row-1", reply, context);
    EXPECT_EQ(caches.segmentEncodings(), 2u);
    EXPECT_EQ(caches.partEncodings(), 2u);

    // Nothing changed: both come from the cache.
    const StreamingRow again = caches.row("row-1", reply, context);
    EXPECT_EQ(caches.segmentEncodings(), 2u);
    EXPECT_EQ(again.bytes, encodedLength(again.row));

    // The last segment grew: only it is built again, and its part is reused.
    reply.partialTimeline.apply(part(2, 1, "text", "append", " \"more\""));
    const StreamingRow grown = caches.row("row-1", reply, context);
    EXPECT_EQ(caches.segmentEncodings(), 3u);
    EXPECT_EQ(caches.partEncodings(), 2u);
    EXPECT_EQ(grown.bytes, encodedLength(grown.row));
    const ResponseTimeline::Segment& last = reply.partialTimeline.segments().back();
    EXPECT_EQ(caches.streamedSegments().at(last.id).revision, last.revision);
}

TEST(StreamingRow, ASegmentWhoseTextShrankIsMeasuredInFull)
{
    SessionStreamingReply reply;
    reply.partialTimeline.apply(part(1, 0, "text", "begin", "a long \"quoted\" text\n"));
    SessionStreamingRow caches;
    (void)caches.row("row-1", reply, context);

    reply.partialTimeline.editSegments([](std::vector<ResponseTimeline::Segment>& segments) {
        segments.front().text = "\\";
        segments.front().revision += 1;
    });
    const StreamingRow row = caches.row("row-1", reply, context);
    EXPECT_EQ(row.bytes, encodedLength(row.row));
    EXPECT_EQ(caches.partEncodings(), 1u);
}

TEST(StreamingRow, APatchAppliedToTheEarlierRowGivesTheCurrentRow)
{
    SessionStreamingReply reply;
    reply.partialGeneration = 1;
    reply.partialText = "Hel";
    reply.partialThinking = "thinking";
    addCall(reply, "call-1", "read", "{\"pa");
    reply.partialTimeline.apply(part(1, 0, "text", "begin", "Hel"));
    SessionStreamingRow caches;
    const StreamingRow before = caches.row("row-1", reply, context);

    reply.partialText += "lo \"w\xC3\xB6rld\"";
    reply.partialThinking += " more";
    reply.partialToolInputs["call-1"] += "th\":\"a/b\"}";
    reply.partialTimeline.apply(part(1, 0, "text", "append", "lo"));
    reply.partialTimeline.apply(part(2, 1, "reasoningText", "begin", "why"));
    const StreamingRow after = caches.row("row-1", reply, context);

    const std::optional<StreamingRowPatch> patch = caches.patch(before.state, after.state, true);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->textAppends.size(), 1u);
    EXPECT_EQ(patch->toolInputAppends.size(), 1u);
    ASSERT_EQ(patch->partPatches.size(), 1u);
    const JSON& partPatch = patch->partPatches.front();
    // The new segment comes whole and forces the order; the grown one is an
    // append on its previous revision.
    ASSERT_EQ(JSON::arrayElements(JSON::member(partPatch, "segments")).size(), 1u);
    EXPECT_EQ(JSON::member(JSON::arrayElements(JSON::member(partPatch, "segments")).front(), "text"), JSON("why"));
    ASSERT_EQ(JSON::arrayElements(JSON::member(partPatch, "appends")).size(), 1u);
    const JSON& append = JSON::arrayElements(JSON::member(partPatch, "appends")).front();
    EXPECT_EQ(JSON::member(append, "text"), JSON("lo"));
    EXPECT_EQ(JSON::member(append, "baseRevision"), JSON(before.state.timeline->segments().front().revision));
    EXPECT_EQ(JSON::member(partPatch, "order"),
        JSON::makeArray({ JSON(reply.partialTimeline.segments()[0].id), JSON(reply.partialTimeline.segments()[1].id) }));
    EXPECT_EQ(JSON::member(partPatch, "version"), JSON(1));
    EXPECT_TRUE(JSON::isNull(JSON::member(partPatch, "terminal")));
    EXPECT_EQ(applied(before.row, *patch), after.row);

    // A patch from a row without a timeline brings the whole timeline.
    SessionStreamingReply plain;
    plain.partialGeneration = 1;
    plain.partialText = "Hel";
    plain.partialThinking = "thinking";
    addCall(plain, "call-1", "read", "{\"pa");
    SessionStreamingRow plainCaches;
    const StreamingRow first = plainCaches.row("row-1", plain, context);
    plain.partialTimeline.apply(part(1, 0, "text", "begin", "Hel"));
    const StreamingRow second = plainCaches.row("row-1", plain, context);
    const std::optional<StreamingRowPatch> timelinePatch = plainCaches.patch(first.state, second.state, false);
    ASSERT_TRUE(timelinePatch);
    EXPECT_TRUE(timelinePatch->textAppends.empty());
    ASSERT_EQ(timelinePatch->partPatches.size(), 1u);
    EXPECT_EQ(applied(first.row, *timelinePatch), second.row);
}

TEST(StreamingRow, WhenNoPatchIsPossible)
{
    struct Case {
        const char* name;
        std::function<void(SessionStreamingReply&)> change;
        bool allowToolInputs;
        bool patchable;
    };
    const Case cases[] = {
        { "another generation", [](SessionStreamingReply& r) { r.partialGeneration += 1; }, true, false },
        { "a card was added", [](SessionStreamingReply& r) { addCall(r, "call-2", "ls", ""); }, true, false },
        { "a card was renamed",
            [](SessionStreamingReply& r) { JSON::setMember(r.partialTools["call-1"], "name", JSON("grep")); }, true, false },
        { "the text shrank", [](SessionStreamingReply& r) { r.partialText = "ab"; }, true, false },
        { "the reasoning shrank", [](SessionStreamingReply& r) { r.partialThinking = "t"; }, true, false },
        { "an argument text shrank", [](SessionStreamingReply& r) { r.partialToolInputs["call-1"] = "{"; }, true, false },
        { "an argument text grew, inputs not allowed", [](SessionStreamingReply& r) { r.partialToolInputs["call-1"] += "x"; }, false,
            false },
        { "an argument text grew", [](SessionStreamingReply& r) { r.partialToolInputs["call-1"] += "x"; }, true, true },
        { "only the text grew, inputs not allowed", [](SessionStreamingReply& r) { r.partialText += "d"; }, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStreamingReply reply;
        reply.partialText = "abc";
        reply.partialThinking = "think";
        addCall(reply, "call-1", "read", "{\"a\"");
        SessionStreamingRow caches;
        const StreamingRow before = caches.row("row-1", reply, context);
        c.change(reply);
        const StreamingRow after = caches.row("row-1", reply, context);
        const std::optional<StreamingRowPatch> patch = caches.patch(before.state, after.state, c.allowToolInputs);
        EXPECT_EQ(patch.has_value(), c.patchable);
        if (patch) {
            EXPECT_EQ(applied(before.row, *patch), after.row);
        }
    }

    // Another row id is never a patch either.
    SessionStreamingReply reply;
    SessionStreamingRow caches;
    const StreamingRow one = caches.row("row-1", reply, context);
    const StreamingRow other = caches.row("row-2", reply, context);
    EXPECT_FALSE(caches.patch(one.state, other.state, true));
}

TEST(StreamingRow, EqualStatesGiveThreeEmptyLists)
{
    SessionStreamingReply reply;
    reply.partialText = "same";
    addCall(reply, "call-1", "read", "{}");
    reply.partialTimeline.apply(part(1, 0, "text", "begin", "same"));
    SessionStreamingRow caches;
    const StreamingRow first = caches.row("row-1", reply, context);
    const StreamingRow second = caches.row("row-1", reply, context);
    const std::optional<StreamingRowPatch> patch = caches.patch(first.state, second.state, false);
    ASSERT_TRUE(patch);
    EXPECT_TRUE(patch->textAppends.empty());
    EXPECT_TRUE(patch->partPatches.empty());
    EXPECT_TRUE(patch->toolInputAppends.empty());
}

TEST(StreamingRow, TheSessionsRowCarriesItsTurnAndTask)
{
    test::SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) {
        s.beginModelRequest();
        s.appendPartialText("partial \"answer\"");
        const StreamingRow row = s.streamingRow("row-9");
        EXPECT_EQ(row.bytes, encodedLength(row.row));
        EXPECT_EQ(JSON::member(row.row, "text"), JSON("partial \"answer\""));
        EXPECT_EQ(JSON::member(row.row, "turn"), JSON(s.currentTurnID()));
        s.appendPartialText(" grows");
        const StreamingRow grown = s.streamingRow("row-9");
        const std::optional<StreamingRowPatch> patch = s.streamingRowPatch(row.state, grown.state, false);
        ASSERT_TRUE(patch);
        ASSERT_EQ(patch->textAppends.size(), 1u);
        EXPECT_EQ(JSON::member(patch->textAppends.front(), "text"), JSON(" grows"));
    });
}

} // namespace
} // namespace quix
