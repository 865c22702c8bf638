#include "Capture/TraceStore.h"

#include "ManualLoop.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

#include <limits>

namespace quix {
namespace {

using test::runUntilIdle;
using test::start;

const std::string apiKey = "sk-trace-0123456789";

Profile profile()
{
    Profile profile;
    profile.raw = JSON::makeObject({ { "headers", JSON::makeObject({ { "X-Team", JSON("team-secret-1") } }) } });
    profile.model = "gpt-5";
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    return profile;
}

CaptureCredentials::HeaderFields headers()
{
    return { { "Content-Type", "application/json" }, { "x-session-id", "s-1" },
        { "Authorization", "Bearer " + apiKey }, { "X-Team", "team-secret-1" } };
}

class TraceStoreAttempts : public ::testing::Test {
protected:
    // Runs the body to its end on the test's own loop.
    void run(asio::awaitable<void> body)
    {
        const auto finished = start(context, std::move(body));
        runUntilIdle(context);
        ASSERT_TRUE(*finished);
    }

    void begin(std::string body, Profile with = profile())
    {
        run(store->beginAttempt("s-1", "t-1", std::move(with), "turn", std::move(body), headers(), { "m2", "m1", "m2" },
            "A-1", std::nullopt));
    }

    Trace trace(std::string attemptID = "A-1")
    {
        std::optional<Trace> found;
        run([](std::shared_ptr<TraceStore> store, std::string id, std::optional<Trace>* out) -> asio::awaitable<void> {
            *out = co_await store->trace(std::move(id));
        }(store, std::move(attemptID), &found));
        EXPECT_TRUE(found);
        return found.value_or(Trace {});
    }

    template<class T>
    T read(asio::awaitable<T> work)
    {
        std::optional<T> result;
        run([](asio::awaitable<T> work, std::optional<T>* out) -> asio::awaitable<void> {
            *out = co_await std::move(work);
        }(std::move(work), &result));
        return std::move(*result);
    }

