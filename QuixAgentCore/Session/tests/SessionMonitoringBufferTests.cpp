#include "Session/SessionMonitoringBuffer.h"

#include "Accounting/RequestObservation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

RequestObservation observationOf(std::string attemptID)
{
    RequestObservation observation;
    observation.sessionID = "chat-1";
    observation.attemptID = std::move(attemptID);
    observation.purpose = "turn";
    observation.requestedModel = "model-a";
    observation.fields = JSON::makeObject({ { "input", JSON(12) } });
    observation.fieldStatus = JSON::makeObject({ { "input", JSON("final") } });
    observation.phase = "interim";
    observation.sourceEvent = "response.created";
    observation.receivedAt = 1500;
    observation.monitoring = JSON::makeObject({ { "outcome", JSON("streaming") } });
    return observation;
}

std::vector<std::int64_t> seqsOf(const JSON& page)
{
    std::vector<std::int64_t> seqs;
    for (const JSON& record : *JSON::member(page, "events").arrayIfAny())
        seqs.push_back(JSON::integerValue(JSON::member(record, "seq")).value_or(-1));
    return seqs;
}

// A buffer that saw `count` request observations of one attempt.
SessionMonitoringBuffer withRequests(int count)
{
    SessionMonitoringBuffer buffer;
    for (int index = 0; index < count; ++index)
        buffer.recordObservation(observationOf("attempt-1"), index);
    return buffer;
}

TEST(SessionMonitoringBuffer, ARequestRecordCarriesTheObservationsFields)
{
    SessionMonitoringBuffer buffer;
    buffer.recordObservation(observationOf("attempt-1"), 2500.5);
    ASSERT_EQ(buffer.records().size(), 1u);
    EXPECT_EQ(JSON::encodedText(buffer.records().front()),
        JSON::encodedText(JSON::makeObject({
            { "kind", JSON("request") },
            { "generation", JSON(1) },
            { "attemptID", JSON("attempt-1") },
            { "purpose", JSON("turn") },
            { "requestedModel", JSON("model-a") },
            { "usage", JSON::makeObject({ { "input", JSON(12) } }) },
            { "status", JSON::makeObject({ { "input", JSON("final") } }) },
            { "fieldPhase", JSON(JSON::Object {}) },
            { "phase", JSON("interim") },
            { "sourceEvent", JSON("response.created") },
            { "receivedAt", JSON(1500) },
            { "eventSequence", JSON() },
            { "telemetry", JSON::makeObject({ { "outcome", JSON("streaming") } }) },
            { "seq", JSON(1) },
            { "observedAt", JSON(2500.5) },
        })));
}

TEST(SessionMonitoringBuffer, TheGenerationRisesWithEachChangeOfAttempt)
{
    SessionMonitoringBuffer buffer;
    std::vector<std::int64_t> generations;
    for (const char* attempt : { "a", "a", "b", "b", "a" }) {
        buffer.recordObservation(observationOf(attempt), 0);
        generations.push_back(*JSON::integerValue(JSON::member(buffer.records().back(), "generation")));
    }
    EXPECT_EQ(generations, (std::vector<std::int64_t> { 1, 1, 2, 2, 3 }));
    EXPECT_EQ(buffer.generation(), 3);
    EXPECT_EQ(buffer.attempt(), "a");
}

TEST(SessionMonitoringBuffer, APhaseIsRecordedOnlyWhenItChanges)
{
    SessionMonitoringBuffer buffer;
    EXPECT_TRUE(buffer.notePhase("idle", 1));
    EXPECT_FALSE(buffer.notePhase("idle", 2));
    // A request record in between does not make the same phase new again.
    buffer.recordObservation(observationOf("a"), 3);
    EXPECT_FALSE(buffer.notePhase("idle", 4));
    EXPECT_TRUE(buffer.notePhase("model", 5));
    EXPECT_EQ(buffer.sequence(), 3);
    EXPECT_EQ(JSON::encodedText(buffer.records().back()), R"({"kind":"phase","observedAt":5,"phase":"model","seq":3})");
}

TEST(SessionMonitoringBuffer, AppendReplacesSeqAndTimeAndMakesNonObjectsEmpty)
{
    SessionMonitoringBuffer buffer;
    buffer.append(JSON::makeObject({ { "seq", JSON(99) }, { "observedAt", JSON("x") }, { "k", JSON(1) } }), 7);
    buffer.append(JSON("text"), 8);
    EXPECT_EQ(JSON::encodedText(buffer.records()[0]), R"({"k":1,"observedAt":7,"seq":1})");
    EXPECT_EQ(JSON::encodedText(buffer.records()[1]), R"({"observedAt":8,"seq":2})");
}

TEST(SessionMonitoringBuffer, PagesAfterTheApplicationsCursor)
{
    struct Case {
        const char* name;
        int records;
        std::optional<std::int64_t> cursor;
        std::optional<std::string> epoch;
        std::size_t expectedCount;
        std::int64_t expectedFirst;
        bool gap;
    };
    const std::vector<Case> cases {
        { "no cursor after 10 requests", 10, std::nullopt, std::nullopt, 10, 1, false },
        { "no cursor after 97", 97, std::nullopt, std::nullopt, 96, 2, true },
        { "no cursor after exactly 96", 96, std::nullopt, std::nullopt, 96, 1, false },
        { "the previous cursor, 96 appended since", 106, 10, "epoch-1", 96, 11, false },
        { "the previous cursor, 97 appended since", 107, 10, "epoch-1", 96, 12, true },
        { "a cursor at the newest", 50, 50, "epoch-1", 0, 0, false },
        { "a cursor of another epoch reads as 0", 10, 8, "epoch-0", 10, 1, false },
        { "a cursor without an epoch reads as 0", 10, 8, std::nullopt, 10, 1, false },
        { "an epoch without a cursor reads as 0", 10, std::nullopt, "epoch-1", 10, 1, false },
        { "an empty buffer", 0, std::nullopt, std::nullopt, 0, 0, false },
        { "a negative cursor on an empty buffer", 0, -1, "epoch-1", 0, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionMonitoringBuffer buffer = withRequests(c.records);
        const JSON page = buffer.page(c.cursor, c.epoch, "epoch-1");
        EXPECT_EQ(JSON::member(page, "epoch"), JSON("epoch-1"));
        EXPECT_EQ(JSON::integerValue(JSON::member(page, "cursor")), c.records);
        EXPECT_EQ(JSON::member(page, "gap"), JSON(c.gap));
        const auto seqs = seqsOf(page);
        ASSERT_EQ(seqs.size(), c.expectedCount);
        if (!seqs.empty()) {
            EXPECT_EQ(seqs.front(), c.expectedFirst);
            EXPECT_EQ(seqs.back(), c.records);
        }
    }
}

} // namespace
} // namespace quix
