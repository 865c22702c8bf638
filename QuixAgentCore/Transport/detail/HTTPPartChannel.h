#pragma once

// The buffer between an exchange and its consumer: the exchange yields parts
// and finishes it; the consumer takes parts one by one, waiting when none is
// there. Termination (by the consumer) cancels the exchange, held weakly.

#include "Transport/HTTPPart.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace quix {

class HTTPStream;

namespace detail {

class Waiter;

class HTTPPartChannel {
public:
    explicit HTTPPartChannel(std::weak_ptr<HTTPStream> stream);

    // Producer side. A part yielded after termination is dropped; only the
    // first finish counts.
    void yield(HTTPPart part);
    void finish(std::exception_ptr error);

    // Consumer side; see HTTPPartSequence.
    asio::awaitable<std::optional<HTTPPart>> next();
    void terminate();
    [[nodiscard]] std::size_t bufferedCount() const;

private:
    mutable std::mutex lock_;
    std::deque<HTTPPart> buffer_;
    bool finished_ { false };
    bool terminated_ { false };
    std::exception_ptr error_;
    std::shared_ptr<Waiter> waiter_;
    std::weak_ptr<HTTPStream> stream_;
};

} // namespace detail
} // namespace quix
