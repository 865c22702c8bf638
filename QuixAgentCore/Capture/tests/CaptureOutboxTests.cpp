#include "CaptureFixture.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::CaptureStoreTest;
using test::decodedBytes;
using test::runUntilIdle;

class CaptureOutbox : public CaptureStoreTest {
protected:
    void SetUp() override { makeStore(); }
};

TEST_F(CaptureOutbox, APersistRequestBodyFollowsTheBeginInPagesOf32768Bytes)
{
    setMode("s-1", "persist");
    const std::string body(100'000, 'r');
    begin("A-1", body);
    ASSERT_EQ(types(), (std::vector<std::string> { "begin", "bytes", "bytes", "bytes", "bytes" }));
    std::string joined;
    const std::vector<std::int64_t> offsets { 0, 32'768, 65'536, 98'304 };
    for (std::size_t index = 0; index < offsets.size(); ++index) {
        const JSON& page = packets[index + 1];
        EXPECT_EQ(JSON::member(page, "attemptId"), JSON("A-1"));
        EXPECT_EQ(JSON::member(page, "body"), JSON("request"));
        EXPECT_EQ(JSON::member(page, "offset"), JSON(offsets[index]));
        joined += decodedBytes(page);
    }
    EXPECT_EQ(decodedBytes(packets[4]).size(), 1'696u);
    EXPECT_EQ(joined, body);
    EXPECT_EQ(JSON::member(JSON::member(packets[0], "metadata"), "mode"), JSON("persist"));
    // The begin packet's record carries no links.
    EXPECT_FALSE(JSON::objectMembers(JSON::member(packets[0], "metadata")).contains("messageIds"));
}

TEST_F(CaptureOutbox, ModeOffKeepsNoBytesAndSendsNone)
{
    setMode("s-1", "off");
    begin("A-1", std::string(1'000, 'r'));
    run(store->appendResponse("A-1", "data: {}\n\n"));
    finish("A-1");
    const Trace t = trace("A-1");
    EXPECT_EQ(t.requestObserved, 1'000);
    EXPECT_EQ(t.responseObserved, 10);
    EXPECT_TRUE(t.request.empty());
    EXPECT_TRUE(t.response.empty());
    EXPECT_EQ(read(store->retainedBytes()), 0);
    EXPECT_EQ(types(), (std::vector<std::string> { "begin", "finish" }));
}

TEST_F(CaptureOutbox, MemoryModeSendsMetadataOnlyAndKeepsTheBodies)
{
    begin("A-1", "{\"q\":1}", "s-1", { "m2", "m1" });
    run(store->markDispatched("A-1", 10, 1'700'000'000));
    run(store->appendResponse("A-1", "data: {}\n\n"));
    finish("A-1");
    // Input links go once, at dispatch.
    EXPECT_EQ(types(), (std::vector<std::string> { "begin", "metadata", "links", "finish" }));
    EXPECT_EQ(JSON::member(packets[2], "messageIds"), JSON::parse(R"(["m1","m2"])"));
    const Trace t = trace("A-1");
    EXPECT_TRUE(t.finishSaved);
    EXPECT_FALSE(t.savedToLog);
    EXPECT_EQ(t.response, "data: {}\n\n");
}

TEST_F(CaptureOutbox, PiecesThatArriveWhileTheQueueIsBusyTravelAsOnePage)
{
    setMode("s-1", "persist");
    headers = {};
    holding = true;
    begin("A-1", "");
    for (int piece = 0; piece < 10; ++piece)
        run(store->appendResponse("A-1", std::string(1'000, static_cast<char>('a' + piece))));
    holding = false;
    held.respond(true);
    runUntilIdle(context);
    ASSERT_EQ(types(), (std::vector<std::string> { "bytes" }));
    EXPECT_EQ(decodedBytes(packets[0]).size(), 10'000u);
    EXPECT_EQ(JSON::member(packets[0], "body"), JSON("response"));
    EXPECT_EQ(JSON::member(packets[0], "offset"), JSON(0));
}

TEST_F(CaptureOutbox, APacketQueuedBetweenPiecesSplitsThePage)
{
    setMode("s-1", "persist");
    headers = {};
    holding = true;
    begin("A-1", "");
    for (int piece = 0; piece < 10; ++piece) {
        if (piece == 5)
            run(store->markDispatched("A-1", 10, 1'700'000'000));
        run(store->appendResponse("A-1", std::string(1'000, 'x')));
    }
    holding = false;
    held.respond(true);
    runUntilIdle(context);
    ASSERT_EQ(types(), (std::vector<std::string> { "bytes", "metadata", "bytes" }));
    EXPECT_EQ(decodedBytes(packets[0]).size(), 5'000u);
    EXPECT_EQ(JSON::member(packets[2], "offset"), JSON(5'000));
    EXPECT_EQ(decodedBytes(packets[2]).size(), 5'000u);
}

TEST_F(CaptureOutbox, AFullPageTakesNothingMore)
{
    setMode("s-1", "persist");
    headers = {};
    holding = true;
    begin("A-1", "");
    run(store->appendResponse("A-1", std::string(32'000, 'x')));
    run(store->appendResponse("A-1", std::string(768, 'y')));
    run(store->appendResponse("A-1", std::string(1, 'z')));
    run(store->appendResponse("A-1", std::string(32'767, 'w')));
    run(store->appendResponse("A-1", std::string(2, 'v')));
    holding = false;
    held.respond(true);
    runUntilIdle(context);
    ASSERT_EQ(types(), (std::vector<std::string> { "bytes", "bytes", "bytes" }));
    EXPECT_EQ(decodedBytes(packets[0]).size(), 32'768u);
    EXPECT_EQ(decodedBytes(packets[1]).size(), 32'768u);
    EXPECT_EQ(JSON::member(packets[1], "offset"), JSON(32'768));
    EXPECT_EQ(decodedBytes(packets[2]).size(), 2u);
    EXPECT_EQ(JSON::member(packets[2], "offset"), JSON(65'536));
}

TEST_F(CaptureOutbox, AMaskingNoticeGoesOnceRightBeforeTheFirstMaskedBytes)
{
    setMode("s-1", "persist");
    begin("A-1");
    packets.clear();
    // Pieces longer than what the masker holds back, so that each releases
    // bytes as it arrives.
    const std::string padding(300, 'p');
    run(store->appendResponse("A-1", "data: " + padding + "\n\n"));
    run(store->appendResponse("A-1", "data: echo " + test::captureKey + padding + "\n\n"));
    run(store->appendResponse("A-1", "data: again " + test::captureKey + padding + "\n\n"));
    finish("A-1");
    const std::vector<std::string> seen = types();
    ASSERT_EQ(std::count(seen.begin(), seen.end(), "metadata"), 1);
    const auto notice = std::find(seen.begin(), seen.end(), "metadata") - seen.begin();
    const JSON& record = JSON::member(packets[static_cast<std::size_t>(notice)], "metadata");
    EXPECT_EQ(JSON::member(JSON::member(record, "response"), "credentialRedactions"), JSON(1));
    // The bytes after the notice hold the asterisks, never the key.
    ASSERT_EQ(JSON::stringValue(JSON::member(packets[static_cast<std::size_t>(notice) + 1], "type")), "bytes");
    std::string sent;
    for (const auto& packet : packets) {
        if (JSON::member(packet, "type") == JSON("bytes"))
            sent += decodedBytes(packet);
    }
    EXPECT_EQ(sent.find(test::captureKey), std::string::npos);
    EXPECT_NE(sent.find(std::string(test::captureKey.size(), '*')), std::string::npos);
    EXPECT_EQ(sent.size(), trace("A-1").responseObserved);
}

TEST_F(CaptureOutbox, TheEventIndexGoesInBatchesOf128AndTheRestAtTheFinish)
{
    setMode("s-1", "persist");
    begin("A-1");
    for (int event = 0; event < 300; ++event)
        run(store->recordEvent("A-1", "response.output_text.delta", event * 10, event * 10 + 10));
    finish("A-1");
    std::vector<std::pair<std::int64_t, std::size_t>> batches;
    for (const auto& packet : packets) {
        if (JSON::member(packet, "type") == JSON("events"))
            batches.emplace_back(JSON::integerValue(JSON::member(packet, "offset")).value_or(-1),
                JSON::arrayElements(JSON::member(packet, "events")).size());
    }
    EXPECT_EQ(batches, (std::vector<std::pair<std::int64_t, std::size_t>> { { 0, 128 }, { 128, 128 }, { 256, 44 } }));
    EXPECT_EQ(types().back(), "finish");

    // Memory mode records the events without sending them.
    setMode("s-2", "memory");
    begin("B-1", "{}", "s-2");
    packets.clear();
    for (int event = 0; event < 130; ++event)
        run(store->recordEvent("B-1", "e", event, event + 1));
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(trace("B-1").rawEvents.size(), 130u);
}

TEST_F(CaptureOutbox, AFullyAcceptedPersistAttemptReleasesItsBodiesAndTheEarlierSavedOnes)
{
    begin("other", std::string(500, 'o'), "s-2");
    setMode("s-1", "persist");
    for (const char* attempt : { "A-1", "A-2", "A-3" }) {
        begin(attempt, std::string(1'000, 'r'));
        run(store->appendResponse(attempt, std::string(2'000, 'x')));
        run(store->recordEvent(attempt, "e", 0, 2'000));
        finish(attempt);
    }
    EXPECT_FALSE(read(store->trace("A-1")));
    EXPECT_FALSE(read(store->trace("A-2")));
    const Trace last = trace("A-3");
    EXPECT_TRUE(last.savedToLog);
    EXPECT_TRUE(last.request.empty());
    EXPECT_TRUE(last.response.empty());
    EXPECT_EQ(last.rawEvents.size(), 0u);
    EXPECT_EQ(last.rawEventCount, 1);
    EXPECT_EQ(read(store->retainedBytes()), 500);
}

// What a refusal of each kind of packet does to the attempt.
TEST_F(CaptureOutbox, ARefusalStopsItsKindOfPacketAndIsWrittenIntoTheTrace)
{
    struct Case {
        const char* refused;
        std::vector<std::string> offered;
        std::optional<std::string> persistenceError;
        bool finishSaved;
        bool savedToLog;
        bool eventIndexError;
    };
    const std::vector<Case> cases {
        { "begin", { "begin" }, "Native request recorder was unavailable at dispatch", false, false, false },
        { "bytes", { "begin", "bytes", "metadata", "links", "events", "finish" },
            "Native payload retention stopped; inspect the durable prefix and metrics", true, false, false },
        { "links", { "begin", "bytes", "bytes", "metadata", "links", "bytes", "events", "finish" },
            "Native message/request links were not durably acknowledged", true, false, false },
        { "events", { "begin", "bytes", "bytes", "metadata", "links", "bytes", "events", "finish" }, std::nullopt, true,
            false, true },
        { "finish", { "begin", "bytes", "bytes", "metadata", "links", "bytes", "events", "finish" },
            "Native request finalization was unavailable; durable request remains interrupted", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        makeStore();
        packets.clear();
        verdict = [&c](const JSON& packet) {
            return JSON::member(packet, "type") == JSON(c.refused) ? CaptureVerdict::refused : CaptureVerdict::accepted;
        };
        setMode("s-1", "persist");
        begin("A-1", std::string(40'000, 'r'), "s-1", { "m1" });
        run(store->markDispatched("A-1", 10, 1'700'000'000));
        run(store->appendResponse("A-1", "data: {}\n\n"));
        run(store->recordEvent("A-1", "e", 0, 10));
        finish("A-1");
        EXPECT_EQ(types(), c.offered);
        EXPECT_EQ(read(store->pending()).packets, 0);
        const Trace t = trace("A-1");
        EXPECT_EQ(t.persistenceError, c.persistenceError);
        EXPECT_EQ(t.finishSaved, c.finishSaved);
        EXPECT_EQ(t.savedToLog, c.savedToLog);
        EXPECT_EQ(t.eventIndexError, c.eventIndexError);
        // Bodies stay wherever the application's copy is not complete.
        EXPECT_EQ(t.request.size(), 40'000u);
    }
}

TEST_F(CaptureOutbox, APersistAttemptWhoseSaveWasIncompleteIsNotEvictedByALaterOne)
{
    setMode("s-1", "persist");
    verdict = [](const JSON& packet) {
        return JSON::member(packet, "type") == JSON("bytes") ? CaptureVerdict::refused : CaptureVerdict::accepted;
    };
    begin("A-1", "abc");
    finish("A-1");
    verdict = nullptr;
    begin("A-2", "def");
    finish("A-2");
    EXPECT_FALSE(trace("A-1").savedToLog);
    EXPECT_EQ(trace("A-1").request, "abc");
    EXPECT_TRUE(trace("A-2").savedToLog);
}

// The application does not take capture packets: nothing is stored there,
// so nothing may count as saved and the host keeps the bodies.
TEST_F(CaptureOutbox, PacketsNeverSentDoNotCountAsStored)
{
    verdict = [](const JSON&) { return CaptureVerdict::unsent; };
    setMode("s-1", "persist");
    begin("A-1", "request body");
    run(store->appendResponse("A-1", "response body"));
    finish("A-1");
    begin("A-2", "second");
    finish("A-2");
    const Trace first = trace("A-1");
    EXPECT_FALSE(first.finishSaved);
    EXPECT_FALSE(first.savedToLog);
    EXPECT_EQ(first.request, "request body");
    EXPECT_EQ(first.response, "response body");
    EXPECT_EQ(read(store->pending()).packets, 0);

    const auto body = command("debug.body", "s-1", JSON::makeObject({ { "attemptId", JSON("A-1") }, { "body", JSON("response") } }));
    EXPECT_EQ(body.failure, "");
    EXPECT_EQ(JSON::member(body.result, "bytes"), JSON(base64Encoded("response body")));
    EXPECT_EQ(JSON::member(body.result, "savedToLog"), JSON(false));
}

TEST_F(CaptureOutbox, AnAttemptWhoseBeginWasNeverSentStaysUnsentWhenDeliveryStarts)
{
    setMode("s-1", "persist");
    bool enabled = false;
    verdict = [&enabled](const JSON&) { return enabled ? CaptureVerdict::accepted : CaptureVerdict::unsent; };
    begin("A-1", "early");
    const std::size_t before = packets.size();
    enabled = true;
    run(store->appendResponse("A-1", "late bytes"));
    finish("A-1");
    // Offered packets after the unsent begin: none of the attempt.
    EXPECT_EQ(packets.size(), before);
    EXPECT_FALSE(trace("A-1").finishSaved);
    begin("A-2", "now");
    finish("A-2");
    EXPECT_TRUE(trace("A-2").savedToLog);
}

TEST_F(CaptureOutbox, FinishedTracesAreBoundedInCountOldestFirst)
{
    makeStore(TraceStore::Limits { 3, 1LL << 30, 1LL << 30 });
    for (int index = 1; index <= 5; ++index) {
        const std::string attempt = "A-" + std::to_string(index);
        begin(attempt, "{}");
        finish(attempt);
    }
    const auto list = command("debug.list", "s-1");
    EXPECT_EQ(JSON::member(list.result, "total"), JSON(3));
    EXPECT_EQ(JSON::member(list.result, "evicted"), JSON(2));
    EXPECT_EQ(JSON::member(JSON::arrayElements(JSON::member(list.result, "attempts")).back(), "attemptId"), JSON("A-3"));
    EXPECT_EQ(command("debug.attempt", "s-1", JSON::makeObject({ { "attemptId", JSON("A-1") } })).failure,
        "capture_unavailable: Attempt is unavailable or belongs to another session");
}

TEST_F(CaptureOutbox, FinishedTracesAreBoundedInBytesAndARunningOneIsKept)
{
    makeStore(TraceStore::Limits { 100, 25'000, 1LL << 30 });
    begin("A-1", std::string(10'000, 'a'));
    finish("A-1");
    begin("A-2", std::string(10'000, 'b'));
    finish("A-2");
    begin("A-3", std::string(10'000, 'c'));
    // Over the bound: the oldest finished trace goes, the running one stays.
    EXPECT_FALSE(read(store->trace("A-1")));
    EXPECT_TRUE(read(store->trace("A-2")));
    EXPECT_EQ(read(store->retainedBytes()), 20'000);
    run(store->appendResponse("A-3", std::string(30'000, 'x')));
    EXPECT_FALSE(read(store->trace("A-2")));
    EXPECT_TRUE(read(store->trace("A-3")));
    EXPECT_EQ(JSON::member(command("debug.list", "s-1").result, "evicted"), JSON(2));
    // A clear of the chat starts the count again.
    finish("A-3");
    EXPECT_EQ(command("debug.clear", "s-1").failure, "");
    EXPECT_EQ(JSON::member(command("debug.list", "s-1").result, "evicted"), JSON(0));
}

TEST_F(CaptureOutbox, ATraceWithPacketsStillQueuedIsNotEvicted)
{
    makeStore(TraceStore::Limits { 1, 1LL << 30, 1LL << 30 });
    holding = true;
    begin("A-1");
    finish("A-1");
    begin("A-2");
    finish("A-2");
    // Both wait for the application: neither goes, however far over the bound.
    EXPECT_TRUE(read(store->trace("A-1")));
    EXPECT_TRUE(read(store->trace("A-2")));
    holding = false;
    held.respond(true);
    runUntilIdle(context);
    begin("A-3");
    finish("A-3");
    EXPECT_FALSE(read(store->trace("A-1")));
    EXPECT_FALSE(read(store->trace("A-2")));
    EXPECT_TRUE(read(store->trace("A-3")));
}

TEST_F(CaptureOutbox, BodyPagesBeyondTheOutboxBoundAreNotQueued)
{
    makeStore(TraceStore::Limits { 100, 1LL << 30, 40'000 });
    setMode("s-1", "persist");
    holding = true;
    begin("A-1", std::string(100'000, 'r'));
    // One page of 32,768 fits; the next would pass the bound.
    EXPECT_EQ(read(store->pending()).packets, 2);
    run(store->appendResponse("A-1", "more"));
    EXPECT_EQ(read(store->pending()).packets, 2);
    run(store->finishAttempt("A-1", "completed", "completed"));
    holding = false;
    for (int answer = 0; answer < 3; ++answer) {
        held.respond(true);
        runUntilIdle(context);
    }
    const Trace t = trace("A-1");
    EXPECT_EQ(t.persistenceError, "Native payload retention stopped; inspect the durable prefix and metrics");
    EXPECT_TRUE(t.finishSaved);
    EXPECT_FALSE(t.savedToLog);
    EXPECT_EQ(t.request.size(), 100'000u);
    EXPECT_TRUE(read(store->delivery("A-1")).bytesStopped);
}

TEST_F(CaptureOutbox, ClearWaitsForTheChatsLastPacketAndLeavesOtherChatsAlone)
{
    begin("B-1", "{}", "s-2");
    finish("B-1");
    holding = true;
    begin("A-1");
    finish("A-1");
    auto cleared = std::make_shared<std::optional<JSON>>();
    (void)test::start(context, [](std::shared_ptr<TraceStore> store, std::shared_ptr<std::optional<JSON>> out) -> asio::awaitable<void> {
        *out = co_await store->command("debug.clear", "s-1", JSON(JSON::Object {}));
    }(store, cleared));
    test::runUntilIdle(context);
    EXPECT_FALSE(*cleared);
    held.respond(true);
    test::runUntilIdle(context);
    EXPECT_FALSE(*cleared);
    held.respond(true);
    test::runUntilIdle(context);
    ASSERT_TRUE(*cleared);
    EXPECT_EQ(**cleared, JSON::parse(R"({"cleared":true})"));
    EXPECT_FALSE(read(store->trace("A-1")));
    EXPECT_TRUE(read(store->trace("B-1")));
}

TEST_F(CaptureOutbox, ClearRefusesWhileAnAttemptOfTheChatRuns)
{
    begin("A-1");
    EXPECT_EQ(command("debug.clear", "s-1").failure,
        "capture_busy: Stop the active request before clearing body captures");
    EXPECT_TRUE(read(store->trace("A-1")));
}

// Provider output may echo a credential anywhere in the usage object, not
// only in its "raw" member.
TEST_F(CaptureOutbox, TheWholeUsageAndTheOperationAreMasked)
{
    begin("A-1");
    JSON usage = JSON::makeObject({
        { "output", JSON(5) },
        { "note", JSON("key " + test::captureKey) },
        { "raw", JSON::makeObject({ { test::captureKey, JSON(1) } }) },
    });
    run(store->recordUsage("A-1", usage));
    finish("A-1");
    JSON operation = JSON::makeObject({ { "name", JSON(test::captureKey) } });
    run(store->recordOperation("A-1", operation));
    const Trace t = trace("A-1");
    const std::string recorded = JSON::encodedData(t.usage) + JSON::encodedData(t.operation);
    EXPECT_EQ(recorded.find(test::captureKey), std::string::npos);
    EXPECT_EQ(JSON::member(t.usage, "output"), JSON(5));
    EXPECT_EQ(JSON::member(t.usage, "note"), JSON(CaptureCredentials::fingerprint("key " + test::captureKey)));
    // A finished attempt sends its operation on.
    EXPECT_EQ(types().back(), "metadata");
    for (const auto& packet : packets)
        EXPECT_EQ(JSON::encodedData(packet).find(test::captureKey), std::string::npos);
}

} // namespace
} // namespace quix

namespace quix {
namespace {

// A gateway report that keeps what it read and echoes the request's key as
// its cache source, as a gateway that reflects the request would.
class EchoingReport : public TraceGatewayReport {
public:
    void readHeaders(const std::map<std::string, std::string>& headers, const CaptureCredentials&) override
    {
        if (const auto cost = headers.find("x-litellm-response-cost"); cost != headers.end())
            usd = std::stod(cost->second);
    }
    void readPayload(const JSON&, bool, const CaptureCredentials&) override { payloads += 1; }
    [[nodiscard]] JSON json() const override
    {
        return JSON::makeObject({
            { "cost", JSON::makeObject({ { "status", JSON(usd ? "reported" : "unreported") }, { "usd", usd ? JSON(*usd) : JSON() } }) },
            { "cache", JSON::makeObject({ { "source", JSON("hit via " + test::captureKey) } }) },
            { "payloads", JSON(payloads) },
        });
    }

    std::optional<double> usd;
    std::int64_t payloads { 0 };
};

TEST_F(CaptureOutbox, AGatewayReportIsReadAndWrittenIntoTheRecordMasked)
{
    store = TraceStore::create(context.get_executor(),
        [](JSON) -> asio::awaitable<CaptureVerdict> { co_return CaptureVerdict::accepted; }, {},
        [](const Profile&) { return std::make_shared<EchoingReport>(); });
    begin("A-1");
    run(store->recordResponseHead("A-1", 200, { { "x-litellm-response-cost", "0.25" } }));
    run(store->observeResponseValue("A-1", JSON::makeObject({ { "type", JSON("response.completed") } }), true));
    const auto attempt = command("debug.attempt", "s-1", JSON::makeObject({ { "attemptId", JSON("A-1") } }));
    const JSON& gateway = JSON::member(attempt.result, "gateway");
    EXPECT_EQ(JSON::member(JSON::member(gateway, "cost"), "usd"), JSON(0.25));
    EXPECT_EQ(JSON::member(gateway, "payloads"), JSON(1));
    EXPECT_EQ(JSON::member(JSON::member(gateway, "cache"), "source"), JSON(CaptureCredentials::fingerprint("hit via " + test::captureKey)));
    const JSON summary = read(store->outcomeSummary("A-1"));
    EXPECT_EQ(JSON::member(summary, "gateway"),
        JSON::parse(R"({"version":1,"cost":{"status":"reported","usd":0.25}})"));

    // Without a maker the record says null.
    makeStore();
    begin("A-1");
    EXPECT_EQ(JSON::member(command("debug.attempt", "s-1", JSON::makeObject({ { "attemptId", JSON("A-1") } })).result, "gateway"), JSON());
}

} // namespace
} // namespace quix
