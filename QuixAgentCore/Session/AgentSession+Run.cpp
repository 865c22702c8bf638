#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Session/SessionTime.h"

#include <cassert>

namespace quix {

// The run loop is the body of a run; the session only starts it as its run
// task. A host's run loop also owns the run's ending; a scripted run driver
// (tests) leaves the bookkeeping at the end to the session. With neither, a
// run fails at once and says so: a chat never shows a turn that did not
// happen.
void AgentSession::startRun()
{
    // Callers start a run only when none is live.
    assert(!runTask_);
    timing_.beginRun(uptimeMilliseconds());
    errorMessage_.reset();
    errorCode_.reset();
    state_ = SessionState::running;
    runStatus_ = RunStatus::running;
    runTask_ = spawnTask(strand(), runTaskBody(shared_from_this()), "session run");
    publishEvent("state");
}

namespace {

// The loop owns the run's whole ending; the run task only makes sure that
// whatever escaped the run still enters it.
asio::awaitable<void> runThroughLoop(std::shared_ptr<SessionRunLoop> loop, std::shared_ptr<AgentSession> session)
{
    std::exception_ptr escaped;
    try {
        co_await loop->run(session);
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped)
        co_await loop->endRun(session, escaped);
}

} // namespace

asio::awaitable<void> AgentSession::runTaskBody(std::shared_ptr<AgentSession> session)
{
    // A plain local, not a declaration in the condition: g++ 12 destroys
    // such a variable wrongly when the coroutine suspends inside the branch.
    std::shared_ptr<SessionRunLoop> loop = session->runLoop_;
    if (loop) {
        co_await runThroughLoop(std::move(loop), session);
        co_return;
    }

    RunOutcome outcome;
    try {
        if (!session->runDriver_)
            throw AgentError("run_unavailable", "This host cannot run agent turns yet");
        const RunDriver driver = session->runDriver_;
        outcome = co_await driver(session);
    } catch (const Cancelled&) {
        outcome = RunOutcome { RunStatus::cancelled, std::nullopt };
    } catch (const AgentError& error) {
        outcome = RunOutcome { RunStatus::failed, error };
    } catch (...) {
        // Whatever else a run throws ends it as failed too, without a code and
        // without the error's own text, which may name anything. A run task
        // that ended without its bookkeeping would leave the chat "running"
        // behind a dead task, and refuse every later retry as busy.
        outcome = RunOutcome { RunStatus::failed, std::nullopt };
    }
    session->finishRun(std::move(outcome));
}

void AgentSession::finishRun(RunOutcome outcome)
{
    runTask_.reset();
    timing_.end = uptimeMilliseconds();
    streaming_.forget();

    runStatus_ = outcome.status;
    if (outcome.status == RunStatus::failed) {
        state_ = SessionState::error;
        errorCode_ = outcome.error ? std::optional<std::string>(outcome.error->code) : std::nullopt;
        errorMessage_ = outcome.error ? outcome.error->message : std::string("Run failed.");
    } else if (outcome.status == RunStatus::cancelled || lanes_.queuePaused) {
        state_ = SessionState::paused;
    } else {
        state_ = SessionState::idle;
    }
    if (pendingConfiguration_) {
        auto [profile, apiKey] = std::move(*pendingConfiguration_);
        applyConfiguration(std::move(profile), std::move(apiKey));
    }
    publishEvent("state");
    keepSideWhenFinished();
}

} // namespace quix
