#pragma once

// One blocking job of a history load whose result, value or error, comes
// back as a value: the caller decides on its strand what a failed build means
// (retry, give up) instead of unwinding through it.

#include "History/Loads/HistoryLoadWork.h"

#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <variant>

namespace quix {

template<class T>
using CancellableJobResult = std::variant<T, std::exception_ptr>;

// Runs `job` on the history workers with a fresh cancellation flag and
// returns what it returned or threw. When the awaiting task is cancelled
// while it waits, the flag is set (the job ends at its next check and its
// result is dropped off the caller) and the result is Cancelled. Never
// throws.
template<class T>
asio::awaitable<CancellableJobResult<T>> runCancellableJob(std::function<T(const HistoryLoadCancellation&)> job)
{
    CancellableJobResult<T> result { std::in_place_index<1>, nullptr };
    try {
        result.template emplace<0>(co_await runHistoryWork<T>(std::move(job)));
    } catch (...) {
        result.template emplace<1>(std::current_exception());
    }
    co_return result;
}

} // namespace quix
