#pragma once

// A loop on the test's own thread: handlers run only inside run().

#include "Concurrency/Task.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>

#include <memory>

namespace quix::test {

// Starts `body` as a task and returns a flag that is set once it has ended.
inline std::shared_ptr<bool> start(asio::io_context& context, asio::awaitable<void> body)
{
    auto finished = std::make_shared<bool>(false);
    (void)spawnTask(context.get_executor(), [](asio::awaitable<void> body, std::shared_ptr<bool> finished) -> asio::awaitable<void> {
        co_await std::move(body);
        *finished = true;
    }(std::move(body), finished),
        "test body");
    return finished;
}

} // namespace quix::test
