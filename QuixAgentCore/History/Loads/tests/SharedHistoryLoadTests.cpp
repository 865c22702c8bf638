#include "History/Loads/SharedHistoryLoad.h"

#include "Concurrency/Task.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quix {
namespace {

// How one reader's wait ended.
struct Reading {
    bool finished { false };
    std::string outcome;
};

asio::awaitable<void> read(SharedHistoryLoad::Waiter waiter, std::shared_ptr<Reading> reading)
{
    try {
        co_await waiter.wait();
        reading->outcome = "success";
    } catch (const Cancelled&) {
        reading->outcome = "cancelled";
    } catch (const AgentError& error) {
        reading->outcome = error.code + ": " + error.message;
    }
    reading->finished = true;
}

// A load task that only ends when cancelled, the way a long replay does.
asio::awaitable<void> endless(std::shared_ptr<bool> cancelled, std::shared_ptr<CompletionSignal> never)
{
    try {
        co_await never->wait();
    } catch (const Cancelled&) {
        *cancelled = true;
    }
}

class SharedHistoryLoadTest : public ::testing::Test {
protected:
    std::shared_ptr<Reading> startReader(SharedHistoryLoad& load, TaskHandle* handle = nullptr)
    {
        auto reading = std::make_shared<Reading>();
        std::optional<SharedHistoryLoad::Waiter> waiter = load.join();
        EXPECT_TRUE(waiter);
        if (!waiter)
            return reading;
        TaskHandle task = spawnTask(context.get_executor(), read(std::move(*waiter), reading), "test reader");
        if (handle)
            *handle = task;
        test::runUntilIdle(context);
        return reading;
    }

    TaskHandle startEndlessTask(std::shared_ptr<bool> cancelled)
    {
        return spawnTask(context.get_executor(), endless(std::move(cancelled), never), "test load");
    }

    asio::io_context context;
    std::shared_ptr<SharedHistoryLoad> load { std::make_shared<SharedHistoryLoad>(context.get_executor()) };
    std::shared_ptr<CompletionSignal> never { std::make_shared<CompletionSignal>(context.get_executor()) };
};

TEST_F(SharedHistoryLoadTest, TwoReadersOfOneLoadReceiveItsOneOutcome)
{
    auto first = startReader(*load);
    auto second = startReader(*load);
    EXPECT_FALSE(first->finished);
    load->finish(std::make_exception_ptr(AgentError("history_changed", "The conversation kept changing while its history loaded. Try again.")));
    test::runUntilIdle(context);
    EXPECT_EQ(first->outcome, "history_changed: The conversation kept changing while its history loaded. Try again.");
    EXPECT_EQ(second->outcome, first->outcome);
}

TEST_F(SharedHistoryLoadTest, AReaderJoiningAfterTheOutcomeGetsItAtOnce)
{
    load->finish(nullptr);
    auto late = startReader(*load);
    EXPECT_TRUE(late->finished);
    EXPECT_EQ(late->outcome, "success");
    EXPECT_FALSE(load->isRetired());
}

TEST_F(SharedHistoryLoadTest, ACancelledReaderLeavesWhileTheOtherWaitsOn)
{
    auto taskCancelled = std::make_shared<bool>(false);
    load->attach(startEndlessTask(taskCancelled));
    TaskHandle firstTask;
    auto first = startReader(*load, &firstTask);
    auto second = startReader(*load);
    firstTask.cancel();
    test::runUntilIdle(context);
    EXPECT_EQ(first->outcome, "cancelled");
    EXPECT_FALSE(second->finished);
    EXPECT_FALSE(*taskCancelled);
    EXPECT_FALSE(load->isRetired());
    load->finish(nullptr);
    test::runUntilIdle(context);
    EXPECT_EQ(second->outcome, "success");
    never->set();
    test::runUntilIdle(context);
}

TEST_F(SharedHistoryLoadTest, TheLastReaderLeavingRetiresTheLoadAndCancelsItsTask)
{
    auto taskCancelled = std::make_shared<bool>(false);
    load->attach(startEndlessTask(taskCancelled));
    TaskHandle readerTask;
    auto reader = startReader(*load, &readerTask);
    readerTask.cancel();
    test::runUntilIdle(context);
    EXPECT_EQ(reader->outcome, "cancelled");
    EXPECT_TRUE(load->isRetired());
    EXPECT_TRUE(*taskCancelled);
    EXPECT_FALSE(load->join());
}

TEST_F(SharedHistoryLoadTest, AttachingToARetiredLoadCancelsTheTaskAtOnce)
{
    load->retire();
    auto taskCancelled = std::make_shared<bool>(false);
    load->attach(startEndlessTask(taskCancelled));
    test::runUntilIdle(context);
    EXPECT_TRUE(*taskCancelled);
    EXPECT_FALSE(load->join());
}

TEST_F(SharedHistoryLoadTest, RetiringCancelsTheTaskAndItsFinishCompletesTheReaders)
{
    auto reader = startReader(*load);
    auto taskCancelled = std::make_shared<bool>(false);
    load->attach(startEndlessTask(taskCancelled));
    load->retire();
    test::runUntilIdle(context);
    EXPECT_TRUE(*taskCancelled);
    EXPECT_FALSE(reader->finished);
    load->finish(std::make_exception_ptr(Cancelled()));
    test::runUntilIdle(context);
    EXPECT_EQ(reader->outcome, "cancelled");
}

TEST_F(SharedHistoryLoadTest, AReaderCancelledAfterTheOutcomeStillEndsCancelled)
{
    TaskHandle readerTask;
    auto reading = std::make_shared<Reading>();
    std::optional<SharedHistoryLoad::Waiter> waiter = load->join();
    ASSERT_TRUE(waiter);
    load->finish(nullptr);
    readerTask = spawnTask(context.get_executor(), read(std::move(*waiter), reading), "test reader");
    // Cancelled before its first step: the outcome is there, the reader no
    // longer wants it.
    readerTask.cancel();
    test::runUntilIdle(context);
    EXPECT_EQ(reading->outcome, "cancelled");
}

TEST(HistoryReadResult, OnlyTheFirstCompletionCounts)
{
    asio::io_context context;
    HistoryReadResult<int> box(context.get_executor());
    box.resume(1);
    box.resume(2);
    std::optional<int> value;
    (void)spawnTask(context.get_executor(),
        [](HistoryReadResult<int>* box, std::optional<int>* value) -> asio::awaitable<void> {
            *value = co_await box->value();
        }(&box, &value),
        "test box");
    test::runUntilIdle(context);
    EXPECT_EQ(value, 1);
}

} // namespace
} // namespace quix
