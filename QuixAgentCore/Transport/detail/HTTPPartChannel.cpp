#include "Transport/detail/HTTPPartChannel.h"

#include "Transport/HTTPStream.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Suspension.h"

#include <utility>

namespace quix::detail {

HTTPPartChannel::HTTPPartChannel(std::weak_ptr<HTTPStream> stream)
    : stream_(std::move(stream))
{
}

void HTTPPartChannel::yield(HTTPPart part)
{
    WaiterPtr waiter;
    {
        std::lock_guard guard(lock_);
        if (terminated_ || finished_)
            return;
        buffer_.push_back(std::move(part));
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter)
        waiter->resume({});
}

void HTTPPartChannel::finish(std::exception_ptr error)
{
    WaiterPtr waiter;
    {
        std::lock_guard guard(lock_);
        if (terminated_ || finished_)
            return;
        finished_ = true;
        error_ = std::move(error);
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter)
        waiter->resume({});
}

void HTTPPartChannel::terminate()
{
    WaiterPtr waiter;
    {
        std::lock_guard guard(lock_);
        if (terminated_)
            return;
        terminated_ = true;
        buffer_.clear();
        waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter)
        waiter->resume({});
    // The termination handler: after a normal end the exchange has already
    // completed and cancelling it does nothing.
    if (auto stream = stream_.lock())
        stream->cancel();
}

std::size_t HTTPPartChannel::bufferedCount() const
{
    std::lock_guard guard(lock_);
    return buffer_.size();
}

asio::awaitable<std::optional<HTTPPart>> HTTPPartChannel::next()
{
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!buffer_.empty()) {
                HTTPPart part = std::move(buffer_.front());
                buffer_.pop_front();
                co_return part;
            }
            if (terminated_)
                co_return std::nullopt;
            if (finished_) {
                // The sequence ends once: an error is thrown to the first
                // caller that reaches it, later calls see a plain end.
                terminated_ = true;
                if (auto error = std::exchange(error_, nullptr))
                    std::rethrow_exception(error);
                co_return std::nullopt;
            }
        }
        // The next part may be due already: the transfer thread would hand
        // it over once it has seen the last consumption, and taking it here
        // spares the consumer the two thread wake-ups of that round trip.
        if (auto stream = stream_.lock()) {
            if (stream->deliverIfDue())
                continue;
        }
        const Park park = [this](WaiterPtr waiter) {
            {
                std::lock_guard guard(lock_);
                if (buffer_.empty() && !finished_ && !terminated_) {
                    waiter_ = std::move(waiter);
                    return;
                }
            }
            waiter->resume({});
        };
        const Unpark unpark = [this](const WaiterPtr& waiter) {
            std::lock_guard guard(lock_);
            if (waiter_ != waiter)
                return false;
            waiter_.reset();
            return true;
        };
        bool cancelled = false;
        try {
            co_await suspend(park, unpark);
        } catch (const Cancelled&) {
            cancelled = true;
        }
        if (cancelled) {
            // A consumer that stops waiting ends the sequence, and with it the
            // exchange.
            terminate();
            throw Cancelled();
        }
    }
}

} // namespace quix::detail
