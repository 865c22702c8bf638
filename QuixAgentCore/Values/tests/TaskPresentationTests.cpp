#include "Values/TaskPresentation.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr double infinity = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

TaskPresentationRecord running(std::string rootID = "root", std::string executionID = "exec")
{
    return TaskPresentationRecord(std::move(rootID), std::move(executionID), 10, 1'700'000'000'000.0);
}

TaskPresentationRecord finished(std::string rootID = "root", std::string executionID = "exec",
    std::string outcome = "completed")
{
    auto record = running(std::move(rootID), std::move(executionID));
    record.endedAt = 12.5;
    record.endedAtUnixMs = 1'700'000'002'500.0;
    record.outcome = std::move(outcome);
    record.phase = "terminal";
    return record;
}

// Every field set, each to a value of its own.
TaskPresentationRecord everyField()
{
    auto record = finished("root-\xC3\xA9", "exec-1", "failed");
    record.activeInputID = "input-1";
    record.anchorSourceID = "anchor-1";
    record.assistantID = "assistant-1";
    record.attemptID = "attempt-1";
    record.operationID = "operation-1";
    record.lastSourceID = "source-9";
    record.issuedCalls = 3;
    record.preparingCalls = 1;
    record.replies = 2;
    record.modelMs = 1234.5;
    record.toolMs = 67;
    record.currentTool = "shell";
    record.detail = "Running \"make\" in /src";
    record.errorCode = "provider_error";
    return record;
}

TEST(TaskPresentationRecord, NewRecordIsPreparingAndAnchoredAtItsRoot)
{
    TaskPresentationRecord record("root", "exec", 1.5, std::nullopt);
    EXPECT_EQ(record.rootID, "root");
    EXPECT_EQ(record.executionID, "exec");
    EXPECT_EQ(record.startedAt, 1.5);
    EXPECT_EQ(record.startedAtUnixMs, std::nullopt);
    EXPECT_EQ(record.phase, "preparing");
    EXPECT_EQ(record.anchorSourceID, "root");
    EXPECT_EQ(record.issuedCalls, 0);
    EXPECT_EQ(record.preparingCalls, 0);
    EXPECT_EQ(record.replies, 0);
    EXPECT_EQ(record.modelMs, 0);
    EXPECT_EQ(record.toolMs, 0);
    EXPECT_FALSE(record.endedAt || record.endedAtUnixMs || record.outcome || record.activeInputID
        || record.assistantID || record.attemptID || record.operationID || record.lastSourceID
        || record.currentTool || record.detail || record.errorCode);
    EXPECT_TRUE(record.isValid());
}

