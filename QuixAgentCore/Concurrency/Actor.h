#pragma once

// The base of every actor of the host: a strand, and the hop onto it.
// Concurrency.h explains why a public async method hops with onStrand() rather
// than with a bare post to the strand.

#include "Concurrency/detail/Suspension.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <optional>
#include <utility>

namespace quix {

namespace detail {
// Runs `body` as its own coroutine on `strand`, awaits it, forwards the
// caller's cancellation to it and rethrows what it throws.
asio::awaitable<void> hop(asio::strand<asio::any_io_executor> strand, asio::awaitable<void> body);
} // namespace detail

class Actor {
public:
    explicit Actor(asio::any_io_executor executor);
    virtual ~Actor();

    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    [[nodiscard]] const asio::strand<asio::any_io_executor>& strand() const { return strand_; }

    // True while the calling thread runs on this actor's strand.
    [[nodiscard]] bool isOnStrand() const;

    // Runs `body` on the strand to its end: every step between two awaits
    // runs there, so the body may read and write the actor's state freely.
    // The caller's cancellation reaches the body (an earlier cancellation
    // too). Whatever the body throws is rethrown to the caller.
    template<class T>
    asio::awaitable<T> onStrand(asio::awaitable<T> body)
    {
        std::optional<T> result;
        co_await detail::hop(strand_, detail::storeResult(std::move(body), &result));
        co_return std::move(*result);
    }

    asio::awaitable<void> onStrand(asio::awaitable<void> body);

private:
    asio::strand<asio::any_io_executor> strand_;
};

} // namespace quix
