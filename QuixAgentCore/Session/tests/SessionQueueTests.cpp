#include "Session/SessionQueue.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

Submission queued(std::string turnID)
{
    Submission submission;
    submission.commandID = "cmd-" + turnID;
    submission.turnID = std::move(turnID);
    submission.text = "text";
    return submission;
}

JSON receiptOf(const std::string& turnID, const std::string& status)
{
    return JSON::makeObject({
        { "commandId", JSON("cmd-" + turnID) },
        { "turnId", JSON(turnID) },
        { "status", JSON(status) },
        { "state", JSON(status) },
    });
}

TEST(SessionQueue, FindsATurnInItsLaneFollowUpsFirst)
{
    SessionQueue lanes;
    lanes.queue = { queued("a"), queued("both") };
    lanes.steering = { queued("s"), queued("both") };
    struct Case {
        const char* turnID;
        const char* lane;
        std::size_t index;
    };
    const Case cases[] = {
        { "a", "follow-up", 0 },
        { "both", "follow-up", 1 },
        { "s", "steering", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turnID);
        std::string lane;
        const Submission* found = lanes.find(c.turnID, &lane);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->turnID, c.turnID);
        EXPECT_EQ(lane, c.lane);
        EXPECT_EQ(lanes.place(c.turnID), std::make_pair(std::string(c.lane), c.index));
    }
    std::string untouched = "unchanged";
    EXPECT_EQ(lanes.find("gone", &untouched), nullptr);
    EXPECT_EQ(untouched, "unchanged");
    EXPECT_FALSE(lanes.place("gone"));
}

TEST(SessionQueue, RemovesATurnFromBothLanes)
{
    SessionQueue lanes;
    lanes.queue = { queued("a"), queued("b") };
    lanes.steering = { queued("b"), queued("c") };
    lanes.remove("b");
    ASSERT_EQ(lanes.queue.size(), 1u);
    EXPECT_EQ(lanes.queue[0].turnID, "a");
    ASSERT_EQ(lanes.steering.size(), 1u);
    EXPECT_EQ(lanes.steering[0].turnID, "c");
    EXPECT_FALSE(lanes.lanesEmpty());
    lanes.remove("a");
    lanes.remove("c");
    EXPECT_TRUE(lanes.lanesEmpty());
}

TEST(SessionQueue, CountsTheMessageBeingDelivered)
{
    SessionQueue lanes;
    lanes.queue = { queued("a") };
    lanes.steering = { queued("s") };
    EXPECT_EQ(lanes.pendingCount(), 2u);
    lanes.delivering = std::make_pair(std::string("follow-up"), queued("d"));
    EXPECT_EQ(lanes.pendingCount(), 3u);
}

TEST(SessionQueue, FindsTheReceiptOfATurn)
{
    SessionQueue lanes;
    lanes.commands = { receiptOf("a", "queued"), JSON::makeObject({ { "turnId", JSON(7) } }), receiptOf("b", "delivered") };
    EXPECT_TRUE(lanes.hasReceipt("a"));
    EXPECT_TRUE(lanes.hasReceipt("b"));
    EXPECT_FALSE(lanes.hasReceipt("7"));
    EXPECT_FALSE(lanes.hasReceipt("c"));
    JSON* receipt = lanes.receipt("b");
    ASSERT_NE(receipt, nullptr);
    *receipt = receiptOf("b", "failed");
    EXPECT_EQ(JSON::member(lanes.commands[2], "status"), JSON("failed"));
    EXPECT_EQ(lanes.receipt("c"), nullptr);
}

TEST(SessionQueue, StartsWithTheDefaultModesAndAWholeReceiptListDue)
{
    const SessionQueue lanes;
    EXPECT_EQ(lanes.steeringMode, "one-at-a-time");
    EXPECT_EQ(lanes.followUpMode, "one-at-a-time");
    EXPECT_TRUE(lanes.journaled.wholeCommandsDue);
    EXPECT_FALSE(lanes.queuePaused);
}

} // namespace
} // namespace quix
