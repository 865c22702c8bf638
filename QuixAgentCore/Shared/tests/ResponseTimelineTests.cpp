#include "Shared/ResponseTimeline.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

ResponsePartEvent event(std::int64_t ordinal, std::string update, std::string text, std::int64_t outputIndex = 0,
    std::string kind = "text", std::string evidence = "observed")
{
    ResponsePartEvent e;
    e.attemptID = "att";
    e.ordinal = ordinal;
    e.itemID = "output-" + std::to_string(outputIndex);
    e.outputIndex = outputIndex;
    e.partIndex = 0;
    e.kind = std::move(kind);
    e.update = std::move(update);
    e.text = std::move(text);
    e.evidence = std::move(evidence);
    return e;
}

std::vector<std::string> states(const ResponseTimeline& timeline)
{
    std::vector<std::string> result;
    for (const auto& segment : timeline.segments())
        result.push_back(segment.state);
    return result;
}

std::vector<std::string> texts(const ResponseTimeline& timeline)
{
    std::vector<std::string> result;
    for (const auto& segment : timeline.segments())
        result.push_back(segment.text);
    return result;
}

TEST(ResponsePartEvent, PartKeyUsesOutputIndexOrItemIDAndPartIndexOrMinusOne)
{
    ResponsePartEvent e = event(0, "append", "x", 3, "reasoningText");
    e.partIndex = 2;
    EXPECT_EQ(e.partKey(), "att:3:reasoningText:2");
    e.outputIndex.reset();
    e.partIndex.reset();
    e.itemID = "unknown";
    EXPECT_EQ(e.partKey(), "att:unknown:reasoningText:-1");
}

TEST(ResponseTimeline, NewTimelineDefaults)
{
    const ResponseTimeline timeline;
    EXPECT_EQ(timeline.version, 1);
    EXPECT_TRUE(timeline.segments().empty());
    EXPECT_EQ(timeline.coverage, "observed");
    EXPECT_EQ(timeline.omittedEvents, 0);
    EXPECT_FALSE(timeline.terminal.has_value());
    EXPECT_FALSE(timeline.hasReconciliationIndex());
}

TEST(ResponseTimeline, AppendsGrowOneSegmentAndEndCompletesIt)
{
    ResponseTimeline timeline;
    EXPECT_TRUE(timeline.apply(event(0, "begin", "")));
    EXPECT_TRUE(timeline.apply(event(1, "append", "Hel")));
    EXPECT_TRUE(timeline.apply(event(2, "append", "lo")));
    ASSERT_EQ(timeline.segments().size(), 1u);
    const auto& segment = timeline.segments()[0];
    EXPECT_EQ(segment.id, "att:0");
    EXPECT_EQ(segment.text, "Hello");
    EXPECT_EQ(segment.part.text, "");
    EXPECT_EQ(segment.part.update, "begin");
    EXPECT_EQ(segment.state, "streaming");
    EXPECT_EQ(segment.revision, 2);

    EXPECT_TRUE(timeline.apply(event(3, "end", "")));
    EXPECT_EQ(timeline.segments()[0].state, "completed");
    EXPECT_EQ(timeline.segments()[0].revision, 3);
    EXPECT_FALSE(timeline.apply(event(4, "end", ""))) << "no streaming segment left";
}

TEST(ResponseTimeline, EmptyDeltasAndRepeatedBeginsChangeNothing)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "a"));
    const ResponseTimeline before = timeline;
    EXPECT_FALSE(timeline.apply(event(1, "append", "")));
    EXPECT_FALSE(timeline.apply(event(2, "begin", "")));
    EXPECT_FALSE(timeline.apply(event(3, "end", "", 7))) << "end of a part that never streamed";
    EXPECT_EQ(timeline, before);
}

TEST(ResponseTimeline, InterleavedPartsAlternateSegments)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "a1", 0));
    timeline.apply(event(1, "append", "b1", 1));
    timeline.apply(event(2, "append", "a2", 0));
    timeline.apply(event(3, "append", "b2", 1));
    EXPECT_EQ(texts(timeline), (std::vector<std::string> { "a1", "b1", "a2", "b2" }));
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "continued", "continued", "streaming" }));

    EXPECT_TRUE(timeline.apply(event(4, "end", "", 1)));
    EXPECT_FALSE(timeline.apply(event(5, "end", "", 0))) << "A's segments are all continued";
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "continued", "continued", "completed" }));
}

