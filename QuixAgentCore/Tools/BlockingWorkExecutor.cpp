#include "Tools/BlockingWorkExecutor.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "Concurrency/CompletionSignal.h"
#include "Values/AgentError.h"

#include <exception>
#include <memory>
#include <optional>

namespace quix {

namespace {

struct JobState {
    BlockingWorkCancellation cancellation;
    std::shared_ptr<WorkerPool::Ticket> ticket = std::make_shared<WorkerPool::Ticket>();
    std::shared_ptr<CompletionSignal> finished;
    // Written by the job's task before `finished` is set, read after.
    std::optional<JSON> result;
    std::exception_ptr error;
};

asio::awaitable<void> runJob(std::shared_ptr<JobState> state, WorkerPool* pool, BlockingWorkExecutor::Job job)
{
    try {
        // A value computed after the caller gave up is not its answer.
        auto work = [state, job = std::move(job)]() {
            state->cancellation.check();
            JSON value = job(state->cancellation);
            state->cancellation.check();
            return value;
        };
        state->result = co_await pool->run(std::move(work), state->ticket);
    } catch (const WorkerPoolFull&) {
        state->error = std::make_exception_ptr(AgentError("tool_busy",
            "File workers and their waiting queue are full. Retry after an active read or search finishes."));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished->set();
}

} // namespace

void BlockingWorkCancellation::check() const
{
    if (isCancelled())
        throw Cancelled();
}

BlockingWorkExecutor::BlockingWorkExecutor(asio::any_io_executor executor, WorkerPool& pool)
    : executor_(std::move(executor))
    , pool_(&pool)
{
}

WorkerPool& BlockingWorkExecutor::fileWorkers()
{
    static WorkerPool pool(4, 64);
    return pool;
}

asio::awaitable<JSON> BlockingWorkExecutor::run(Job job)
{
    co_await checkCancellation();
    auto state = std::make_shared<JobState>();
    state->finished = std::make_shared<CompletionSignal>(executor_);
    (void)spawnTask(executor_, runJob(state, pool_, std::move(job)), "file tool job");
    // The wait ends early only when the caller is cancelled. Whatever form
    // that takes on the way up (an early cancellation may still arrive as the
    // loop's own abort error), the job is told through its flag and awaited.
    bool cancelled = false;
    try {
        co_await state->finished->wait();
    } catch (...) {
        cancelled = true;
    }
    if (cancelled) {
        // A job still waiting gives up its place at once; a running one
        // stops at its next check.
        state->cancellation.cancel();
        (void)state->ticket->withdraw();
        co_await state->finished->waitToEnd();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if (cancelled)
        throw Cancelled();
    co_return std::move(*state->result);
}

} // namespace quix
