#pragma once

// The pool on which the protocol service does its blocking journal file work
// (recovered copies, slimming, inspection): 2 workers and 256 waiting places,
// apart from the file tools' pool, so that a chat's recovery never waits
// behind the agent's greps, and neither floods the other.

#include "Concurrency/WorkerPool.h"
#include "Values/AgentError.h"

#include <asio/awaitable.hpp>

#include <type_traits>
#include <utility>

namespace quix {

// The host-wide pool, made on first use.
[[nodiscard]] WorkerPool& journalWorkers();

// Runs `work()` on the journal pool and returns its value or rethrows what it
// threw. Throws AgentError "journal_busy" "Too much journal work is waiting.
// Try again when it has finished." at once when the pool is full. The work
// runs to its end even when the caller is cancelled meanwhile.
template<class F>
asio::awaitable<std::invoke_result_t<F&>> runJournalWork(F work)
{
    try {
        co_return co_await journalWorkers().run(std::move(work));
    } catch (const WorkerPoolFull&) {
        throw AgentError("journal_busy", "Too much journal work is waiting. Try again when it has finished.");
    }
}

} // namespace quix