TEST(ResponseTimeline, EndCompletesEveryStreamingSegmentOfThePart)
{
    // A begin with text for a streaming part opens a second segment and leaves
    // the first "continued"; an end then completes only the one still streaming.
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "x", 0));
    timeline.apply(event(1, "begin", "y", 0));
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "streaming" }));
    EXPECT_TRUE(timeline.apply(event(2, "end", "", 0)));
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "completed" }));
}

TEST(ResponseTimeline, ReplaceEqualToStreamedTextChangesNothing)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "Hi"));
    timeline.apply(event(1, "append", " there", 1));
    timeline.apply(event(2, "append", "!"));
    EXPECT_FALSE(timeline.apply(event(3, "replace", "Hi!")));
    EXPECT_EQ(timeline.segments().size(), 3u);
}

TEST(ResponseTimeline, DifferingReplaceAddsOneCorrectionSegment)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "Helo"));
    EXPECT_TRUE(timeline.apply(event(1, "replace", "Hello")));
    ASSERT_EQ(timeline.segments().size(), 2u);
    EXPECT_EQ(timeline.segments()[0].text, "Helo");
    EXPECT_EQ(timeline.segments()[0].state, "continued");
    const auto& correction = timeline.segments()[1];
    EXPECT_EQ(correction.id, "att:1");
    EXPECT_EQ(correction.part.kind, "correction");
    EXPECT_EQ(correction.part.update, "begin");
    EXPECT_EQ(correction.part.evidence, "terminal-correction");
    EXPECT_EQ(correction.part.reconcilesPartKey, "att:0:text:0");
    EXPECT_EQ(correction.text, "Hello");
    EXPECT_EQ(correction.state, "streaming");
    EXPECT_EQ(timeline.coverage, "terminal-correction");

    EXPECT_FALSE(timeline.apply(event(2, "replace", "Hello"))) << "the same correction again";
    EXPECT_EQ(timeline.segments().size(), 2u);
}

TEST(ResponseTimeline, RepeatedCorrectionIsRecognizedAfterTheIndexIsRebuilt)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "Helo"));
    timeline.apply(event(1, "replace", "Hello"));
    ResponseTimeline decoded = ResponseTimeline::decode(timeline.jsonValue());
    EXPECT_FALSE(decoded.hasReconciliationIndex());
    EXPECT_FALSE(decoded.apply(event(2, "replace", "Hello")));
    EXPECT_TRUE(decoded.hasReconciliationIndex());
}

TEST(ResponseTimeline, ReplaceForAPartThatNeverStreamedOpensACompletedSegment)
{
    ResponseTimeline timeline;
    EXPECT_TRUE(timeline.apply(event(0, "replace", "whole", 2)));
    ASSERT_EQ(timeline.segments().size(), 1u);
    EXPECT_EQ(timeline.segments()[0].state, "completed");
    EXPECT_EQ(timeline.segments()[0].revision, 0);
    EXPECT_EQ(timeline.coverage, "observed");
}

TEST(ResponseTimeline, ReplaceFillsTheFirstSegmentOfAPartThatStreamedNoText)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "begin", "", 0));
    timeline.apply(event(1, "append", "other", 1));
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "streaming" }));
    EXPECT_TRUE(timeline.apply(event(2, "replace", "final", 0)));
    ASSERT_EQ(timeline.segments().size(), 2u);
    const auto& filled = timeline.segments()[0];
    EXPECT_EQ(filled.text, "final");
    EXPECT_EQ(filled.state, "completed");
    EXPECT_EQ(filled.revision, 2);
    EXPECT_EQ(timeline.segments()[1].state, "streaming") << "the other part is untouched";
    EXPECT_FALSE(timeline.apply(event(3, "replace", "final", 0)));
}

TEST(ResponseTimeline, CoverageTakesTheFirstOtherEvidenceOnly)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "status", 0, "status", "local"));
    EXPECT_EQ(timeline.coverage, "local");
    timeline.apply(event(1, "append", "more", 1, "status", "canonical"));
    EXPECT_EQ(timeline.coverage, "local");
}

TEST(ResponseTimeline, UnknownUpdateWordsOpenStreamingSegmentsLikeBegin)
{
    ResponseTimeline timeline;
    EXPECT_TRUE(timeline.apply(event(0, "mystery", "")));
    EXPECT_TRUE(timeline.apply(event(1, "mystery", "")));
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "streaming" }));
}

