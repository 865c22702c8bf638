#include "Capture/CaptureDelivery.h"

#include "Concurrency/Clock.h"
#include "ManualLoop.h"
#include "Values/Base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix {
namespace {

using test::runUntilIdle;
using test::start;

class Delivery {
public:
    Delivery()
        : delivery(CaptureDelivery::create(context.get_executor(), "EPOCH", [this](JSON frame) { frames.push_back(std::move(frame)); }))
    {
    }

    void run() { runUntilIdle(context); }

    // Sends the packet in a task; the verdict lands in the returned slot.
    std::shared_ptr<std::optional<bool>> send(JSON packet)
    {
        auto verdict = std::make_shared<std::optional<bool>>();
        (void)start(context, [](std::shared_ptr<CaptureDelivery> delivery, JSON packet, std::shared_ptr<std::optional<bool>> verdict) -> asio::awaitable<void> {
            *verdict = co_await delivery->send(std::move(packet));
        }(delivery, std::move(packet), verdict));
        run();
        return verdict;
    }

    void acknowledge(const JSON& frame, bool accepted)
    {
        (void)start(context, delivery->acknowledge(*JSON::stringValue(JSON::member(frame, "transferId")), accepted));
        run();
    }

    void enable()
    {
        (void)start(context, delivery->enable());
        run();
    }

    void close()
    {
        (void)start(context, delivery->close());
        run();
    }