TEST(TaskPresentationRecord, Validity)
{
    using Change = std::function<void(TaskPresentationRecord&)>;
    struct Case { const char* name; TaskPresentationRecord record; Change change; bool valid; };
    const std::vector<Case> cases = {
        { "running: no outcome, no end", running(), [](auto&) { }, true },
        { "completed with an end", finished(), [](auto&) { }, true },
        { "outcome without an end", finished(), [](auto& r) { r.endedAt.reset(); }, false },
        { "end without an outcome", finished(), [](auto& r) { r.outcome.reset(); }, false },
        { "failed", finished("r", "e", "failed"), [](auto&) { }, true },
        { "cancelled", finished("r", "e", "cancelled"), [](auto&) { }, true },
        { "interrupted", finished("r", "e", "interrupted"), [](auto&) { }, true },
        { "output-limited", finished("r", "e", "output-limited"), [](auto&) { }, true },
        { "capitalised outcome", finished("r", "e", "Completed"), [](auto&) { }, false },
        { "unknown outcome", finished("r", "e", "done"), [](auto&) { }, false },
        { "empty outcome", finished("r", "e", ""), [](auto&) { }, false },
        { "end equal to start", finished(), [](auto& r) { r.endedAt = r.startedAt; }, true },
        { "end before start", finished(), [](auto& r) { r.endedAt = 9.5; }, false },
        { "infinite end", finished(), [](auto& r) { r.endedAt = infinity; }, false },
        { "start at zero", running(), [](auto& r) { r.startedAt = 0; }, true },
        { "negative start", running(), [](auto& r) { r.startedAt = -0.5; }, false },
        { "NaN start", running(), [](auto& r) { r.startedAt = nan; }, false },
        { "infinite start", running(), [](auto& r) { r.startedAt = infinity; }, false },
        { "negative unix start", running(), [](auto& r) { r.startedAtUnixMs = -1; }, false },
        { "NaN unix start", running(), [](auto& r) { r.startedAtUnixMs = nan; }, false },
        { "infinite unix end", finished(), [](auto& r) { r.endedAtUnixMs = infinity; }, false },
        { "unix end before unix start is not checked", finished(), [](auto& r) { r.endedAtUnixMs = 0; }, true },
        { "empty root", running(""), [](auto&) { }, false },
        { "root of 256 bytes", running(std::string(256, 'r')), [](auto&) { }, true },
        { "root of 257 bytes", running(std::string(257, 'r')), [](auto&) { }, false },
        { "empty execution", running("r", ""), [](auto&) { }, false },
        { "execution of 256 bytes", running("r", std::string(256, 'e')), [](auto&) { }, true },
        { "execution of 257 bytes", running("r", std::string(257, 'e')), [](auto&) { }, false },
        { "negative issued calls", running(), [](auto& r) { r.issuedCalls = -1; }, false },
        { "negative preparing calls", running(), [](auto& r) { r.preparingCalls = -1; }, false },
        { "negative replies", running(), [](auto& r) { r.replies = -1; }, false },
        { "NaN model time", running(), [](auto& r) { r.modelMs = nan; }, false },
        { "negative tool time", running(), [](auto& r) { r.toolMs = -1; }, false },
        { "infinite tool time", running(), [](auto& r) { r.toolMs = infinity; }, false },
        { "id of 512 bytes", running(), [](auto& r) { r.attemptID = std::string(512, 'a'); }, true },
        { "active input of 513 bytes", running(), [](auto& r) { r.activeInputID = std::string(513, 'a'); }, false },
        { "anchor of 513 bytes", running(), [](auto& r) { r.anchorSourceID = std::string(513, 'a'); }, false },
        { "assistant of 513 bytes", running(), [](auto& r) { r.assistantID = std::string(513, 'a'); }, false },
        { "attempt of 513 bytes", running(), [](auto& r) { r.attemptID = std::string(513, 'a'); }, false },
        { "operation of 513 bytes", running(), [](auto& r) { r.operationID = std::string(513, 'a'); }, false },
        { "last source of 513 bytes", running(), [](auto& r) { r.lastSourceID = std::string(513, 'a'); }, false },
        { "present but empty last source", running(), [](auto& r) { r.lastSourceID = ""; }, false },
        { "present but empty anchor", running(), [](auto& r) { r.anchorSourceID = ""; }, false },
        { "absent anchor", running(), [](auto& r) { r.anchorSourceID.reset(); }, true },
        { "empty detail", running(), [](auto& r) { r.detail = ""; }, true },
        { "detail of 8192 bytes", running(), [](auto& r) { r.detail = std::string(8192, 'd'); }, true },
        { "detail of 8193 bytes", running(), [](auto& r) { r.detail = std::string(8193, 'd'); }, false },
        { "empty current tool", running(), [](auto& r) { r.currentTool = ""; }, true },
        { "current tool of 1024 bytes", running(), [](auto& r) { r.currentTool = std::string(1024, 't'); }, true },
        { "current tool of 1025 bytes", running(), [](auto& r) { r.currentTool = std::string(1025, 't'); }, false },
        { "empty phase", running(), [](auto& r) { r.phase = ""; }, true },
        { "phase of 64 bytes", running(), [](auto& r) { r.phase = std::string(64, 'p'); }, true },
        { "phase of 65 bytes", running(), [](auto& r) { r.phase = std::string(65, 'p'); }, false },
        { "long error code", finished(), [](auto& r) { r.errorCode = std::string(10'000, 'c'); }, true },
        { "every field set", everyField(), [](auto&) { }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.record;
        c.change(record);
        EXPECT_EQ(record.isValid(), c.valid);
    }
}

TEST(TaskPresentationRecord, Elapsed)
{
    using Change = std::function<void(TaskPresentationRecord&)>;
    struct Case {
        const char* name;
        TaskPresentationRecord record;
        Change change;
        std::optional<double> now;
        std::optional<double> elapsed;
    };
    const std::vector<Case> cases = {
        { "running, up to now", running(), [](auto&) { }, 13.0, 3.0 },
        { "running without now", running(), [](auto&) { }, std::nullopt, std::nullopt },
        { "running, now before start", running(), [](auto&) { }, 9.0, std::nullopt },
        { "running, now at start", running(), [](auto&) { }, 10.0, 0.0 },
        { "ended: the end wins over now", finished(), [](auto&) { }, 100.0, 2.5 },
        { "ended without now", finished(), [](auto&) { }, std::nullopt, 2.5 },
        { "interrupted with an end", finished("r", "e", "interrupted"), [](auto&) { }, 100.0, std::nullopt },
        { "NaN now", running(), [](auto&) { }, nan, std::nullopt },
        { "infinite now", running(), [](auto&) { }, infinity, std::nullopt },
        { "NaN start", running(), [](auto& r) { r.startedAt = nan; }, 13.0, std::nullopt },
        { "negative start", running(), [](auto& r) { r.startedAt = -1; }, 13.0, std::nullopt },
        { "end before start", finished(), [](auto& r) { r.endedAt = 5; }, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = c.record;
        c.change(record);
        EXPECT_EQ(record.elapsed(c.now), c.elapsed);
    }
}

TEST(TaskPresentationRecord, IdentityKeyKeepsTheBoundary)
{
    EXPECT_EQ(running("ab", "c").identityKey(), "2:abc");
    EXPECT_EQ(running("a", "bc").identityKey(), "1:abc");
    EXPECT_EQ(running("\xC3\xA9", "x").identityKey(), "2:\xC3\xA9x");
}

TEST(TaskPresentationRecord, EncodingLeavesAbsentFieldsOut)
{
    TaskPresentationRecord record("r", "e", 1.5, std::nullopt);
    EXPECT_EQ(JSON::encodedData(record.jsonValue()),
        R"({"anchorSourceID":"r","executionID":"e","issuedCalls":0,"modelMs":0,"phase":"preparing",)"
        R"("preparingCalls":0,"replies":0,"rootID":"r","startedAt":1.5,"toolMs":0})");
}

TEST(TaskPresentationRecord, EncodingUsesTheFieldNames)
{
    JSON value = everyField().jsonValue();
    const char* names[] = { "rootID", "executionID", "startedAt", "endedAt", "startedAtUnixMs", "endedAtUnixMs",
        "outcome", "phase", "activeInputID", "anchorSourceID", "assistantID", "attemptID", "operationID",
        "lastSourceID", "issuedCalls", "preparingCalls", "replies", "modelMs", "toolMs", "currentTool", "detail",
        "errorCode" };
    EXPECT_EQ(JSON::objectMembers(value).size(), 22u);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(JSON::isNull(JSON::member(value, name)));
    }
    EXPECT_EQ(JSON::member(value, "issuedCalls"), JSON(3));
    EXPECT_EQ(JSON::member(value, "endedAt"), JSON(12.5));
    EXPECT_EQ(JSON::member(value, "detail"), JSON("Running \"make\" in /src"));
}

TEST(TaskPresentationRecord, RoundTripsThroughTheCanonicalBytes)
{
    for (const auto& record : { running(), finished(), everyField() }) {
        SCOPED_TRACE(record.identityKey());
        auto decoded = TaskPresentationRecord::decode(JSON::parse(JSON::encodedData(record.jsonValue())));
        EXPECT_TRUE(decoded == record);
    }
}

TEST(TaskPresentationRecord, DecodingReadsNullMembersAsAbsentAndIgnoresUnknownOnes)
{
    JSON value = running().jsonValue();
    for (const char* name : { "endedAt", "outcome", "anchorSourceID", "currentTool", "startedAtUnixMs" })
        JSON::setMember(value, name, JSON());
    JSON::setMember(value, "futureField", JSON("ignored"));
    auto decoded = TaskPresentationRecord::decode(value);
    EXPECT_EQ(decoded.endedAt, std::nullopt);
    EXPECT_EQ(decoded.outcome, std::nullopt);
    EXPECT_EQ(decoded.anchorSourceID, std::nullopt);
    EXPECT_EQ(decoded.currentTool, std::nullopt);
    EXPECT_EQ(decoded.startedAtUnixMs, std::nullopt);
    EXPECT_EQ(decoded.phase, "preparing");
}

TEST(TaskPresentationRecord, DecodingRefusesMissingOrMistypedMembers)
{
    struct Case { const char* name; const char* member; JSON replacement; bool remove; const char* message; };
    const Case cases[] = {
        { "missing root", "rootID", JSON(), true, "Invalid task presentation record: rootID" },
        { "null root", "rootID", JSON(), false, "Invalid task presentation record: rootID" },
        { "numeric root", "rootID", JSON(7), false, "Invalid task presentation record: rootID" },
        { "text start", "startedAt", JSON("10"), false, "Invalid task presentation record: startedAt" },
        { "missing phase", "phase", JSON(), true, "Invalid task presentation record: phase" },
        { "fractional count", "issuedCalls", JSON(1.5), false, "Invalid task presentation record: issuedCalls" },
        { "missing replies", "replies", JSON(), true, "Invalid task presentation record: replies" },
        { "missing tool time", "toolMs", JSON(), true, "Invalid task presentation record: toolMs" },
        { "numeric outcome", "outcome", JSON(1), false, "Invalid task presentation record: outcome" },
        { "boolean end", "endedAt", JSON(true), false, "Invalid task presentation record: endedAt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = running().jsonValue();
        if (c.remove)
            value = JSON::membersExcluding(value, { c.member });
        else
            JSON::setMember(value, c.member, c.replacement);
        EXPECT_THAT([&] { (void)TaskPresentationRecord::decode(value); },
            ThrowsAgentError("invalid_record", c.message));
    }
    EXPECT_THAT([] { (void)TaskPresentationRecord::decode(JSON::makeArray({})); },
        ThrowsAgentError("invalid_record", "Invalid task presentation record"));
}

TEST(TaskPresentationRecord, EqualityComparesEveryField)
{
    using Change = std::function<void(TaskPresentationRecord&)>;
    struct Case { const char* name; Change change; bool equal; };
    const std::vector<Case> cases = {
        { "unchanged", [](auto&) { }, true },
        { "decomposed text is equivalent", [](auto& r) { r.rootID = "root-e\xCC\x81"; }, true },
        { "negative zero tool time", [](auto& r) { r.toolMs = -0.0; }, true },
        { "other root", [](auto& r) { r.rootID = "other"; }, false },
        { "absent optional text", [](auto& r) { r.detail.reset(); }, false },
        { "empty versus absent", [](auto& r) { r.errorCode = ""; }, false },
        { "other end", [](auto& r) { r.endedAt = 13; }, false },
        { "absent unix end", [](auto& r) { r.endedAtUnixMs.reset(); }, false },
        { "other count", [](auto& r) { r.replies = 3; }, false },
        { "other current tool", [](auto& r) { r.currentTool = "grep"; }, false },
    };
    auto original = everyField();
    original.toolMs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = original;
        c.change(changed);
        EXPECT_EQ(changed == original, c.equal);
        EXPECT_EQ(original == changed, c.equal);
    }
    auto withNaN = running();
    withNaN.modelMs = nan;
    EXPECT_FALSE(withNaN == withNaN);
}

TaskPresentationProjection projection(std::optional<TaskPresentationRecord> active,
    std::vector<TaskPresentationRecord> recent)
{
    return TaskPresentationProjection("session-1", "epoch-1", "timeline-1", 4, "rev-7", std::move(active),
        std::move(recent), std::nullopt);
}

TEST(TaskPresentationProjection, InitialiserSetsVersionOneWithoutCompletion)
{
    auto value = TaskPresentationProjection("s", "e", "t", 0, "", std::nullopt, {}, "summarising");
    EXPECT_EQ(value.version, 1);
    EXPECT_EQ(value.sessionID, "s");
    EXPECT_EQ(value.epoch, "e");
    EXPECT_EQ(value.timeline, "t");
    EXPECT_EQ(value.sequence, 0);
    EXPECT_EQ(value.sourceRevision, "");
    EXPECT_EQ(value.utilityPhase, "summarising");
    EXPECT_EQ(value.completion, std::nullopt);
    EXPECT_TRUE(value.isValid());
}

TEST(TaskPresentationProjection, Validity)
{
    std::vector<TaskPresentationRecord> sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back(finished("root", "exec-" + std::to_string(i)));
    auto sixtyFive = sixtyFour;
    sixtyFive.push_back(finished("root", "exec-64"));

    using Change = std::function<void(TaskPresentationProjection&)>;
    struct Case { const char* name; TaskPresentationProjection value; Change change; bool valid; };
    const std::vector<Case> cases = {
        { "active and recent", projection(running("r", "now"), { finished("r", "a"), finished("r", "b") }),
            [](auto&) { }, true },
        { "nothing at all", projection(std::nullopt, {}), [](auto&) { }, true },
        { "64 recent", projection(std::nullopt, sixtyFour), [](auto&) { }, true },
        { "65 recent", projection(std::nullopt, sixtyFive), [](auto&) { }, false },
        { "two recent with one key", projection(std::nullopt, { finished("r", "a"), finished("r", "a", "failed") }),
            [](auto&) { }, false },
        { "two recent with equivalent keys",
            projection(std::nullopt, { finished("r", "caf\xC3\xA9"), finished("r", "cafe\xCC\x81") }),
            [](auto&) { }, false },
        { "same root, other execution", projection(std::nullopt, { finished("r", "a"), finished("r", "b") }),
            [](auto&) { }, true },
        { "active key also recent", projection(running("r", "a"), { finished("r", "a") }), [](auto&) { }, false },
        { "active with an outcome", projection(finished("r", "now"), {}), [](auto&) { }, false },
        { "invalid active", projection(running("", "now"), {}), [](auto&) { }, false },
        { "recent without outcome", projection(std::nullopt, { running() }), [](auto&) { }, false },
        { "invalid recent", projection(std::nullopt, { finished("r", "e", "Done") }), [](auto&) { }, false },
        { "version 2", projection(std::nullopt, {}), [](auto& p) { p.version = 2; }, false },
        { "empty session", projection(std::nullopt, {}), [](auto& p) { p.sessionID = ""; }, false },
        { "empty epoch", projection(std::nullopt, {}), [](auto& p) { p.epoch = ""; }, false },
        { "empty timeline", projection(std::nullopt, {}), [](auto& p) { p.timeline = ""; }, false },
        { "negative sequence", projection(std::nullopt, {}), [](auto& p) { p.sequence = -1; }, false },
        { "unchecked fields", projection(std::nullopt, {}),
            [](auto& p) {
                p.sourceRevision = "";
                p.utilityPhase = "";
                p.completion = TaskCompletionProjection { -5, "whatever" };
            },
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = c.value;
        c.change(value);
        EXPECT_EQ(value.isValid(), c.valid);
    }
}

TEST(TaskPresentationProjection, EncodingLeavesAbsentFieldsOutButKeepsTheEmptyList)
{
    EXPECT_EQ(JSON::encodedData(projection(std::nullopt, {}).jsonValue()),
        R"({"epoch":"epoch-1","recent":[],"sequence":4,"sessionID":"session-1","sourceRevision":"rev-7",)"
        R"("timeline":"timeline-1","version":1})");
}

TEST(TaskPresentationProjection, RoundTripsThroughTheCanonicalBytes)
{
    auto value = projection(running("r", "now"), { finished("r", "a"), everyField() });
    value.utilityPhase = "titling";
    value.completion = TaskCompletionProjection { 2, "failed" };
    auto decoded = TaskPresentationProjection::decode(JSON::parse(JSON::encodedData(value.jsonValue())));
    EXPECT_TRUE(decoded == value);

    auto bare = projection(std::nullopt, {});
    EXPECT_TRUE(TaskPresentationProjection::decode(bare.jsonValue()) == bare);
}

TEST(TaskPresentationProjection, DecodingRefusesMissingOrMistypedMembers)
{
    JSON good = projection(running(), {}).jsonValue();
    JSON::setMember(good, "completion", TaskCompletionProjection { 1, std::nullopt }.jsonValue());
    struct Case { const char* name; const char* member; JSON replacement; bool remove; const char* message; };
    const Case cases[] = {
        { "missing recent", "recent", JSON(), true, "Invalid task presentation projection: recent" },
        { "null recent", "recent", JSON(), false, "Invalid task presentation projection: recent" },
        { "recent not a list", "recent", JSON::makeObject({}), false,
            "Invalid task presentation projection: recent" },
        { "missing version", "version", JSON(), true, "Invalid task presentation projection: version" },
        { "text sequence", "sequence", JSON("4"), false, "Invalid task presentation projection: sequence" },
        { "missing source revision", "sourceRevision", JSON(), true,
            "Invalid task presentation projection: sourceRevision" },
        { "numeric utility phase", "utilityPhase", JSON(3), false,
            "Invalid task presentation projection: utilityPhase" },
        { "bad recent record", "recent", JSON::makeArray({ JSON::makeObject({ { "rootID", "r" } }) }), false,
            "Invalid task presentation record: executionID" },
        { "bad active record", "active", JSON("running"), false, "Invalid task presentation record" },
        { "bad completion", "completion", JSON::makeObject({ { "revision", 1.5 } }), false,
            "Invalid task completion projection: revision" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = good;
        if (c.remove)
            value = JSON::membersExcluding(value, { c.member });
        else
            JSON::setMember(value, c.member, c.replacement);
        EXPECT_THAT([&] { (void)TaskPresentationProjection::decode(value); },
            ThrowsAgentError("invalid_record", c.message));
    }
}

TEST(TaskCompletionProjection, Coding)
{
    EXPECT_EQ(JSON::encodedData(TaskCompletionProjection { 3, std::nullopt }.jsonValue()), R"({"revision":3})");
    TaskCompletionProjection completion { 4, "output-limited" };
    EXPECT_EQ(JSON::encodedData(completion.jsonValue()), R"({"outcome":"output-limited","revision":4})");
    EXPECT_TRUE(TaskCompletionProjection::decode(completion.jsonValue()) == completion);
    EXPECT_TRUE(TaskCompletionProjection::decode(JSON::parse(R"({"revision":4.0,"outcome":null})"))
        == (TaskCompletionProjection { 4, std::nullopt }));
    EXPECT_THAT([] { (void)TaskCompletionProjection::decode(JSON::parse(R"({"outcome":"failed"})")); },
        ThrowsAgentError("invalid_record", "Invalid task completion projection: revision"));
}

TEST(TaskPresentationProjection, EqualityComparesNestedRecords)
{
    auto a = projection(running("r", "now"), { finished("r", "a") });
    auto b = a;
    EXPECT_TRUE(a == b);
    b.recent.front().replies = 1;
    EXPECT_FALSE(a == b);
    b = a;
    b.active.reset();
    EXPECT_FALSE(a == b);
    b = a;
    b.completion = TaskCompletionProjection { 0, std::nullopt };
    EXPECT_FALSE(a == b);
    b = a;
    b.sessionID = "session-2";
    EXPECT_FALSE(a == b);
}

} // namespace
} // namespace quix
