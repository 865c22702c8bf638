#include "Concurrency/detail/Spawning.h"

#include "Concurrency/Cancelled.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <system_error>

namespace quix::detail {

asio::awaitable<void> runAsRoot(asio::awaitable<void> body)
{
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
        co_await std::move(body);
    } catch (const std::system_error& error) {
        if (error.code() == asio::error::operation_aborted)
            throw Cancelled();
        throw;
    }
}

asio::any_io_executor serialExecutor(asio::any_io_executor executor)
{
    if (executor.target<asio::strand<asio::any_io_executor>>()
        || executor.target<asio::strand<asio::io_context::executor_type>>())
        return executor;
    return asio::make_strand(executor);
}

} // namespace quix::detail