    asio::io_context context;
    std::vector<JSON> frames;
    std::shared_ptr<CaptureDelivery> delivery;
};

// A packet whose canonical encoding is exactly `size` bytes.
JSON packetOfSize(std::size_t size)
{
    const std::size_t envelope = JSON::encodedData(JSON::makeObject({ { "p", JSON("") } })).size();
    return JSON::makeObject({ { "p", JSON(std::string(size - envelope, 'x')) } });
}

TEST(CaptureDelivery, BeforeEnableEveryPacketCountsAsHandledAndNothingIsSent)
{
    Delivery d;
    EXPECT_EQ(*d.send(JSON("p")), true);
    EXPECT_TRUE(d.frames.empty());
    d.close();
    EXPECT_EQ(*d.send(JSON("p")), true);
}

TEST(CaptureDelivery, SendsAWholePacketAndWaitsForItsAcknowledgement)
{
    Delivery d;
    d.enable();
    const JSON packet = packetOfSize(1'048'064);
    auto verdict = d.send(packet);
    EXPECT_FALSE(verdict->has_value());
    ASSERT_EQ(d.frames.size(), 1u);
    const JSON& frame = d.frames[0];
    EXPECT_EQ(JSON::member(frame, "packet"), packet);
    EXPECT_EQ(JSON::member(frame, "v"), JSON(1));
    EXPECT_EQ(JSON::member(frame, "kind"), JSON("capture"));
    EXPECT_EQ(JSON::member(frame, "hostEpoch"), JSON("EPOCH"));
    EXPECT_EQ(JSON::stringValue(JSON::member(frame, "transferId"))->size(), 36u);
    EXPECT_FALSE(JSON::objectMembers(frame).contains("chunk"));

    // Another transfer id leaves it waiting.
    (void)start(d.context, d.delivery->acknowledge("OTHER", true));
    d.run();
    EXPECT_FALSE(verdict->has_value());
    d.acknowledge(frame, true);
    EXPECT_EQ(*verdict, true);
}

TEST(CaptureDelivery, SlicesALargerPacketAndStopsAtTheFirstRefusal)
{
    struct Case { const char* name; std::size_t size; std::size_t slices; std::size_t lastSlice; };
    const Case cases[] = {
        {"one byte over", 1'048'065, 32, 32'257},
        {"33 full slices", 1'081'344, 33, 32'768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivery d;
        d.enable();
        const JSON packet = packetOfSize(c.size);
        auto verdict = d.send(packet);
        std::string joined;
        std::string packetId;
        for (std::size_t i = 0; i < c.slices; ++i) {
            ASSERT_EQ(d.frames.size(), i + 1);
            const JSON& chunk = JSON::member(d.frames[i], "chunk");
            EXPECT_EQ(JSON::integerValue(JSON::member(chunk, "offset")), static_cast<std::int64_t>(i * 32'768));
            EXPECT_EQ(JSON::member(chunk, "final"), JSON(i + 1 == c.slices));
            if (i == 0)
                packetId = *JSON::stringValue(JSON::member(chunk, "packetId"));
            EXPECT_EQ(JSON::member(chunk, "packetId"), JSON(packetId));
            EXPECT_NE(JSON::member(d.frames[i], "transferId"), i ? JSON::member(d.frames[i - 1], "transferId") : JSON());
            const std::size_t size = i + 1 == c.slices ? c.lastSlice : 32'768;
            joined += JSON::encodedData(packet).substr(i * 32'768, size);
            EXPECT_EQ(JSON::member(chunk, "bytes"), JSON(base64Encoded(JSON::encodedData(packet).substr(i * 32'768, size))));
            EXPECT_FALSE(verdict->has_value());
            d.acknowledge(d.frames[i], true);
        }
        EXPECT_EQ(joined, JSON::encodedData(packet));
        EXPECT_EQ(d.frames.size(), c.slices);
        EXPECT_EQ(*verdict, true);
    }

    Delivery refused;
    refused.enable();
    auto verdict = refused.send(packetOfSize(1'048'065));
    refused.acknowledge(refused.frames[0], true);
    refused.acknowledge(refused.frames[1], false);
    EXPECT_EQ(*verdict, false);
    EXPECT_EQ(refused.frames.size(), 2u);
}

TEST(CaptureDelivery, SendersTakeTurnsInOrder)
{
    Delivery d;
    d.enable();
    auto first = d.send(JSON("first"));
    auto second = d.send(JSON("second"));
    auto third = d.send(JSON("third"));
    ASSERT_EQ(d.frames.size(), 1u);
    d.acknowledge(d.frames[0], false);
    EXPECT_EQ(*first, false);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(JSON::member(d.frames[1], "packet"), JSON("second"));
    d.acknowledge(d.frames[1], true);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(JSON::member(d.frames[2], "packet"), JSON("third"));
    d.acknowledge(d.frames[2], true);
    EXPECT_EQ(*second, true);
    EXPECT_EQ(*third, true);
}

TEST(CaptureDelivery, CloseAnswersThePendingSenderAndEveryWaiterWithFalse)
{
    Delivery d;
    d.enable();
    auto pending = d.send(JSON("a"));
    auto waiting1 = d.send(JSON("b"));
    auto waiting2 = d.send(JSON("c"));
    d.close();
    EXPECT_EQ(*pending, false);
    EXPECT_EQ(*waiting1, false);
    EXPECT_EQ(*waiting2, false);
    EXPECT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(*d.send(JSON("d")), false);
    d.close();
    EXPECT_EQ(d.frames.size(), 1u);
}

TEST(CaptureDelivery, APacketThatCannotBeEncodedIsRefusedAndGivesUpItsTurn)
{
    Delivery d;
    d.enable();
    auto verdict = d.send(JSON(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(*verdict, false);
    EXPECT_TRUE(d.frames.empty());
    // The turn was given up.
    auto next = d.send(JSON(1));
    EXPECT_EQ(d.frames.size(), 1u);
    d.close();
    EXPECT_EQ(*next, false);
}

} // namespace
} // namespace quix

namespace quix {
namespace {

// Verdicts as the trace store sees them, on a delivery with a virtual clock.
class TimedDelivery : public ::testing::Test {
protected:
    std::shared_ptr<CaptureVerdict> deliver(JSON packet)
    {
        auto verdict = std::make_shared<CaptureVerdict>(CaptureVerdict::unsent);
        auto done = std::make_shared<bool>(false);
        (void)start(context, [](std::shared_ptr<CaptureDelivery> delivery, JSON packet, std::shared_ptr<CaptureVerdict> verdict,
                                 std::shared_ptr<bool> done) -> asio::awaitable<void> {
            *verdict = co_await delivery->deliver(std::move(packet));
            *done = true;
        }(delivery, std::move(packet), verdict, done));
        runUntilIdle(context);
        finished.push_back(done);
        return verdict;
    }

    void advance(Clock::Duration by)
    {
        clock->advance(by);
        runUntilIdle(context);
    }

    asio::io_context context;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<JSON> frames;
    std::vector<std::shared_ptr<bool>> finished;
    std::shared_ptr<CaptureDelivery> delivery = CaptureDelivery::create(context.get_executor(), "EPOCH",
        [this](JSON frame) { frames.push_back(std::move(frame)); }, clock, std::chrono::seconds(30));
};

TEST_F(TimedDelivery, APacketNotSentForWantOfTheProtocolIsUnsentNotAccepted)
{
    EXPECT_EQ(*deliver(JSON("p")), CaptureVerdict::unsent);
    EXPECT_TRUE(frames.empty());
    (void)start(context, delivery->enable());
    runUntilIdle(context);
    const auto verdict = deliver(JSON("p"));
    ASSERT_EQ(frames.size(), 1u);
    (void)start(context, delivery->acknowledge(*JSON::stringValue(JSON::member(frames[0], "transferId")), true));
    runUntilIdle(context);
    EXPECT_EQ(*verdict, CaptureVerdict::accepted);
}

TEST_F(TimedDelivery, AFrameUnansweredForTheTimeoutIsRefusedAndTheNextGoes)
{
    (void)start(context, delivery->enable());
    runUntilIdle(context);
    const auto first = deliver(JSON("first"));
    const auto second = deliver(JSON("second"));
    ASSERT_EQ(frames.size(), 1u);
    advance(std::chrono::seconds(29));
    EXPECT_FALSE(*finished[0]);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(*finished[0]);
    EXPECT_EQ(*first, CaptureVerdict::refused);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(JSON::member(frames[1], "packet"), JSON("second"));

    // A late answer to the expired frame changes nothing.
    (void)start(context, delivery->acknowledge(*JSON::stringValue(JSON::member(frames[0], "transferId")), true));
    runUntilIdle(context);
    EXPECT_FALSE(*finished[1]);
    (void)start(context, delivery->acknowledge(*JSON::stringValue(JSON::member(frames[1], "transferId")), true));
    runUntilIdle(context);
    EXPECT_EQ(*second, CaptureVerdict::accepted);
    // An answered frame leaves no timer behind.
    EXPECT_EQ(clock->sleeperCount(), 0u);
}

} // namespace
} // namespace quix