TEST(ResponseTimeline, FinishGivesStreamingSegmentsTheTerminalWord)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "a", 0));
    timeline.apply(event(1, "append", "b", 1));
    timeline.apply(event(2, "end", "", 1));
    timeline.apply(event(3, "append", "c", 2));
    EXPECT_TRUE(timeline.hasReconciliationIndex());
    timeline.finish("incomplete");
    EXPECT_EQ(states(timeline), (std::vector<std::string> { "continued", "completed", "incomplete" }));
    EXPECT_EQ(timeline.segments()[2].revision, 1);
    EXPECT_EQ(timeline.terminal, "incomplete");
    EXPECT_FALSE(timeline.hasReconciliationIndex());

    EXPECT_TRUE(timeline.apply(event(4, "append", "d", 3))) << "folding after finish still works";
    EXPECT_EQ(timeline.segments().size(), 4u);
}

TEST(ResponseTimeline, EditingSegmentsDropsTheIndexAndTheNextFoldSeesTheEdit)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "row", 0, "status", "local"));
    timeline.editSegments([](auto& segments) {
        for (auto& segment : segments) {
            if (segment.state == "streaming")
                segment.state = "recorded";
        }
    });
    EXPECT_FALSE(timeline.hasReconciliationIndex());
    EXPECT_FALSE(timeline.apply(event(1, "end", "", 0, "status", "local"))) << "nothing streams any more";
    EXPECT_TRUE(timeline.apply(event(2, "append", "more", 0, "status", "local")));
    EXPECT_EQ(texts(timeline), (std::vector<std::string> { "row", "more" }));
}

TEST(ResponseTimeline, CanonicallyEquivalentPartKeysNameOnePart)
{
    ResponseTimeline timeline;
    ResponsePartEvent first = event(0, "append", "a");
    first.attemptID = "caf\u00E9";
    ResponsePartEvent second = event(1, "append", "b");
    second.attemptID = "cafe\u0301";
    timeline.apply(first);
    timeline.apply(second);
    ASSERT_EQ(timeline.segments().size(), 1u);
    EXPECT_EQ(timeline.segments()[0].text, "ab");
}

TEST(ResponseTimeline, EvidenceTextOfANewTimeline)
{
    EXPECT_EQ(ResponseTimeline().evidenceText(), "Timeline evidence: observed\n\n[No terminal receipt]");
}

TEST(ResponseTimeline, EvidenceTextListsSegmentsOmissionsAndTerminal)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "Hello", 0));
    ResponsePartEvent reasoning = event(1, "append", "why", 1, "reasoningText");
    reasoning.itemID = "rs_1";
    reasoning.partIndex.reset();
    timeline.apply(reasoning);
    timeline.finish("completed");
    timeline.omittedEvents = 2;
    timeline.editSegments([](auto& segments) { segments[1].truncated = true; });
    EXPECT_EQ(timeline.evidenceText(),
        "Timeline evidence: observed\n\n"
        "[text \u00B7 att / output-0 / 0 \u00B7 observed]\nHello\n\n"
        "[reasoningText \u00B7 att / rs_1 / 0 \u00B7 observed]\nwhy\n[Retained preview truncated]\n\n"
        "[Partial coverage: 2 additional events omitted]\n\n"
        "[completed]");
}

TEST(ResponseTimeline, CanonicalRebuild)
{
    const ResponseTimeline timeline = ResponseTimeline::canonical("m1",
        { { "text", "Hi", std::nullopt, std::nullopt }, { "toolArguments", "{}", "call_1", "read" } });
    EXPECT_EQ(timeline.coverage, "canonical");
    EXPECT_EQ(timeline.terminal, "completed");
    EXPECT_EQ(timeline.omittedEvents, 0);
    ASSERT_EQ(timeline.segments().size(), 2u);
    const auto& tool = timeline.segments()[1];
    EXPECT_EQ(tool.id, "canonical:m1:1");
    EXPECT_EQ(tool.part.attemptID, "canonical:m1");
    EXPECT_EQ(tool.part.ordinal, 1);
    EXPECT_EQ(tool.part.itemID, "part-1");
    EXPECT_EQ(tool.part.outputIndex, 1);
    EXPECT_EQ(tool.part.partIndex, 0);
    EXPECT_FALSE(tool.part.providerSequence.has_value());
    EXPECT_EQ(tool.part.kind, "toolArguments");
    EXPECT_EQ(tool.part.update, "replace");
    EXPECT_EQ(tool.part.text, "");
    EXPECT_EQ(tool.part.callID, "call_1");
    EXPECT_EQ(tool.part.name, "read");
    EXPECT_EQ(tool.part.evidence, "canonical");
    EXPECT_EQ(tool.text, "{}");
    EXPECT_EQ(tool.state, "completed");
    EXPECT_FALSE(tool.truncated);
    EXPECT_EQ(tool.revision, 0);
    EXPECT_TRUE(timeline.isValid());
}

