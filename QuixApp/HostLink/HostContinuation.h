#pragma once

// A suspended caller of the supervisor, resumed once with a value or an
// error: the waiting `connect`, the caller of a command, a wait for a
// command's settlement. The supervisor keeps these in its tables and resumes
// them from the main actor; the caller's coroutine continues on its own
// executor afterwards.
//
// A cancellation of the caller is handed to `onCancel`, which decides: it
// may resume the continuation with Cancelled at once or later, or leave it
// waiting (a command already written keeps its caller until its reply).

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Suspension.h"

#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quix::app {

template<class T>
class HostContinuation {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        detail::WaiterPtr waiter;
        bool isResumed { false };
    };

public:
    HostContinuation()
        : state_(std::make_shared<State>())
    {
    }

    // Suspends until resume() or fail(); returns the value or throws the
    // error. `onCancel` runs on the caller's executor when the caller is
    // cancelled meanwhile.
    asio::awaitable<T> wait(std::function<void()> onCancel = {})
    {
        auto state = state_;
        if (!state->isResumed) {
            const detail::Park park = [state](detail::WaiterPtr waiter) {
                if (state->isResumed) {
                    waiter->resume({});
                    return;
                }
                state->waiter = std::move(waiter);
            };
            const detail::Unpark unpark = [onCancel](const detail::WaiterPtr&) {
                if (onCancel)
                    onCancel();
                return false;
            };
            // Named, not a conditional expression: g++ 12 destroys a
            // temporary of a co_await expression twice.
            const detail::Unpark none;
            const detail::Unpark& chosen = onCancel ? unpark : none;
            co_await detail::suspend(park, chosen);
        }
        if (state->error)
            std::rethrow_exception(state->error);
        co_return std::move(*state->value);
    }

    // Both return false when the continuation was resumed already.
    bool resume(T value)
    {
        if (state_->isResumed)
            return false;
        state_->value = std::move(value);
        return finish();
    }

    bool fail(std::exception_ptr error)
    {
        if (state_->isResumed)
            return false;
        state_->error = std::move(error);
        return finish();
    }

    [[nodiscard]] bool isResumed() const { return state_->isResumed; }

    friend bool operator==(const HostContinuation& a, const HostContinuation& b) { return a.state_ == b.state_; }

private:
    bool finish()
    {
        state_->isResumed = true;
        if (auto waiter = std::exchange(state_->waiter, nullptr))
            waiter->resume({});
        return true;
    }

    std::shared_ptr<State> state_;
};

// The value of a continuation without one.
struct Nothing {
};

} // namespace quix::app
