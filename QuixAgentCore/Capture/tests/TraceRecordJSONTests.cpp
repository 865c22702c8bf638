#include "Capture/TraceRecordJSON.h"

#include "Shared/RequestScope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix {
namespace {

Trace begun()
{
    Trace trace;
    trace.id = "A-1";
    trace.session = "s-1";
    trace.turn = "t-1";
    trace.api = "openai-responses";
    trace.url = "http://127.0.0.1:4000/v1/responses";
    trace.purpose = "turn";
    trace.mode = "memory";
    trace.wallTime = "2026-01-01T00:00:00Z";
    return trace;
}

TEST(TraceRecordJSON, AJustBegunTraceHasNothingSetYet)
{
    const JSON record = TraceRecordJSON::record(begun(), false);
    EXPECT_EQ(JSON::member(record, "status"), JSON());
    EXPECT_EQ(JSON::member(record, "outcome"), JSON("running"));
    EXPECT_EQ(JSON::member(record, "modelOutcome"), JSON("pending"));
    EXPECT_EQ(JSON::member(record, "transportOutcome"), JSON("pending"));
    EXPECT_EQ(JSON::member(record, "method"), JSON("POST"));
    EXPECT_EQ(JSON::member(record, "timingVersion"), JSON(2));
    EXPECT_EQ(JSON::member(record, "requestScope"), JSON());
    for (const auto& [name, value] : JSON::objectMembers(JSON::member(record, "timings")))
        EXPECT_EQ(value, JSON()) << name;
    const JSON& metrics = JSON::member(record, "metrics");
    for (const char* span : { "observedTTFTms", "firstTextMs", "streamDurationMs", "httpDurationMs", "decodeTokensPerSecond" })
        EXPECT_EQ(JSON::member(metrics, span), JSON()) << span;
    EXPECT_EQ(JSON::member(metrics, "completeness"), JSON("partial"));
    EXPECT_EQ(JSON::member(JSON::member(record, "response"), "state"), JSON("partial"));
    EXPECT_FALSE(JSON::objectMembers(record).contains("messageIds"));
    const JSON linked = TraceRecordJSON::record(begun(), true);
    EXPECT_EQ(JSON::member(linked, "messageIds"), JSON(JSON::Array {}));
    EXPECT_EQ(JSON::member(linked, "outputMessageIds"), JSON(JSON::Array {}));
}

TEST(TraceRecordJSON, BodyStates)
{
    struct Case {
        const char* name;
        std::function<void(Trace&)> setUp;
        bool request;
        const char* state;
        bool byteExact;
        std::int64_t retained;
        std::size_t transformations;
    };
    const std::vector<Case> cases {
        { "saved reply counts its capture", [](Trace& t) {
             t.mode = "persist";
             t.transportOutcome = "eof";
             t.responseObserved = 2'000;
             t.responseCaptureBytes = 2'000;
             t.savedToLog = true;
         }, false, "complete", true, 2'000, 0 },
        { "two request literals replaced", [](Trace& t) {
             t.credentialRedactions = 2;
             t.request = "xx";
         }, true, "credential-hashed", false, 2, 1 },
        { "one response echo masked", [](Trace& t) {
             t.transportOutcome = "eof";
             t.responseObserved = 4;
             t.responseCaptureBytes = 4;
             t.responseCredentialRedactions = 1;
             t.response = "****";
         }, false, "credential-masked", false, 4, 1 },
        { "omitted request", [](Trace& t) {
             t.credentialOmitted = true;
             t.requestObserved = 9;
         }, true, "credential-omitted", false, 0, 1 },
        { "off", [](Trace& t) {
             t.mode = "off";
             t.requestObserved = 1'000;
         }, true, "not-captured", true, 0, 0 },
        { "transport not at its end", [](Trace& t) { t.transportOutcome = "error"; }, false, "partial", true, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace = begun();
        c.setUp(trace);
        const JSON state = TraceRecordJSON::bodyState(trace, c.request);
        EXPECT_EQ(JSON::member(state, "state"), JSON(c.state));
        EXPECT_EQ(JSON::member(state, "byteExact"), JSON(c.byteExact));
        EXPECT_EQ(JSON::member(state, "retainedBytes"), JSON(c.retained));
        EXPECT_EQ(JSON::arrayElements(JSON::member(state, "transformations")).size(), c.transformations);
    }

    Trace off = begun();
    off.mode = "off";
    off.requestObserved = 1'000;
    const JSON state = TraceRecordJSON::bodyState(off, true);
    EXPECT_EQ(JSON::member(state, "reason"), JSON("Capture was disabled"));
    EXPECT_EQ(JSON::member(state, "observedBytes"), JSON(1'000));
}

TEST(TraceRecordJSON, Metrics)
{
    struct Case {
        const char* name;
        std::function<void(Trace&)> setUp;
        std::optional<double> ttft;
        std::optional<double> stream;
        std::optional<double> rate;
    };
    const auto completed = [](Trace& t) {
        t.dispatch = 1'000;
        t.firstContent = 1'400;
        t.lastContent = 3'400;
        t.completed = 3'500;
        t.usage = JSON::makeObject({ { "output", JSON(500) } });
        t.outcome = "completed";
        t.modelOutcome = "completed";
    };
    const std::vector<Case> cases {
        { "completed", completed, 400, 2'000, 500 / 2.4 },
        { "no output tokens", [&](Trace& t) {
             completed(t);
             t.usage = JSON::makeObject({ { "output", JSON(0) } });
         }, 400, 2'000, std::nullopt },
        { "under the minimum span", [&](Trace& t) {
             completed(t);
             t.firstContent = 1'010;
             t.lastContent = 1'100;
         }, 10, 90, std::nullopt },
        { "truncated", [&](Trace& t) {
             completed(t);
             t.outcome = "truncated";
         }, 400, 2'000, std::nullopt },
        { "no last content runs to the model's end", [&](Trace& t) {
             completed(t);
             t.lastContent.reset();
         }, 400, 2'100, 500 / 2.5 },
        { "a mark before the dispatch", [&](Trace& t) {
             completed(t);
             t.firstContent = 900;
         }, std::nullopt, 2'500, std::nullopt },
        { "not completed yet", [&](Trace& t) {
             completed(t);
             t.completed.reset();
         }, 400, std::nullopt, std::nullopt },
    };
    const auto number = [](const std::optional<double>& value) { return value ? JSON(*value) : JSON(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace = begun();
        c.setUp(trace);
        const JSON metrics = TraceRecordJSON::metrics(trace);
        EXPECT_EQ(JSON::member(metrics, "observedTTFTms"), number(c.ttft));
        EXPECT_EQ(JSON::member(metrics, "streamDurationMs"), number(c.stream));
        const std::optional<double> rate = JSON::numberValue(JSON::member(metrics, "decodeTokensPerSecond"));
        ASSERT_EQ(rate.has_value(), c.rate.has_value());
        if (rate) {
            EXPECT_NEAR(*rate, *c.rate, 1e-9);
        }
        EXPECT_EQ(JSON::member(metrics, "minimumDecodeSpanMs"), JSON(250));
    }
}

TEST(TraceRecordJSON, TheRequestedModelIsFingerprintedWhenItHoldsAKey)
{
    Trace trace = begun();
    trace.credentials = CaptureCredentials({ { "Authorization", "Bearer sk-model-0123456789" } }, {});
    trace.requestedModel = "gpt-sk-model-0123456789";
    EXPECT_EQ(JSON::member(TraceRecordJSON::record(trace, false), "requestedModel"),
        JSON(CaptureCredentials::fingerprint("gpt-sk-model-0123456789")));
}

TEST(TraceRecordJSON, AScopeWritesItsSixMembersAndOnlyThePresentOptionalOnes)
{
    RequestScope scope { "s-1", "s-0", "t-1", "e-1", "turn", 3 };
    EXPECT_EQ(JSON::objectMembers(requestScopeJSON(scope)).size(), 6u);
    scope.sideParents = std::vector<std::string> { "p-1" };
    const JSON value = requestScopeJSON(scope);
    EXPECT_EQ(JSON::member(value, "sideParents"), JSON::parse(R"(["p-1"])"));
    EXPECT_EQ(JSON::member(value, "ownerGeneration"), JSON(3));
}

} // namespace
} // namespace quix
