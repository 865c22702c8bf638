#include "History/Loads/HistoryHandoff.h"

#include "Concurrency/SerialQueue.h"

#include <atomic>

#include <malloc.h>

namespace quix {

namespace {

// One thread for the whole process: frees are cheap to queue and slow to
// run, and nobody waits for them, so their order and their latency do not
// matter.
SerialQueue& discardQueue()
{
    static SerialQueue queue("quix-discard");
    return queue;
}

std::atomic<std::uint64_t> dispatchCount { 0 };

} // namespace

void Discarded::dispatch(std::shared_ptr<void> value)
{
    dispatchCount.fetch_add(1, std::memory_order_relaxed);
    discardQueue().post([box = std::move(value)]() mutable {
        box.reset();
        // The freed pages of a large history go back to the system instead
        // of staying in the allocator's free lists.
        (void)::malloc_trim(0);
    });
}

std::uint64_t Discarded::dispatched()
{
    return dispatchCount.load(std::memory_order_relaxed);
}

void Discarded::settle()
{
    discardQueue().sync();
}

} // namespace quix