TEST(ResponseTimeline, CanonicalIfPartial)
{
    const std::vector<ResponseTimeline::CanonicalPart> parts { { "text", "full", std::nullopt, std::nullopt } };
    ResponseTimeline complete;
    complete.apply(event(0, "append", "full"));
    EXPECT_EQ(complete.canonicalIfPartial("m", parts), complete);
    EXPECT_TRUE(complete.canonicalIfPartial("m", parts).hasReconciliationIndex()) << "returned unchanged";

    ResponseTimeline omitted = complete;
    omitted.omittedEvents = 3;
    EXPECT_EQ(omitted.canonicalIfPartial("m", {}), omitted);

    const ResponseTimeline rebuilt = omitted.canonicalIfPartial("m", parts);
    EXPECT_EQ(rebuilt.coverage, "canonical");
    EXPECT_EQ(rebuilt.omittedEvents, 0);
    EXPECT_FALSE(rebuilt.terminal.has_value()) << "the open timeline's absent terminal stays absent";
    ASSERT_EQ(rebuilt.segments().size(), 1u);
    EXPECT_EQ(rebuilt.segments()[0].id, "canonical:m:0");

    ResponseTimeline truncated = complete;
    truncated.finish("interrupted");
    truncated.editSegments([](auto& segments) { segments[0].truncated = true; });
    EXPECT_EQ(truncated.canonicalIfPartial("m", parts).terminal, "interrupted");
}

