#include "Concurrency/detail/Spawning.h"

#include "Concurrency/Cancelled.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <system_error>
#include <typeinfo>

namespace quix::detail {

void RootCancellation::cancel(asio::cancellation_type type)
{
    if (hasStarted_) {
        signal_.emit(type);
        return;
    }
    pending_ |= type;
}

void RootCancellation::start()
{
    hasStarted_ = true;
    if (pending_ != asio::cancellation_type::none)
        signal_.emit(pending_);
}

asio::awaitable<void> runAsRoot(asio::awaitable<void> body, std::shared_ptr<RootCancellation> cancellation)
{
    co_await asio::this_coro::throw_if_cancelled(false);
    if (cancellation)
        cancellation->start();
    try {
        co_await std::move(body);
    } catch (const std::system_error& error) {
        if (error.code() == asio::error::operation_aborted)
            throw Cancelled();
        throw;
    }
}

std::exception_ptr translateAbort(std::exception_ptr error)
{
    if (!error)
        return error;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        if (systemError.code() == asio::error::operation_aborted)
            return std::make_exception_ptr(Cancelled());
    } catch (...) {
    }
    return error;
}

asio::any_io_executor serialExecutor(asio::any_io_executor executor)
{
    // Not target<T>(): in Asio 1.22 it casts without comparing the type, so
    // it answered "a strand" for every executor and tasks on the plain loop
    // ran without one.
    const auto& type = executor.target_type();
    if (type == typeid(asio::strand<asio::any_io_executor>)
        || type == typeid(asio::strand<asio::io_context::executor_type>))
        return executor;
    return asio::make_strand(executor);
}

} // namespace quix::detail
