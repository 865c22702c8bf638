#include "Journal/JournalSyncWorker.h"

#include "Journal/SessionJournal.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace quix {
namespace {

using test::ThrowsAgentError;
using Sync = SessionJournal::Sync;

// The journal's fsync, counted, and made to fail or to hold until released on
// demand. Shared with the hooks, which run on the sync worker's thread.
struct SynchronizeSeam {
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int calls { 0 };
        bool hold { false };
        bool fail { false };
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    [[nodiscard]] SessionJournal::Hooks hooks() const
    {
        SessionJournal::Hooks hooks;
        hooks.synchronize = [state = state](int fd) {
            std::unique_lock lock(state->lock);
            state->calls += 1;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return !state->hold; });
            if (state->fail) {
                errno = EIO;
                return -1;
            }
            lock.unlock();
            return ::fsync(fd);
        };
        return hooks;
    }

    void setHold(bool hold)
    {
        std::lock_guard guard(state->lock);
        state->hold = hold;
        state->changed.notify_all();
    }
    void setFail(bool fail)
    {
        std::lock_guard guard(state->lock);
        state->fail = fail;
    }
    [[nodiscard]] int calls() const
    {
        std::lock_guard guard(state->lock);
        return state->calls;
    }
    // Blocks until the seam was called `count` times in all.
    void waitForCalls(int count) const
    {
        std::unique_lock lock(state->lock);
        state->changed.wait(lock, [&] { return state->calls >= count; });
    }
};

// The answer of whenDurable, once it comes.
struct Answer {
    std::shared_ptr<std::promise<bool>> promise = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = promise->get_future().share();

    [[nodiscard]] SessionJournal::DurabilityCompletion completion() const
    {
        return [promise = promise](bool durable) { promise->set_value(durable); };
    }
    [[nodiscard]] bool isReady() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    [[nodiscard]] bool get() const { return future.get(); }
};

std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

JSON record(int n)
{
    return JSON::makeObject({ { "type", "custom" }, { "customType", "test.record" }, { "data", JSON(n) } });
}

class JournalSyncWorkerTest : public ::testing::Test {
protected:
    std::unique_ptr<SessionJournal> createJournal()
    {
        return SessionJournal::create(dir.path() / "Sessions" / "S1.jsonl", "S1", "/work/project", test::binding("m1"),
            SessionJournal::Marker::V1, seam.hooks());
    }

    test::TempDir dir;
    SynchronizeSeam seam;
};

TEST_F(JournalSyncWorkerTest, OffsetsAdvanceWithWritesAndDurabilityWithSynchronizations)
{
    auto journal = createJournal();
    const std::uint64_t created = journal->bytes();
    EXPECT_EQ(journal->durableBytes(), created);
    EXPECT_FALSE(journal->isUnsynced());

    journal->append(record(1), "r1", Sync::No);
    const std::uint64_t afterFirst = journal->bytes();
    EXPECT_GT(afterFirst, created);
    EXPECT_EQ(journal->durableBytes(), created);
    EXPECT_TRUE(journal->isUnsynced());

    journal->append(record(2), "r2", Sync::Deferred);
    const std::uint64_t afterSecond = journal->bytes();
    EXPECT_GT(afterSecond, afterFirst);
    Answer answer;
    journal->whenDurable(afterSecond, answer.completion());
    EXPECT_TRUE(answer.get());
    // One synchronization covered both: the one never asked for, too.
    EXPECT_EQ(journal->durableBytes(), afterSecond);
    EXPECT_FALSE(journal->isUnsynced());
    EXPECT_EQ(seam.calls(), 2); // the marker at creation, then the deferred round
}

TEST_F(JournalSyncWorkerTest, OneSynchronizationCoversEveryRecordWrittenBeforeItStarted)
{
    auto journal = createJournal();
    const int atCreation = seam.calls();

    // The first round is held inside fsync while fifty more records are
    // written and acknowledged-to-be; they all wait for one more round.
    seam.setHold(true);
    journal->append(record(0), "r0", Sync::Deferred);
    seam.waitForCalls(atCreation + 1);
    std::vector<Answer> answers;
    for (int n = 1; n <= 50; ++n) {
        journal->append(record(n), "r" + std::to_string(n), Sync::Deferred);
        Answer answer;
        journal->whenDurable(journal->bytes(), answer.completion());
        answers.push_back(answer);
    }
    EXPECT_FALSE(answers.front().isReady());
    seam.setHold(false);

    for (const Answer& answer : answers)
        EXPECT_TRUE(answer.get());
    EXPECT_EQ(seam.calls(), atCreation + 2);
    EXPECT_EQ(journal->synchronizations(), atCreation + 2);
    EXPECT_EQ(journal->durableBytes(), journal->bytes());
}