TEST(ResponseTimeline, Validity)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "a", 0));
    timeline.apply(event(1, "append", "b", 1));
    EXPECT_TRUE(timeline.isValid());

    struct Case {
        const char* name;
        void (*damage)(ResponseTimeline&);
    };
    const Case cases[] = {
        { "version 2", [](ResponseTimeline& t) { t.version = 2; } },
        { "negative omitted events", [](ResponseTimeline& t) { t.omittedEvents = -1; } },
        { "shared id", [](ResponseTimeline& t) { t.editSegments([](auto& s) { s[1].id = s[0].id; }); } },
        { "empty id", [](ResponseTimeline& t) { t.editSegments([](auto& s) { s[0].id.clear(); }); } },
        { "negative ordinal", [](ResponseTimeline& t) { t.editSegments([](auto& s) { s[0].part.ordinal = -1; }); } },
        { "negative revision", [](ResponseTimeline& t) { t.editSegments([](auto& s) { s[1].revision = -1; }); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseTimeline damaged = timeline;
        c.damage(damaged);
        EXPECT_FALSE(damaged.isValid());
    }
}

TEST(ResponseTimeline, UTF8Prefix)
{
    EXPECT_EQ(ResponseTimeline::utf8Prefix("a\u00E9", 2), "a");
    EXPECT_EQ(ResponseTimeline::utf8Prefix("a\u00E9", 3), "a\u00E9");
    EXPECT_EQ(ResponseTimeline::utf8Prefix("abc", -1), "");
    EXPECT_EQ(ResponseTimeline::utf8Prefix("abc", 0), "");
}

TEST(ResponseTimeline, StoredFormIsExactAndRoundTrips)
{
    ResponseTimeline timeline;
    ResponsePartEvent e = event(0, "append", "Hi", 0, "toolArguments");
    e.callID = "call_1";
    e.name = "read";
    e.observedAt = 12.5;
    e.providerSequence = 4;
    e.sessionOrdinal = 9;
    timeline.apply(e);
    timeline.finish("completed");
    EXPECT_EQ(JSON::encodedData(timeline.jsonValue()),
        R"({"coverage":"observed","omittedEvents":0,"segments":[{"id":"att:0","part":{"attemptID":"att",)"
        R"("callID":"call_1","evidence":"observed","itemID":"output-0","kind":"toolArguments","name":"read",)"
        R"("observedAt":12.5,"ordinal":0,"outputIndex":0,"partIndex":0,"providerSequence":4,"sessionOrdinal":9,)"
        R"("text":"","update":"append"},"revision":1,"state":"completed","text":"Hi","truncated":false}],)"
        R"("terminal":"completed","version":1})");
    EXPECT_EQ(ResponseTimeline::decode(timeline.jsonValue()), timeline);
    EXPECT_EQ(ResponseTimeline::decode(JSON::parse(JSON::encodedData(timeline.jsonValue()))), timeline);
}

TEST(ResponseTimeline, DecodingRefusesMissingAndMistypedMembers)
{
    const JSON good = JSON::parse(R"({"version":1,"segments":[{"id":"a:0","part":{"attemptID":"a","ordinal":0,)"
                                  R"("itemID":"i","kind":"text","update":"begin","text":"","evidence":"observed"},)"
                                  R"("text":"x","state":"streaming","truncated":false,"revision":0}],)"
                                  R"("coverage":"observed","omittedEvents":0,"extra":true})");
    EXPECT_NO_THROW((void)ResponseTimeline::decode(good));

    struct Case {
        const char* name;
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        { "not an object", "[]", "Invalid response timeline" },
        { "no version", R"({"segments":[],"coverage":"observed","omittedEvents":0})", "Invalid response timeline: version" },
        { "fractional version", R"({"version":1.5,"segments":[],"coverage":"observed","omittedEvents":0})",
            "Invalid response timeline: version" },
        { "segments not an array", R"({"version":1,"segments":{},"coverage":"observed","omittedEvents":0})",
            "Invalid response timeline: segments" },
        { "terminal a number", R"({"version":1,"segments":[],"coverage":"o","omittedEvents":0,"terminal":1})",
            "Invalid response timeline: terminal" },
        { "segment truncated missing",
            R"({"version":1,"segments":[{"id":"a","part":{"attemptID":"a","ordinal":0,"itemID":"i","kind":"text",)"
            R"("update":"begin","text":"","evidence":"observed"},"text":"","state":"s","revision":0}],)"
            R"("coverage":"o","omittedEvents":0})",
            "Invalid response timeline segment: truncated" },
        { "event outputIndex a string",
            R"({"version":1,"segments":[{"id":"a","part":{"attemptID":"a","ordinal":0,"itemID":"i","kind":"text",)"
            R"("update":"begin","text":"","evidence":"observed","outputIndex":"1"},"text":"","state":"s",)"
            R"("truncated":false,"revision":0}],"coverage":"o","omittedEvents":0})",
            "Invalid response part event: outputIndex" },
        { "event without evidence",
            R"({"version":1,"segments":[{"id":"a","part":{"attemptID":"a","ordinal":0,"itemID":"i","kind":"text",)"
            R"("update":"begin","text":""},"text":"","state":"s","truncated":false,"revision":0}],)"
            R"("coverage":"o","omittedEvents":0})",
            "Invalid response part event: evidence" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.json);
        EXPECT_THAT([&] { (void)ResponseTimeline::decode(value); }, ThrowsAgentError("invalid_record", c.message));
    }
}

TEST(ResponseTimeline, EqualityIgnoresTheIndex)
{
    ResponseTimeline live;
    live.apply(event(0, "append", "x"));
    const ResponseTimeline decoded = ResponseTimeline::decode(live.jsonValue());
    EXPECT_TRUE(live.hasReconciliationIndex());
    EXPECT_FALSE(decoded.hasReconciliationIndex());
    EXPECT_EQ(live, decoded);
    ResponseTimeline other = decoded;
    other.terminal = "completed";
    EXPECT_FALSE(other == decoded);
}

TEST(ResponseTimeline, SummaryForms)
{
    ResponseTimeline timeline;
    timeline.apply(event(0, "append", "x"));
    EXPECT_EQ(JSON::encodedData(timeline.summaryJSON()), R"({"coverage":"observed","omittedEvents":0,"version":1})");
    EXPECT_EQ(JSON::encodedData(timeline.segments()[0].summaryJSON()),
        R"({"id":"att:0","revision":0,"state":"streaming","truncated":false})");
    EXPECT_EQ(JSON::encodedData(event(2, "append", "d").summaryJSON()),
        R"({"attemptID":"att","evidence":"observed","itemID":"output-0","kind":"text","ordinal":2,)"
        R"("outputIndex":0,"partIndex":0,"text":"d","update":"append"})");
}

} // namespace
} // namespace quix