    asio::io_context context;
    std::shared_ptr<TraceStore> store
        = TraceStore::create(context.get_executor(), [](JSON) -> asio::awaitable<bool> { co_return true; });
};

TEST_F(TraceStoreAttempts, BeginsWithMaskedHeadersAndBody)
{
    begin(R"({"key":")" + apiKey + R"("})");
    const Trace t = trace();
    EXPECT_EQ(t.id, "A-1");
    EXPECT_EQ(t.session, "s-1");
    EXPECT_EQ(t.turn, "t-1");
    EXPECT_EQ(t.purpose, "turn");
    EXPECT_EQ(t.mode, "memory");
    EXPECT_EQ(t.api, "openai-responses");
    EXPECT_EQ(t.outcome, "running");
    EXPECT_EQ(t.modelOutcome, "pending");
    EXPECT_EQ(t.transportOutcome, "pending");
    EXPECT_EQ(t.requestedModel, "gpt-5");
    EXPECT_EQ(t.messageIDs, (std::vector<std::string> { "m1", "m2" }));

    EXPECT_EQ(t.request, R"({"key":")" + CaptureCredentials::fingerprint(apiKey) + R"("})");
    EXPECT_EQ(t.requestObserved, 10 + static_cast<std::int64_t>(apiKey.size()));
    EXPECT_EQ(t.credentialRedactions, 1);
    EXPECT_FALSE(t.credentialOmitted);

    EXPECT_EQ(JSON::member(t.requestHeaders, "content-type"), JSON("application/json"));
    EXPECT_EQ(JSON::member(t.requestHeaders, "x-session-id"), JSON("s-1"));
    EXPECT_EQ(JSON::member(t.requestHeaders, "authorization"), JSON("Bearer ********6789"));
    EXPECT_EQ(JSON::member(t.requestHeaders, "x-team"), JSON("********et-1"));
    EXPECT_EQ(read(store->retainedBytes()), static_cast<std::int64_t>(t.request.size()));
}

TEST_F(TraceStoreAttempts, FingerprintsAnEndpointThatHoldsTheKey)
{
    Profile keyed = profile();
    keyed.endpoint = "http://127.0.0.1:4000/v1/responses?key=" + apiKey;
    begin("{}", keyed);
    EXPECT_EQ(trace().url, CaptureCredentials::fingerprint(keyed.endpoint));

    Profile escaped = profile();
    escaped.endpoint = "http://127.0.0.1:4000/v1/responses?key=sk%2Dtrace-0123456789";
    begin("{}", escaped);
    EXPECT_EQ(trace().url, CaptureCredentials::fingerprint(escaped.endpoint));

    begin("{}");
    EXPECT_EQ(trace().url, "http://127.0.0.1:4000/v1/responses");
}

TEST_F(TraceStoreAttempts, RecordsTheResponseMasked)
{
    begin("{}");
    run(store->recordResponseHead("A-1", 200,
        { { "content-type", "text/event-stream" }, { "x-api-key", "k" }, { "x-litellm-model-group", "gpt-5" } }));
    run(store->appendResponse("A-1", "data: " + apiKey.substr(0, 5)));
    run(store->appendResponse("A-1", apiKey.substr(5) + "\n\n"));
    run(store->finishAttempt("A-1", "completed", "completed"));
    const Trace t = trace();
    EXPECT_EQ(t.status, 200);
    EXPECT_EQ(JSON::member(t.headers, "content-type"), JSON("text/event-stream"));
    EXPECT_EQ(JSON::member(t.headers, "x-api-key"), JSON("********"));
    EXPECT_EQ(t.response, "data: " + std::string(apiKey.size(), '*') + "\n\n");
    EXPECT_EQ(t.responseObserved, static_cast<std::int64_t>(t.response.size()));
    EXPECT_EQ(t.responseCaptureBytes, t.responseObserved);
    EXPECT_EQ(t.responseCredentialRedactions, 1);
    EXPECT_EQ(t.outcome, "completed");
    EXPECT_EQ(t.modelOutcome, "completed");
}

TEST_F(TraceStoreAttempts, IndexesEventsWithMaskedCutNames)
{
    begin("{}");
    run(store->recordEvent("A-1", std::string(200, 'e'), 0, 10));
    run(store->recordEvent("A-1", "x" + apiKey, 10, 20));
    // A cut inside a character leaves no replacement character behind.
    run(store->recordEvent("A-1", std::string(127, 'a') + "\xC3\xA9", 20, 30));
    const Trace t = trace();
    ASSERT_EQ(t.rawEvents.size(), 3u);
    EXPECT_EQ(t.rawEventCount, 3);
    EXPECT_EQ(JSON::member(t.rawEvents.entry(0), "type"), JSON(std::string(128, 'e')));
    EXPECT_EQ(JSON::member(t.rawEvents.entry(0), "start"), JSON(0));
    EXPECT_EQ(JSON::member(t.rawEvents.entry(0), "end"), JSON(10));
    EXPECT_TRUE(JSON::numberValue(JSON::member(t.rawEvents.entry(0), "observedAt")));
    EXPECT_EQ(JSON::member(t.rawEvents.entry(1), "type"), JSON(CaptureCredentials::fingerprint("x" + apiKey)));
    EXPECT_EQ(JSON::stringValue(JSON::member(t.rawEvents.entry(1), "type"))->size(), 73u);
    EXPECT_EQ(JSON::member(t.rawEvents.entry(2), "type"), JSON(std::string(127, 'a')));
    EXPECT_EQ(t.rawEvents.omitted(), 0);
}

// A stream of many tiny events costs a bounded index: the events beyond the
// bound are counted, not kept.
TEST_F(TraceStoreAttempts, BoundsTheEventIndexAndCountsWhatItLeavesOut)
{
    begin("{}");
    const std::int64_t events = static_cast<std::int64_t>(TraceEventIndex::entryLimit) + 3;
    run([](std::shared_ptr<TraceStore> store, std::int64_t events) -> asio::awaitable<void> {
        for (std::int64_t i = 0; i < events; ++i)
            co_await store->recordEvent("A-1", "message", i * 8, i * 8 + 8);
    }(store, events));
    const Trace t = trace();
    EXPECT_EQ(t.rawEventCount, events);
    EXPECT_EQ(t.rawEvents.size(), TraceEventIndex::entryLimit);
    EXPECT_EQ(t.rawEvents.omitted(), 3);
    const JSON last = t.rawEvents.entry(t.rawEvents.size() - 1);
    EXPECT_EQ(JSON::member(last, "start"), JSON((events - 4) * 8));
    EXPECT_EQ(JSON::member(last, "type"), JSON("message"));
}

TEST_F(TraceStoreAttempts, KeepsTheMarksByTheirRules)
{
    begin("{}");
    run(store->markDispatched("A-1", 1000, 1.7e9));
    run(store->markFirstContent("A-1", 1100));
    run(store->markContent("A-1", TraceStore::Content::other, 1200));
    run(store->markContent("A-1", TraceStore::Content::text, 1300));
    run(store->markFirstContent("A-1", 1400));
    run(store->markLastContent("A-1", 1250));
    run(store->markBodyContent("A-1", TraceStore::Content::text, 1500));
    run(store->markCompleted("A-1", 1600));
    run(store->markContent("A-1", TraceStore::Content::text, 1700));
    run(store->markCompleted("A-1", 1800));
    Trace t = trace();
    EXPECT_EQ(t.dispatch, 1000);
    EXPECT_EQ(t.dispatchWallTimestamp, 1.7e9);
    EXPECT_EQ(t.firstContent, 1100);
    EXPECT_EQ(t.firstText, 1300);
    // The body mark leaves a set last content alone; after completion
    // nothing moves it.
    EXPECT_EQ(t.lastContent, 1300);
    EXPECT_EQ(t.completed, 1600);

    begin("{}");
    run(store->markLastContent("A-1", std::numeric_limits<double>::infinity()));
    run(store->markBodyContent("A-1", TraceStore::Content::other, 50));
    t = trace();
    EXPECT_EQ(t.lastContent, 50);
    EXPECT_EQ(t.firstContent, 50);
    EXPECT_FALSE(t.firstText);
}

// A streamed read's changes gathered as steps and made in one visit leave
// the trace exactly as the same operations made one at a time, in the order
// they were added (the marks depend on it).
TEST_F(TraceStoreAttempts, GatheredStepsMakeTheChangesOfTheOperationsInOrder)
{
    const JSON usage = JSON::makeObject({ { "input", JSON(3) }, { "raw", JSON::makeObject({ { "k", JSON(apiKey) } }) } });
    const JSON observed = JSON::makeObject({ { "type", JSON("response.created") },
        { "response", JSON::makeObject({ { "model", JSON("gpt-5-mini") } }) } });
    const auto one = [&](std::string id) -> asio::awaitable<void> {
        co_await store->appendResponse(id, "data: " + apiKey.substr(0, 5));
        co_await store->recordEvent(id, "x" + apiKey, 0, 10);
        co_await store->observeResponseValue(id, observed, true);
        co_await store->markFirstContent(id, 1100);
        co_await store->markContent(id, TraceStore::Content::other, 1200);
        co_await store->markContent(id, TraceStore::Content::text, 1300);
        co_await store->markLastContent(id, 1250);
        co_await store->appendResponse(id, apiKey.substr(5) + "\n\n");
        co_await store->recordEvent(id, "response.completed", 10, 40);
        co_await store->recordUsage(id, usage);
        co_await store->markBodyContent(id, TraceStore::Content::text, 1500);
        co_await store->markCompleted(id, 1600);
        co_await store->markContent(id, TraceStore::Content::text, 1700);
    };
    TraceStore::Steps steps;
    steps.appendResponse("data: " + apiKey.substr(0, 5));
    steps.recordEvent("x" + apiKey, 0, 10);
    steps.observeResponseValue(std::make_shared<const JSON>(observed), true);
    steps.markFirstContent(1100);
    steps.markContent(TraceStore::Content::other, 1200);
    steps.markContent(TraceStore::Content::text, 1300);
    steps.markLastContent(1250);
    steps.appendResponse(apiKey.substr(5) + "\n\n");
    steps.recordEvent("response.completed", 10, 40);
    steps.recordUsage(usage);
    steps.markBodyContent(TraceStore::Content::text, 1500);
    steps.markCompleted(1600);
    steps.markContent(TraceStore::Content::text, 1700);
    EXPECT_FALSE(steps.empty());

    for (const std::string id : { "one-by-one", "gathered" })
        run(store->beginAttempt("s-1", "t-1", profile(), "turn", "{}", headers(), {}, id, std::nullopt));
    run(one("one-by-one"));
    run(store->apply("gathered", std::move(steps)));
    run(store->finishAttempt("one-by-one", "completed", "completed"));
    run(store->finishAttempt("gathered", "completed", "completed"));

    const Trace expected = trace("one-by-one");
    const Trace t = trace("gathered");
    EXPECT_EQ(t.response, "data: " + std::string(apiKey.size(), '*') + "\n\n");
    EXPECT_EQ(t.response, expected.response);
    EXPECT_EQ(t.responseObserved, expected.responseObserved);
    EXPECT_EQ(t.responseCaptureBytes, expected.responseCaptureBytes);
    EXPECT_EQ(t.responseCredentialRedactions, expected.responseCredentialRedactions);
    ASSERT_EQ(t.rawEvents.size(), 2u);
    EXPECT_EQ(t.rawEventCount, expected.rawEventCount);
    for (std::size_t i = 0; i < 2; ++i) {
        for (const char* member : { "type", "start", "end" })
            EXPECT_EQ(JSON::member(t.rawEvents.entry(i), member), JSON::member(expected.rawEvents.entry(i), member));
    }
    EXPECT_EQ(JSON::member(t.usage, "raw"), JSON::member(expected.usage, "raw"));
    EXPECT_EQ(JSON::member(t.usage, "input"), JSON(3));
    EXPECT_EQ(t.firstContent, 1100);
    EXPECT_EQ(t.firstText, 1300);
    EXPECT_EQ(t.lastContent, 1300);
    EXPECT_EQ(t.completed, 1600);
    EXPECT_EQ(t.firstContent, expected.firstContent);
    EXPECT_EQ(t.firstText, expected.firstText);
    EXPECT_EQ(t.lastContent, expected.lastContent);
    EXPECT_EQ(t.completed, expected.completed);
    EXPECT_EQ(read(store->identityReport("gathered")), read(store->identityReport("one-by-one")));
    EXPECT_EQ(read(store->retainedBytes()), 2 * static_cast<std::int64_t>(t.request.size() + t.response.size()));
}

TEST_F(TraceStoreAttempts, GatheredStepsForAnUnknownAttemptChangeNothing)
{
    TraceStore::Steps steps;
    steps.appendResponse("bytes");
    steps.markCompleted(1);
    run(store->apply("nobody", std::move(steps)));
    run(store->apply("nobody", TraceStore::Steps {}));
    EXPECT_EQ(read(store->retainedBytes()), 0);
}

TEST_F(TraceStoreAttempts, RecordsTheTransport)
{
    begin("{}");
    run(store->markDispatched("A-1", 5, 1.7e9));
    run(store->recordTransport("A-1",
        JSON::makeObject({ { "dispatch", JSON(10) }, { "firstHTTPByte", JSON(20) }, { "firstBodyByte", JSON(30) },
            { "httpEnd", JSON(40) }, { "responseObservedBytes", JSON(123) }, { "transportOutcome", JSON("eof") } })));
    Trace t = trace();
    EXPECT_EQ(t.dispatch, 10);
    EXPECT_EQ(t.dispatchWallTimestamp, 1.7e9);
    EXPECT_EQ(t.firstHTTPByte, 20);
    EXPECT_EQ(t.firstBodyByte, 30);
    EXPECT_EQ(t.eof, 40);
    EXPECT_EQ(t.responseObserved, 123);
    EXPECT_EQ(t.transportOutcome, "eof");

    run(store->recordTransport("A-1", JSON::makeObject({ { "transportOutcome", JSON(5) } })));
    EXPECT_EQ(trace().transportOutcome, "unobserved");
    run(store->recordTransport("A-1", std::nullopt));
    t = trace();
    EXPECT_FALSE(t.dispatch);
    EXPECT_FALSE(t.firstHTTPByte);
    EXPECT_FALSE(t.firstBodyByte);
    EXPECT_FALSE(t.eof);
    EXPECT_EQ(t.responseObserved, 123);
}

TEST_F(TraceStoreAttempts, MasksTheRawUsage)
{
    begin("{}");
    run(store->recordUsage("A-1",
        JSON::makeObject({ { "input", JSON(3) }, { "raw", JSON::makeObject({ { apiKey, JSON("x" + apiKey) } }) } })));
    const Trace t = trace();
    EXPECT_EQ(JSON::member(t.usage, "input"), JSON(3));
    EXPECT_EQ(JSON::member(t.usage, "raw"),
        JSON::makeObject({ { CaptureCredentials::fingerprint(apiKey), JSON(CaptureCredentials::fingerprint("x" + apiKey)) } }));
}

TEST_F(TraceStoreAttempts, SummarisesTheOutcomeAndTheIdentity)
{
    EXPECT_EQ(read(store->outcomeSummary("A-1")), JSON(JSON::Object {}));
    EXPECT_FALSE(read(store->identityReport("A-1")));

    begin("{}");
    run(store->markDispatched("A-1", 1000, 1.7e9));
    run(store->observeResponseValue("A-1",
        JSON::makeObject({ { "type", JSON("response.completed") },
            { "response", JSON::makeObject({ { "model", JSON("gpt-5-2025") } }) } }),
        true));
    run(store->markCompleted("A-1", 1500));
    run(store->finishAttempt("A-1", "completed", "completed"));
    const JSON summary = read(store->outcomeSummary("A-1"));
    EXPECT_EQ(JSON::member(summary, "outcome"), JSON("completed"));
    EXPECT_EQ(JSON::member(summary, "dispatch"), JSON(1000));
    EXPECT_EQ(JSON::member(summary, "modelComplete"), JSON(1500));
    EXPECT_EQ(JSON::member(summary, "dispatchWall"), JSON(1.7e9));
    EXPECT_TRUE(JSON::isNull(JSON::member(summary, "firstContent")));
    EXPECT_TRUE(JSON::isNull(JSON::member(summary, "httpEnd")));
    EXPECT_EQ(JSON::member(JSON::member(summary, "gateway"), "version"), JSON(1));

    const auto identity = read(store->identityReport("A-1"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(JSON::member(*identity, "requestedAlias"), JSON("gpt-5"));
    EXPECT_EQ(JSON::member(JSON::member(summary, "identity"), "status"), JSON::member(*identity, "status"));
    EXPECT_EQ(JSON::member(JSON::member(summary, "identity"), "effectiveModel"),
        JSON::member(*identity, "effectiveModel"));
}

TEST_F(TraceStoreAttempts, IgnoresUnknownAttempts)
{
    run(store->markCompleted("nobody", 1));
    run(store->appendResponse("nobody", "bytes"));
    run(store->finishAttempt("nobody", "failed", "failed"));
    std::optional<Trace> found;
    run([](std::shared_ptr<TraceStore> store, std::optional<Trace>* out) -> asio::awaitable<void> {
        *out = co_await store->trace("nobody");
    }(store, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(read(store->retainedBytes()), 0);
}

TEST_F(TraceStoreAttempts, ClearingAChatDropsOnlyItsTraces)
{
    begin("{\"input\":\"one\"}");
    run(store->beginAttempt("s-2", "t-9", profile(), "turn", "{}", headers(), {}, "B-1", std::nullopt));
    run(store->appendResponse("A-1", "data: done"));
    const std::int64_t kept = read(store->retainedBytes()) - static_cast<std::int64_t>(trace("A-1").request.size() + trace("A-1").response.size());

    run(store->clearSession("s-1"));

    EXPECT_FALSE(read(store->trace("A-1")));
    EXPECT_TRUE(read(store->trace("B-1")));
    EXPECT_EQ(read(store->retainedBytes()), kept);
    run(store->clearSession("s-1"));
    EXPECT_TRUE(read(store->trace("B-1")));
}

TEST_F(TraceStoreAttempts, LinksTheMessagesAReplyProducedAndSendsThemInPacketsOf512)
{
    std::vector<JSON> packets;
    store = TraceStore::create(context.get_executor(), [&packets](JSON packet) -> asio::awaitable<bool> {
        packets.push_back(std::move(packet));
        co_return true;
    });
    begin("{}");
    packets.clear();
    run(store->linkOutputMessages("A-1", { "r2", "r1" }));
    run(store->linkOutputMessages("A-1", { "r1", "r3" }));
    EXPECT_EQ(trace().outputMessageIDs, (std::vector<std::string> { "r1", "r2", "r3" }));
    ASSERT_EQ(packets.size(), 2u);
    // Each packet carries the ids as they were given.
    EXPECT_EQ(packets[0], JSON::parse(R"({"type":"links","attemptId":"A-1","outputMessageIds":["r2","r1"]})"));
    EXPECT_EQ(packets[1], JSON::parse(R"({"type":"links","attemptId":"A-1","outputMessageIds":["r1","r3"]})"));

    // An attempt the store does not hold still has its links sent; a long
    // list goes in runs of 512, and an empty one sends nothing.
    packets.clear();
    std::vector<std::string> many;
    for (int index = 0; index < 1025; ++index)
        many.push_back("m" + std::to_string(index));
    run(store->linkOutputMessages("gone", many));
    run(store->linkOutputMessages("gone", {}));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(JSON::arrayElements(JSON::member(packets[0], "outputMessageIds")).size(), 512u);
    EXPECT_EQ(JSON::arrayElements(JSON::member(packets[1], "outputMessageIds")).size(), 512u);
    EXPECT_EQ(JSON::member(packets[2], "outputMessageIds"), JSON::parse(R"(["m1024"])"));
    EXPECT_EQ(JSON::member(packets[2], "attemptId"), JSON("gone"));
}

} // namespace
} // namespace quix
