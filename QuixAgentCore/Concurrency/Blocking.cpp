#include "Concurrency/Blocking.h"

#include "Concurrency/EventLoop.h"
#include "Concurrency/detail/Spawning.h"

#include <asio/co_spawn.hpp>

#include <cassert>
#include <future>
#include <memory>

namespace quix {

void runBlocking(asio::any_io_executor executor, asio::awaitable<void> body)
{
    assert(!EventLoop::isLoopThread() && "runBlocking() blocks its thread and must not run on the loop");
    // Shared: the loop thread may still be inside set_value() when this
    // thread wakes up and returns.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(detail::serialExecutor(std::move(executor)), detail::runAsRoot(std::move(body)),
        [done](std::exception_ptr error) {
            if (error)
                done->set_exception(error);
            else
                done->set_value();
        });
    finished.get();
}

} // namespace quix
