#include "Transport/HTTPStream.h"

#include "Transport/HTTPSessionPool.h"
#include "Transport/URLError.h"

#include "TransportTestSupport.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/ScopedVariable.h"
#include "QuixTestSupport/Waiting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace quix {
namespace {

using fakegateway::Reply;
using fakegateway::Step;
using test::GatewayTest;
using test::mark;
using test::Received;
using ::testing::ElementsAre;

// The failure a sequence ended with, as a URLError.
std::optional<URLError> urlErrorOf(const Received& received)
{
    if (!received.error)
        return std::nullopt;
    try {
        std::rethrow_exception(received.error);
    } catch (const URLError& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

using HTTPStreamTest = GatewayTest;

TEST_F(HTTPStreamTest, DeliversHeadThenBodyAndRecordsTheMarks)
{
    gateway.enqueue(Reply::eventStream({ "data: one\n\n", "data: two\n\n" }).withHeader("X-Litellm-Model-Group", "fast"));
    const Received received = exchange(test::postRequest(gateway.url("/v1/responses"), R"({"model":"m"})"));

    EXPECT_FALSE(received.error);
    ASSERT_TRUE(received.head);
    EXPECT_EQ(received.head->status, 200);
    EXPECT_EQ(received.head->headers.at("content-type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(received.head->headers.at("x-litellm-model-group"), "fast");
    EXPECT_EQ(received.body, "data: one\n\ndata: two\n\n");

    for (const char* key : { "dispatch", "dispatchWallTimestamp", "firstHTTPByte", "firstBodyByte", "httpEnd" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(JSON::numberValue(mark(lastObserved, key)));
    }
    const double dispatch = *JSON::numberValue(mark(lastObserved, "dispatch"));
    EXPECT_LE(dispatch, *JSON::numberValue(mark(lastObserved, "firstHTTPByte")));
    EXPECT_LE(*JSON::numberValue(mark(lastObserved, "firstHTTPByte")), *JSON::numberValue(mark(lastObserved, "firstBodyByte")));
    EXPECT_LE(*JSON::numberValue(mark(lastObserved, "firstBodyByte")), *JSON::numberValue(mark(lastObserved, "httpEnd")));
    EXPECT_EQ(JSON::integerValue(mark(lastObserved, "responseObservedBytes")), 22);
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "eof");
    // Wall-clock seconds since 1970, not milliseconds of uptime.
    EXPECT_GT(*JSON::numberValue(mark(lastObserved, "dispatchWallTimestamp")), 1.6e9);
    EXPECT_LT(*JSON::numberValue(mark(lastObserved, "dispatchWallTimestamp")), 1e11);
}

TEST_F(HTTPStreamTest, SendsTheRequestAsSet)
{
    gateway.enqueue(Reply::text(200, "text/plain", "ok"));
    auto request = test::postRequest(gateway.url("/v1/responses?x=1"), std::string(5000, 'b'));
    request.setHeader("Authorization", "Bearer k");
    request.setHeader("x-turn-id", "t1");
    request.setHeader("X-Empty", "");
    (void)exchange(request);

    ASSERT_EQ(gateway.requestCount(), 1);
    const auto recorded = gateway.requests().at(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/v1/responses?x=1");
    EXPECT_EQ(recorded.body, std::string(5000, 'b'));
    EXPECT_EQ(recorded.header("content-type"), "application/json");
    EXPECT_EQ(recorded.header("accept"), "text/event-stream");
    EXPECT_EQ(recorded.header("authorization"), "Bearer k");
    EXPECT_EQ(recorded.header("x-turn-id"), "t1");
    EXPECT_EQ(recorded.header("x-empty"), "");
    // Nothing of libcurl's own: no 100-continue handshake, no cookies.
    EXPECT_FALSE(recorded.header("expect"));
    EXPECT_FALSE(recorded.header("cookie"));
}

TEST_F(HTTPStreamTest, RefusesAHeaderThatCannotBeSentAsOneLine)
{
    struct Case {
        const char* name;
        std::string field;
        std::string value;
    };
    const Case cases[] = {
        { "CR LF in a value", "Authorization", "Bearer k\r\nX-Injected: 1" },
        { "LF in a value", "Authorization", "Bearer k\nX-Injected: 1" },
        { "CR in a value", "X-Note", "a\rb" },
        { "NUL in a value", "Authorization", std::string("Bearer k\0tail", 13) },
        { "CR LF in a name", "X-Note\r\nX-Injected", "1" },
        { "NUL in a name", std::string("X-Note\0X", 9), "1" },
        { "colon in a name", "Authorization: Bearer other\r", "1" },
        { "colon in a name, no line end", "X-Note: injected", "1" },
        { "empty name", "", "1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = test::getRequest(gateway.url("/v1/responses"));
        request.setHeader(c.field, c.value);
        auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
        EXPECT_THAT([&] { (void)stream->open(request, std::make_shared<HTTPSessionPool>()); },
            test::ThrowsAgentError("invalid_header", "Invalid header"));
        // Nothing was started: no dispatch mark, and the end is known at once.
        EXPECT_TRUE(JSON::equals(stream->observed(), JSON(JSON::Object {})));
        EXPECT_TRUE(JSON::equals(run(stream->endObservation()), JSON(JSON::Object {})));
    }
    // A field that fits goes out beside them as it is.
    gateway.enqueue(Reply::text(200, "text/plain", "ok"));
    auto request = test::getRequest(gateway.url("/v1/responses"));
    request.setHeader("X-Note", "a b\tc");
    EXPECT_EQ(exchange(request).body, "ok");
    ASSERT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(gateway.requests().at(0).header("x-note"), "a b\tc");
}

// A caller that asks for an encoding reads the body decoded, never as
// compressed bytes; a caller that does not ask sends no Accept-Encoding.
TEST_F(HTTPStreamTest, DecodesTheEncodingItAskedFor)
{
    const std::vector<std::string> events { "data: {\"type\":\"one\"}\n\n", "data: {\"type\":\"two\"}\n\n" };
    // The two events in gzip's format, each piece flushed so that it can be
    // decoded as soon as it arrives, the way a streaming gateway writes them.
    const std::vector<std::string> compressed {
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4a\x49\x2c\x49\xb4\x52\xa8\x56\x2a\xa9\x2c\x48\x55"
                    "\xb2\x52\xca\xcf\x4b\x55\xaa\xe5\xe2\x02\x00\x00\x00\xff\xff", 38),
        std::string("\x4b\x41\x15\x2d\x29\xcf\x07\x89\x02\x00\x69\x7b\x59\xe9\x2c\x00\x00\x00", 18),
    };
    gateway.enqueue(Reply::eventStream(compressed).withHeader("Content-Encoding", "gzip"));
    auto request = test::postRequest(gateway.url("/v1/responses"), "{}");
    request.setHeader("Accept-Encoding", "gzip");
    const Received received = exchange(request);
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.body, events[0] + events[1]);
    ASSERT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(gateway.requests().at(0).header("accept-encoding"), "gzip");

    gateway.enqueue(Reply::eventStream(events));
    EXPECT_EQ(exchange(test::postRequest(gateway.url("/v1/responses"), "{}")).body, events[0] + events[1]);
    ASSERT_EQ(gateway.requestCount(), 2);
    EXPECT_FALSE(gateway.requests().at(1).header("accept-encoding"));
}

asio::awaitable<void> readPartsOneByOne(HTTPStream* stream, HTTPPartSequence* parts, std::vector<std::size_t>* sizes,
    std::vector<double>* times, std::vector<std::size_t>* bufferedBeforeConsume, JSON* observedAtEnd, bool* ended)
{
    auto head = co_await parts->next();
    if (!head || !head->isHead())
        co_return;
    auto part = co_await parts->next();
    // The transfer completes while the first part is still in the consumer's hands.
    *observedAtEnd = co_await stream->endObservation();
    while (part && part->bytes()) {
        sizes->push_back(part->bytes()->data.size());
        times->push_back(part->bytes()->at);
        bufferedBeforeConsume->push_back(parts->bufferedCount());
        stream->consume(static_cast<std::int64_t>(part->bytes()->data.size()));
        part = co_await parts->next();
    }
    *ended = !part.has_value();
}

TEST_F(HTTPStreamTest, HandsOutThirtyTwoKiBPartsOneConsumptionAtATime)
{
    gateway.enqueue(Reply::text(200, "application/octet-stream", std::string(100'000, 'p')));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/blob")));

    std::vector<std::size_t> sizes;
    std::vector<double> times;
    std::vector<std::size_t> buffered;
    JSON observed;
    bool ended = false;
    run(readPartsOneByOne(stream.get(), &parts, &sizes, &times, &buffered, &observed, &ended));

    EXPECT_EQ(JSON::stringValue(mark(observed, "transportOutcome")), "eof");
    EXPECT_EQ(JSON::integerValue(mark(observed, "responseObservedBytes")), 100'000);
    EXPECT_THAT(sizes, ElementsAre(32'768, 32'768, 32'768, 1'696));
    // Everything had arrived, yet no part waited beside the one in hand:
    // each is handed over only after the one before was consumed.
    EXPECT_THAT(buffered, ElementsAre(0, 0, 0, 0));
    EXPECT_TRUE(ended);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LE(times[i - 1], times[i]);
}

asio::awaitable<void> holdFirstPart(HTTPPartSequence* parts, std::int64_t* firstSize)
{
    (void)co_await parts->next();
    auto part = co_await parts->next();
    *firstSize = part && part->bytes() ? static_cast<std::int64_t>(part->bytes()->data.size()) : 0;
}

TEST(HTTPStream, PausesTheTransferWhileTheConsumerHoldsBack)
{
    // More than the kernel's socket buffers on both ends can hold, so that a
    // paused client stalls the gateway's writes.
    constexpr std::int64_t total = 64 * 1024 * 1024;
    EventLoop loop(2);
    fakegateway::FakeGateway gateway;
    fakegateway::FakeGateway::Options options;
    options.sendBufferBytes = 65'536;
    gateway.start(options);
    gateway.enqueue(Reply { .steps = { Step::head(), Step::flood("flood", std::string(65'536, 'f'), total / 65'536) } }
                        .withHeader("content-type", "application/octet-stream"));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/flood")));
    const auto run = [&](asio::awaitable<void> body) { runBlocking(loop.executor(), std::move(body)); };

    std::int64_t firstSize = 0;
    run(holdFirstPart(&parts, &firstSize));
    EXPECT_GT(firstSize, 0);
    EXPECT_LE(firstSize, 32'768);

    // Without consumption the transfer pauses once a quarter of the 4 MiB
    // buffer limit waits: the bytes received stop short of the flood, which
    // stays unfinished, and the gateway's writes stall.
    const auto receivedBytes = [&] { return JSON::integerValue(mark(stream->observed(), "responseObservedBytes")).value_or(0); };
    (void)test::waitUntil([&] { return receivedBytes() >= 1'048'576; });
    EXPECT_GE(receivedBytes(), 1'048'576);
    const auto report = gateway.waitForBlocked("flood", std::chrono::seconds(20));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->blocked);
    EXPECT_FALSE(gateway.waitForFlood("flood", std::chrono::milliseconds(300)));
    EXPECT_LT(receivedBytes(), total);
    EXPECT_EQ(parts.bufferedCount(), 0u);

    // Consuming resumes the transfer, and every byte arrives in order.
    stream->consume(firstSize);
    Received rest;
    run(test::readAll(stream.get(), &parts, &rest));
    EXPECT_FALSE(rest.error);
    EXPECT_EQ(static_cast<std::int64_t>(rest.body.size()) + firstSize, total);
    EXPECT_EQ(rest.body, std::string(rest.body.size(), 'f'));
    const auto finished = gateway.waitForFlood("flood", std::chrono::seconds(20));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->bytesWritten, total);
}

TEST_F(HTTPStreamTest, DoesNotFollowARedirect)
{
    gateway.enqueue(Reply::redirect(302, gateway.url("/elsewhere")));
    gateway.enqueue(Reply::text(200, "text/plain", "followed"));
    const Received received = exchange(test::getRequest(gateway.url("/v1/responses")));

    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.status(), 302);
    EXPECT_EQ(received.head->headers.at("location"), gateway.url("/elsewhere"));
    EXPECT_EQ(received.body, "");
    EXPECT_EQ(gateway.requestCount(), 1);
}

TEST_F(HTTPStreamTest, ErrorStatusIsDeliveredWithItsBody)
{
    gateway.enqueue(Reply::error(429, { .message = "slow down" }).withHeader("retry-after", "3"));
    const Received received = exchange(test::getRequest(gateway.url("/v1/responses")));

    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.status(), 429);
    EXPECT_EQ(received.head->headers.at("retry-after"), "3");
    EXPECT_NE(received.body.find("slow down"), std::string::npos);
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "eof");
}

TEST_F(HTTPStreamTest, EmptyBodyHasNoBodyMarks)
{
    gateway.enqueue(Reply::text(200, "text/plain", ""));
    const Received received = exchange(test::getRequest(gateway.url("/empty")));

    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.status(), 200);
    EXPECT_TRUE(received.partSizes.empty());
    EXPECT_TRUE(JSON::isNull(mark(lastObserved, "firstBodyByte")));
    EXPECT_TRUE(JSON::isNull(mark(lastObserved, "responseObservedBytes")));
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "eof");
}

TEST_F(HTTPStreamTest, FailureBeforeAnyResponse)
{
    struct Case {
        const char* name;
        bool gatewayStopped;
        URLError::Code code;
    };
    const Case cases[] = {
        { "connection refused", true, URLError::Code::cannotConnectToHost },
        { "closed before the head", false, URLError::Code::networkConnectionLost },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakegateway::FakeGateway local;
        local.start();
        const std::string url = local.url("/v1/responses");
        if (c.gatewayStopped)
            local.stop();
        else
            local.enqueue(Reply::closeBeforeHead());

        auto pool = std::make_shared<HTTPSessionPool>();
        const Received received = exchange(test::getRequest(url), pool);
        const auto error = urlErrorOf(received);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(received.head);
        EXPECT_TRUE(JSON::isNull(mark(lastObserved, "firstHTTPByte")));
        EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "error");
        // A transport failure discards the pooled session.
        EXPECT_TRUE(pool->recency().empty());
    }
}

TEST_F(HTTPStreamTest, CloseMidBodyDeliversWhatArrivedThenFails)
{
    gateway.enqueue(Reply::text(200, "application/octet-stream", std::string(50'000, 'c')).closeAfterBodyBytes(40'000));
    const Received received = exchange(test::getRequest(gateway.url("/cut")));

    EXPECT_EQ(received.status(), 200);
    EXPECT_EQ(received.body, std::string(40'000, 'c'));
    const auto error = urlErrorOf(received);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::networkConnectionLost);
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "error");
}

asio::awaitable<void> readHeadThenStop(HTTPStream* stream, HTTPPartSequence* parts, JSON* observed, bool* endedAfterStop)
{
    (void)co_await parts->next();
    parts->terminate();
    *observed = co_await stream->endObservation();
    *endedAfterStop = !(co_await parts->next()).has_value();
}

TEST_F(HTTPStreamTest, StoppingEarlyCancelsAndKeepsThePooledSession)
{
    gateway.enqueue(Reply::eventStream({ "data: a\n\n", "data: b\n\n" }).stallBetweenWrites("hold", std::chrono::seconds(20)));
    auto pool = std::make_shared<HTTPSessionPool>();
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/v1/responses")), pool, "k");

    JSON observed;
    bool endedAfterStop = false;
    run(readHeadThenStop(stream.get(), &parts, &observed, &endedAfterStop));
    gateway.release("hold");

    EXPECT_EQ(JSON::stringValue(mark(observed, "transportOutcome")), "cancelled");
    EXPECT_TRUE(JSON::numberValue(mark(observed, "httpEnd")));
    EXPECT_TRUE(endedAfterStop);
    EXPECT_THAT(pool->recency(), ElementsAre("k"));
}

asio::awaitable<void> waitForParts(HTTPPartSequence* parts, bool* cancelled)
{
    try {
        while (co_await parts->next()) {
        }
    } catch (const Cancelled&) {
        *cancelled = true;
    }
}

asio::awaitable<void> joinTask(TaskHandle task)
{
    co_await task.join();
}

TEST_F(HTTPStreamTest, CancellingTheWaitingConsumerCancelsTheExchange)
{
    gateway.enqueue(Reply::text(200, "text/plain", "late").beforeHead(Step::stall("hold", std::chrono::seconds(20))));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/slow")));

    bool cancelled = false;
    auto task = spawnTask(loop.executor(), waitForParts(&parts, &cancelled), "consumer");
    ASSERT_TRUE(gateway.waitForStalls("hold", 1, std::chrono::seconds(10)));
    task.cancel();
    run(joinTask(task));
    const JSON observed = run(stream->endObservation());
    gateway.release("hold");

    EXPECT_TRUE(cancelled);
    EXPECT_EQ(JSON::stringValue(mark(observed, "transportOutcome")), "cancelled");
}

TEST_F(HTTPStreamTest, EndObservationGivesUpAfterOneSecond)
{
    gateway.enqueue(Reply::text(200, "text/plain", "late").beforeHead(Step::stall("hold", std::chrono::seconds(20))));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/slow")));

    const JSON observed = run(stream->endObservation());
    EXPECT_TRUE(JSON::numberValue(mark(observed, "dispatch")));
    EXPECT_TRUE(JSON::isNull(mark(observed, "httpEnd")));
    EXPECT_TRUE(JSON::isNull(mark(observed, "transportOutcome")));
    gateway.release("hold");
    Received received;
    run(test::readAll(stream.get(), &parts, &received));
    EXPECT_EQ(received.body, "late");
}

TEST(HTTPStream, EndObservationOfAnUnopenedExchangeReturnsAtOnce)
{
    EventLoop loop(1);
    auto stream = std::make_shared<HTTPStream>(0);
    const JSON observed = runBlocking(loop.executor(), stream->endObservation());
    EXPECT_TRUE(JSON::equals(observed, JSON(JSON::Object {})));
}

asio::awaitable<void> lookUpTimes(HTTPStream* stream, HTTPPartSequence* parts, std::vector<double>* found)
{
    (void)co_await parts->next();
    auto part = co_await parts->next();
    if (!part || !part->bytes())
        co_return;
    const auto size = static_cast<std::int64_t>(part->bytes()->data.size());
    found->push_back(part->bytes()->at);
    found->push_back(stream->receiveTime(size, -1));
    found->push_back(stream->receiveTime(1'000'000, -1));
    stream->consume(size);
    found->push_back(stream->receiveTime(size, -1));
    while (auto more = co_await parts->next()) {
    }
}

TEST_F(HTTPStreamTest, ReceiveTimeLooksUpUnconsumedBytes)
{
    gateway.enqueue(Reply::text(200, "text/plain", std::string(1000, 'r')));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/r")));
    std::vector<double> found;
    run(lookUpTimes(stream.get(), &parts, &found));

    ASSERT_EQ(found.size(), 4u);
    EXPECT_GT(found[0], 0);
    EXPECT_EQ(found[1], found[0]); // the delivery's own time
    EXPECT_EQ(found[2], -1);       // beyond everything received
    EXPECT_EQ(found[3], -1);       // dropped once consumed
}

TEST_F(HTTPStreamTest, ConsumeClampsItsCount)
{
    gateway.enqueue(Reply::text(200, "text/plain", "abc"));
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(test::getRequest(gateway.url("/c")));
    stream->consume(-5);
    stream->consume(1'000'000);
    Received received;
    run(test::readAll(stream.get(), &parts, &received));
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.body, "abc");
}

TEST_F(HTTPStreamTest, IgnoresProxiesNamedInTheEnvironment)
{
    gateway.enqueue(Reply::text(200, "text/plain", "direct"));
    const Received received = [&] {
        quix::test::ScopedVariable httpProxy("http_proxy", "http://127.0.0.1:9");
        quix::test::ScopedVariable allProxy("ALL_PROXY", "http://127.0.0.1:9");
        return exchange(test::getRequest(gateway.url("/p")));
    }();
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.body, "direct");
}

TEST_F(HTTPStreamTest, IdleLimitEndsASilentExchange)
{
    gateway.enqueue(Reply::text(200, "text/plain", "late").beforeHead(Step::stall("hold", std::chrono::seconds(20))));
    auto request = test::getRequest(gateway.url("/silent"));
    request.timeout = 1;
    const Received received = exchange(request);
    gateway.release("hold");
    const auto error = urlErrorOf(received);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::timedOut);
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "error");
}

