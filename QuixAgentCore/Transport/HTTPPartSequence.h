#pragma once

// The consumer's end of a streamed HTTP exchange: the parts in order, then
// the end. Dropping the sequence, or being cancelled while waiting on it,
// ends it and cancels the exchange (nothing happens when the exchange has
// already completed).

#include "Transport/HTTPPart.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace quix {

namespace detail {
class HTTPPartChannel;
} // namespace detail

class HTTPPartSequence {
public:
    explicit HTTPPartSequence(std::shared_ptr<detail::HTTPPartChannel> channel);
    HTTPPartSequence(HTTPPartSequence&& other) noexcept;
    HTTPPartSequence& operator=(HTTPPartSequence&& other) noexcept;
    ~HTTPPartSequence();

    HTTPPartSequence(const HTTPPartSequence&) = delete;
    HTTPPartSequence& operator=(const HTTPPartSequence&) = delete;

    // The next part: at most one head, then body chunks in order. Returns
    // none after a normal end. Throws the exchange's URLError when it failed
    // or was cancelled (after every body byte received before that was
    // delivered), and Cancelled when the calling task is cancelled while
    // waiting; that also ends the sequence and cancels the exchange.
    asio::awaitable<std::optional<HTTPPart>> next();

    // Parts handed over by the exchange and not yet taken by next().
    [[nodiscard]] std::size_t bufferedCount() const;

    // Ends the sequence now: later calls of next() return none, and the
    // exchange is cancelled if it still runs.
    void terminate();

private:
    std::shared_ptr<detail::HTTPPartChannel> channel_;
};

} // namespace quix
