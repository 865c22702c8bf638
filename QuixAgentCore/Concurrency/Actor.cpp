#include "Concurrency/Actor.h"

#include "Concurrency/detail/Spawning.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_state.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>

namespace quix {

namespace detail {

asio::awaitable<void> hop(asio::strand<asio::any_io_executor> strand, asio::awaitable<void> body)
{
    co_await asio::this_coro::throw_if_cancelled(false);
    auto state = co_await asio::this_coro::cancellation_state;
    auto cancellation = std::make_shared<RootCancellation>();
    // A caller cancelled before the hop passes that on: the body starts out
    // cancelled, so its first wait already throws.
    if (state.cancelled() != asio::cancellation_type::none)
        cancellation->cancel(asio::cancellation_type::terminal);

    // The caller's cancellation arrives on the caller's executor, but a
    // cancellation signal may only be emitted where its coroutine runs: the
    // forwarder moves it over to the body's strand.
    auto callerSlot = state.slot();
    if (callerSlot.is_connected()) {
        callerSlot.assign([strand, cancellation](asio::cancellation_type type) {
            asio::dispatch(strand, [cancellation, type] { cancellation->cancel(type); });
        });
    }
    auto [error] = co_await asio::co_spawn(strand, runAsRoot(std::move(body), cancellation),
        asio::bind_cancellation_slot(cancellation->slot(), asio::experimental::as_tuple(asio::use_awaitable)));
    if (callerSlot.is_connected())
        callerSlot.clear();
    if (error)
        std::rethrow_exception(translateAbort(std::move(error)));
}

} // namespace detail

Actor::Actor(asio::any_io_executor executor)
    : strand_(asio::make_strand(std::move(executor)))
{
}

Actor::~Actor() = default;

bool Actor::isOnStrand() const
{
    return strand_.running_in_this_thread();
}

asio::awaitable<void> Actor::onStrand(asio::awaitable<void> body)
{
    co_await detail::hop(strand_, std::move(body));
}

} // namespace quix
