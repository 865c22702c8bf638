#include "Concurrency/WorkerPool.h"

#include "Concurrency/Actor.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quix {
namespace {

// Coroutine lambdas capture nothing (a closure dies before its coroutine);
// they take what they need as parameters.

struct Outcome {
    std::vector<std::string> entries;
};

// Runs a job that blocks until `release` is fulfilled, and notes the result.
asio::awaitable<void> runBlockedJob(WorkerPool* pool, std::shared_future<void> release, std::string name, Outcome* outcome)
{
    try {
        auto job = [release, name] {
            release.wait();
            return name + " ran";
        };
        auto result = co_await pool->run(std::move(job));
        outcome->entries.push_back(result);
    } catch (const WorkerPoolFull& full) {
        outcome->entries.push_back(name + ": " + full.what());
    }
}

TEST(WorkerPool, RefusesBeyondWorkersAndWaitingPlaces)
{
    struct Case {
        const char* name;
        std::size_t workers;
        std::size_t waitingPlaces;
        const char* refusal;
    };
    const Case cases[] = {
        { "one worker, one place", 1, 1, "Worker pool full (workers: 1, waiting places: 1)" },
        { "two workers, no place", 2, 0, "Worker pool full (workers: 2, waiting places: 0)" },
        { "two workers, three places", 2, 3, "Worker pool full (workers: 2, waiting places: 3)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        WorkerPool pool(c.workers, c.waitingPlaces);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        Outcome outcome;
        const std::size_t accepted = c.workers + c.waitingPlaces;
        for (std::size_t i = 0; i <= accepted; ++i)
            spawnTask(context.get_executor(), runBlockedJob(&pool, released, "job " + std::to_string(i), &outcome), "job");
        context.restart();
        context.poll();

        // The last one asked while every worker and waiting place was taken.
        ASSERT_EQ(outcome.entries.size(), 1u);
        EXPECT_EQ(outcome.entries[0], "job " + std::to_string(accepted) + ": " + c.refusal);

        release.set_value();
        context.restart();
        context.run(); // returns when every accepted job has come back
        EXPECT_EQ(outcome.entries.size(), accepted + 1);
        for (std::size_t i = 0; i < accepted; ++i) {
            EXPECT_NE(std::find(outcome.entries.begin(), outcome.entries.end(), "job " + std::to_string(i) + " ran"),
                outcome.entries.end());
        }

        // Room again once the jobs have ended.
        spawnTask(context.get_executor(), runBlockedJob(&pool, released, "again", &outcome), "job");
        context.restart();
        context.run();
        EXPECT_EQ(outcome.entries.back(), "again ran");
    }
}

TEST(WorkerPool, ReturnsTheJobsErrorToTheCaller)
{
    asio::io_context context;
    WorkerPool pool(1, 0);
    std::exception_ptr error;
    spawnTask(context.get_executor(), [](WorkerPool* pool, std::exception_ptr* error) -> asio::awaitable<void> {
        try {
            co_await pool->run([] { throw AgentError("file_unreadable", "Could not read notes.txt"); });
        } catch (...) {
            *error = std::current_exception();
        }
    }(&pool, &error), "reader");
    context.run();

    EXPECT_THAT([&] { std::rethrow_exception(error); }, test::ThrowsAgentError("file_unreadable", "Could not read notes.txt"));
}

struct Where {
    std::thread::id worker;
    std::thread::id resumed;
    bool onStrand { false };
    std::unique_ptr<int> value;
};

TEST(WorkerPool, RunsOnAWorkerAndResumesOnTheCallersStrand)
{
    asio::io_context context;
    Actor actor(context.get_executor());
    WorkerPool pool(2, 2);
    Where where;
    spawnTask(context.get_executor(), actor.onStrand([](Actor* actor, WorkerPool* pool, Where* where) -> asio::awaitable<void> {
        // A move-only result from a move-only function.
        auto job = [where, owned = std::make_unique<int>(5)]() mutable {
            where->worker = std::this_thread::get_id();
            return std::move(owned);
        };
        where->value = co_await pool->run(std::move(job));
        where->resumed = std::this_thread::get_id();
        where->onStrand = actor->isOnStrand();
    }(&actor, &pool, &where)), "caller");
    context.run();

    EXPECT_NE(where.worker, std::this_thread::get_id());
    EXPECT_EQ(where.resumed, std::this_thread::get_id());
    EXPECT_TRUE(where.onStrand);
    ASSERT_TRUE(where.value);
    EXPECT_EQ(*where.value, 5);
}

} // namespace
} // namespace quix
