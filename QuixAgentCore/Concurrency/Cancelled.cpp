#include "Concurrency/Cancelled.h"

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

namespace quix {

asio::awaitable<bool> isCancelled()
{
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> checkCancellation()
{
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw Cancelled();
}

} // namespace quix