TEST_F(JournalSyncWorkerTest, FailedSynchronizationPoisonsAndFailsOnlyOffsetsNotYetDurable)
{
    auto journal = createJournal();
    journal->append(record(1), "r1", Sync::Deferred);
    const std::uint64_t durableOffset = journal->bytes();
    Answer first;
    journal->whenDurable(durableOffset, first.completion());
    ASSERT_TRUE(first.get());

    seam.setFail(true);
    journal->append(record(2), "r2", Sync::Deferred);
    const std::uint64_t failedOffset = journal->bytes();
    Answer second;
    journal->whenDurable(failedOffset, second.completion());
    EXPECT_FALSE(second.get());
    EXPECT_TRUE(journal->isPoisoned());
    EXPECT_EQ(journal->durableBytes(), durableOffset);

    // The durable offset stays good; the record stays in the file (written
    // counts as written); later appends and synchronizations are refused.
    Answer earlier;
    journal->whenDurable(durableOffset, earlier.completion());
    EXPECT_TRUE(earlier.isReady());
    EXPECT_TRUE(earlier.get());
    Answer later;
    journal->whenDurable(failedOffset, later.completion());
    EXPECT_TRUE(later.isReady());
    EXPECT_FALSE(later.get());
    EXPECT_NE(test::readFile(journal->url()).find("\"r2\""), std::string::npos);
    EXPECT_THAT([&] { journal->append(record(3), "r3", Sync::Deferred); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    EXPECT_THAT([&] { journal->synchronize(); },
        ThrowsAgentError("session_damaged", "A journal synchronization failed; recover a copy before continuing"));
}

TEST_F(JournalSyncWorkerTest, AWaiterOfADurableOffsetIsAnsweredAtOnceWithoutAThread)
{
    auto journal = createJournal();
    const std::size_t threads = threadCount();
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id answeredOn;
    std::optional<bool> answer;
    journal->whenDurable(journal->bytes(), [&](bool durable) {
        answeredOn = std::this_thread::get_id();
        answer = durable;
    });
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(answeredOn, caller);
    EXPECT_EQ(threadCount(), threads);
}

TEST_F(JournalSyncWorkerTest, CloseFinishesRequestedRoundsSynchronizesOnceMoreAndJoinsTheWorker)
{
    const std::size_t threads = threadCount();
    auto journal = createJournal();
    journal->append(record(1), "r1", Sync::Deferred);
    Answer answer;
    journal->whenDurable(journal->bytes(), answer.completion());
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(threadCount(), threads + 1);

    journal->append(record(2), "r2", Sync::No);
    const int before = seam.calls();
    journal->close();
    EXPECT_EQ(seam.calls(), before + 1);
    EXPECT_EQ(threadCount(), threads);

    // After close a waiter is answered from what is known.
    Answer afterClose;
    journal->whenDurable(journal->bytes() + 1, afterClose.completion());
    EXPECT_TRUE(afterClose.isReady());
    EXPECT_FALSE(afterClose.get());
}

TEST_F(JournalSyncWorkerTest, InlineSynchronizationAnswersDeferredWaitersItCovers)
{
    auto journal = createJournal();
    const int atCreation = seam.calls();
    seam.setHold(true);
    journal->append(record(1), "r1", Sync::Deferred);
    seam.waitForCalls(atCreation + 1);
    journal->append(record(2), "r2", Sync::No);
    Answer answer;
    journal->whenDurable(journal->bytes(), answer.completion());

    // The inline synchronization waits for the round in progress, then
    // covers the second record itself; the worker finds nothing left.
    std::thread release([this] { seam.setHold(false); });
    journal->synchronize();
    release.join();
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(journal->durableBytes(), journal->bytes());
    (void)JournalSyncWorker::settleAll();
    EXPECT_FALSE(journal->isUnsynced());
    EXPECT_EQ(seam.calls(), atCreation + 2);
}

} // namespace
} // namespace quix