TEST_F(HTTPStreamTest, IdleLimitNeverCutsAStreamThatKeepsSending)
{
    // Eight pieces 0.4 s apart, with an idle limit of two seconds: the whole
    // exchange takes longer than the limit, no gap does, even when a loaded
    // machine stretches a gap severalfold.
    std::vector<std::string> pieces(8, "data: tick\n\n");
    gateway.enqueue(Reply::eventStream(pieces).delayBetweenWrites(std::chrono::milliseconds(400)));
    auto request = test::getRequest(gateway.url("/ticks"));
    request.timeout = 2;
    const Received received = exchange(request);
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.body.size(), 8 * std::string("data: tick\n\n").size());
}

// Keep-alives of one byte, each well within the idle limit of the one before
// but fewer than one byte a second on average: the stream keeps sending, so
// it is not cut, however little each sending brings. (Real time: the gaps
// are half the limit, so only a stream cut for its low rate fails here.)
TEST_F(HTTPStreamTest, IdleLimitNeverCutsSparseKeepAlives)
{
    std::vector<std::string> pieces(5, "\n");
    pieces.push_back("data: done\n\n");
    gateway.enqueue(Reply::eventStream(pieces).delayBetweenWrites(std::chrono::milliseconds(1'500)));
    auto request = test::getRequest(gateway.url("/keep-alive"));
    request.timeout = 3;
    const Received received = exchange(request);
    EXPECT_FALSE(received.error);
    EXPECT_EQ(received.body, "\n\n\n\n\ndata: done\n\n");
    EXPECT_EQ(JSON::stringValue(mark(lastObserved, "transportOutcome")), "eof");
}

TEST_F(HTTPStreamTest, IdleLimitEndsAStreamThatFallsSilent)
{
    gateway.enqueue(Reply::eventStream({ "data: first\n\n", "data: never\n\n" }).stallBetweenWrites("hold", std::chrono::seconds(30)));
    auto request = test::getRequest(gateway.url("/silent-later"));
    request.timeout = 1;
    const auto started = std::chrono::steady_clock::now();
    const Received received = exchange(request);
    const auto took = std::chrono::steady_clock::now() - started;
    gateway.release("hold");
    EXPECT_EQ(received.body, "data: first\n\n");
    const auto error = urlErrorOf(received);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), URLError::Code::timedOut);
    // Cut for its silence, long before the gateway would have gone on.
    EXPECT_LT(took, std::chrono::seconds(20));
}

asio::awaitable<void> holdFirstPartThenReadAll(HTTPStream* stream, HTTPPartSequence* parts,
    std::function<void()> whileHeld, test::Received* out)
{
    auto head = co_await parts->next();
    if (head && head->head())
        out->head = *head->head();
    auto first = co_await parts->next();
    if (!first || !first->bytes())
        co_return;
    whileHeld();
    out->body += first->bytes()->data;
    stream->consume(static_cast<std::int64_t>(first->bytes()->data.size()));
    co_await test::readAll(stream, parts, out);
}

// A consumer that holds the transfer back longer than the idle limit is not
// the server falling silent: the paused transfer is not cut, and the limit
// runs afresh once it resumes.
TEST(HTTPStream, IdleLimitDoesNotRunWhileTheConsumerHoldsTheTransfer)
{
    constexpr std::int64_t total = 16 * 1024 * 1024;
    EventLoop loop(2);
    fakegateway::FakeGateway gateway;
    fakegateway::FakeGateway::Options options;
    options.sendBufferBytes = 65'536;
    gateway.start(options);
    gateway.enqueue(Reply { .steps = { Step::head(), Step::flood("flood", std::string(65'536, 'f'), total / 65'536) } }
                        .withHeader("content-type", "application/octet-stream"));
    auto request = test::getRequest(gateway.url("/flood"));
    request.timeout = 1;
    auto stream = std::make_shared<HTTPStream>(HTTPStream::defaultBufferLimit);
    auto parts = stream->open(request);

    test::Received received;
    const auto hold = [&] {
        // Paused once a quarter of the buffer limit waits; then held for
        // three times the limit.
        const auto report = gateway.waitForBlocked("flood", std::chrono::seconds(20));
        EXPECT_TRUE(report && report->blocked);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    };
    runBlocking(loop.executor(), holdFirstPartThenReadAll(stream.get(), &parts, hold, &received));
    EXPECT_FALSE(received.error);
    EXPECT_EQ(static_cast<std::int64_t>(received.body.size()), total);
}

} // namespace
} // namespace quix
