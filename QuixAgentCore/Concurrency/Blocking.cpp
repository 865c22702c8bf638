#include "Concurrency/Blocking.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/detail/Spawning.h"

#include <asio/co_spawn.hpp>

#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace quix {

namespace {

// The hand-over from the loop thread to the blocked thread.
struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool isDone { false };
    bool isReleased { false };
    std::exception_ptr error;
};

// Held by the completion handler. The blocked thread goes on only once the
// loop has destroyed the handler (and Asio's own copy of the error with it),
// so the loop never touches the caller's data, or releases the error it is
// still reading, after runBlocking() returned.
class ReleaseNotice {
public:
    explicit ReleaseNotice(std::shared_ptr<Outcome> outcome)
        : outcome_(std::move(outcome))
    {
    }
    ReleaseNotice(ReleaseNotice&&) noexcept = default;
    ReleaseNotice& operator=(ReleaseNotice&&) = delete;
    ~ReleaseNotice()
    {
        if (!outcome_)
            return;
        std::lock_guard guard(outcome_->lock);
        outcome_->isReleased = true;
        outcome_->changed.notify_one();
    }

    Outcome& outcome() const { return *outcome_; }

private:
    std::shared_ptr<Outcome> outcome_;
};

} // namespace

void runBlocking(asio::any_io_executor executor, asio::awaitable<void> body)
{
    assert(!EventLoop::isLoopThread() && "runBlocking() blocks its thread and must not run on the loop");
    auto outcome = std::make_shared<Outcome>();
    asio::co_spawn(detail::serialExecutor(std::move(executor)), detail::runAsRoot(std::move(body)),
        [notice = ReleaseNotice(outcome)](std::exception_ptr error) {
            auto& outcome = notice.outcome();
            std::lock_guard guard(outcome.lock);
            outcome.error = std::move(error);
            outcome.isDone = true;
        });
    std::exception_ptr error;
    {
        std::unique_lock guard(outcome->lock);
        outcome->changed.wait(guard, [&] { return outcome->isReleased; });
        // A loop destroyed with the work still queued drops it unrun.
        if (!outcome->isDone)
            throw Cancelled();
        error = std::move(outcome->error);
    }
    if (error)
        std::rethrow_exception(detail::translateAbort(std::move(error)));
}

} // namespace quix
