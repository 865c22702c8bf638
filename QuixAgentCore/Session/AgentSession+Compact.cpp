#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"

namespace quix {

// A compaction the user asked for takes the run's place: it is the chat's run
// task while it works, so every road that would start a turn sees a run and
// waits or refuses, and a stop cancels it as it cancels a turn. Once it has
// ended the chat settles as after a run, and a message that arrived meanwhile
// goes out then.

TaskHandle AgentSession::startManualCompaction(std::shared_ptr<ContextCompactor> compactor, std::optional<std::string> focus,
    std::shared_ptr<std::exception_ptr> failure)
{
    refuseClosed();
    if (runTask_)
        throw AgentError("session_busy", "The running turn did not stop, so the chat was not compacted");

    compaction_.compactionFocus = focus;
    compaction_.manualCompactionInFlight = true;
    compaction_.manualCompactionInFlightFocus = std::move(focus);
    state_ = SessionState::running;
    runStatus_ = RunStatus::compacting;
    runTask_ = spawnTask(strand(), manualCompactionBody(shared_from_this(), std::move(compactor), failure), "manual compaction");
    publishEvent("state");
    return *runTask_;
}

asio::awaitable<void> AgentSession::manualCompactionBody(std::shared_ptr<AgentSession> session,
    std::shared_ptr<ContextCompactor> compactor, std::shared_ptr<std::exception_ptr> failure)
{
    bool cancelled = false;
    try {
        (void)co_await compactor->compact(session, "manual");
    } catch (const Cancelled&) {
        cancelled = true;
        *failure = std::current_exception();
    } catch (...) {
        *failure = std::current_exception();
    }
    // The compactor ends on the chat's strand, where this task runs.
    session->settleManualCompaction(cancelled);
}

void AgentSession::settleManualCompaction(bool cancelled)
{
    runTask_.reset();
    compaction_.manualCompactionInFlight = false;
    compaction_.manualCompactionInFlightFocus.reset();
    compaction_.compactionFocus.reset();
    runStatus_ = cancelled ? RunStatus::cancelled : RunStatus::idle;
    if (cancelled || lanes_.queuePaused)
        state_ = SessionState::paused;
    else if (state_ != SessionState::error)
        state_ = SessionState::idle;
    try {
        (void)writeNativeState(false);
    } catch (...) {
        failStateNotSaved();
    }
    publishEvent("state");
    startQueuedRunIfFree();
}

} // namespace quix
