// Notices of draft writes reach the main thread, and only the newest of a
// chat is applied.

#include "Drafts/DraftWriteEvents.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quix::app {
namespace {

struct Applied {
    std::string chatID;
    bool hasContent;
    bool onMainThread;

    friend bool operator==(const Applied&, const Applied&) = default;
};

struct DraftWriteEventsTest : ::testing::Test {
    VirtualClock clock;
    MainQueue queue { clock };
    std::vector<Applied> applied;
    DraftWriteEvents events { queue, [this](const std::string& chatID, bool hasContent) {
                                 applied.push_back({ chatID, hasContent, queue.isMainThread() });
                             } };
};

TEST_F(DraftWriteEventsTest, NoticesAreAppliedOnTheMainQueueOnly)
{
    const DraftWriteEvents::Handler handler = events.handler();
    handler("a", true, 1);
    EXPECT_TRUE(applied.empty());
    queue.runUntilIdle();
    EXPECT_EQ(applied, (std::vector<Applied> { { "a", true, true } }));

    std::thread writer([&] { handler("b", false, 1); });
    writer.join();
    queue.runUntilIdle();
    EXPECT_EQ(applied.back(), (Applied { "b", false, true }));
}

TEST_F(DraftWriteEventsTest, OnlyANewerSequenceOfAChatIsApplied)
{
    struct Notice {
        std::string chatID;
        bool hasContent;
        std::int64_t sequence;
        bool appliedNow;
    };
    const DraftWriteEvents::Handler handler = events.handler();
    for (const Notice& notice : std::vector<Notice> {
             { "a", true, 5, true },
             { "a", false, 4, false },
             { "a", false, 5, false },
             { "b", false, 1, true },
             { "a", false, 6, true },
             { "b", true, 3, true },
             { "b", false, 2, false },
         }) {
        SCOPED_TRACE(notice.chatID + " " + std::to_string(notice.sequence));
        const std::size_t before = applied.size();
        handler(notice.chatID, notice.hasContent, notice.sequence);
        queue.runUntilIdle();
        ASSERT_EQ(applied.size(), before + (notice.appliedNow ? 1 : 0));
        if (notice.appliedNow) {
            EXPECT_EQ(applied.back(), (Applied { notice.chatID, notice.hasContent, true }));
        }
    }
}

TEST_F(DraftWriteEventsTest, TheHandlerOutlivesItsMaker)
{
    DraftWriteEvents::Handler handler;
    std::vector<std::string> late;
    {
        DraftWriteEvents shortLived(queue, [&](const std::string& chatID, bool) { late.push_back(chatID); });
        handler = shortLived.handler();
    }
    handler("a", true, 1);
    queue.runUntilIdle();
    EXPECT_EQ(late, (std::vector<std::string> { "a" }));
}

} // namespace
} // namespace quix::app
