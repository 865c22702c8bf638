#include "Concurrency/detail/Suspension.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Spawning.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>

namespace quix {
namespace {

using test::runUntilIdle;

struct Seen {
    std::string outcome;
    bool continuedWhileParking { false };
};

// A park function that breaks the old rule on purpose: it hands the waiter
// over (resumes it itself, or lets another thread resume it), then runs the
// loop from inside park, and writes into the coroutine's frame afterwards.
// The coroutine runs on the plain executor, so no strand holds its
// continuation back: only suspend() itself can.
asio::awaitable<void> parkAndHandOver(asio::io_context* context, bool fromAnotherThread, std::error_code error,
    Seen* seen)
{
    bool parking = false;
    const detail::Park park = [context, fromAnotherThread, error, &parking](detail::WaiterPtr waiter) {
        parking = true;
        if (fromAnotherThread)
            std::thread([waiter, error] { waiter->resume(error); }).join();
        else
            waiter->resume(error);
        context->poll();
        parking = false;
    };
    const detail::Unpark unpark;
    try {
        co_await detail::suspend(park, unpark);
        seen->outcome = "continued";
    } catch (const Cancelled&) {
        seen->outcome = "cancelled";
    }
    seen->continuedWhileParking = parking;
}

TEST(Suspend, CoroutineContinuesOnlyAfterParkReturned)
{
    struct Case {
        const char* name;
        bool fromAnotherThread;
        std::error_code error;
        const char* outcome;
    };
    const Case cases[] = {
        { "resumed by park itself", false, {}, "continued" },
        { "resumed by another thread during park", true, {}, "continued" },
        { "aborted during park", true, asio::error::operation_aborted, "cancelled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        Seen seen;
        std::exception_ptr escaped;
        asio::co_spawn(context.get_executor(),
            detail::runAsRoot(parkAndHandOver(&context, c.fromAnotherThread, c.error, &seen)),
            [&escaped](std::exception_ptr error) { escaped = std::move(error); });
        runUntilIdle(context);

        EXPECT_EQ(seen.outcome, c.outcome);
        EXPECT_FALSE(seen.continuedWhileParking);
        EXPECT_FALSE(escaped);
    }
}

} // namespace
} // namespace quix
