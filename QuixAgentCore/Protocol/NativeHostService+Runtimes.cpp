// Bringing a chat's runtime into the host: every command that loads one
// ("session.open", and later forks, side chats and the subagent coordinator's
// children) builds it here, so each gets the same host wiring.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Task.h"
#include "Session/AgentSession.h"

#include <exception>
#include <vector>

namespace quix {

namespace {

// What the opening task hands back to the service.
struct OpeningResult {
    std::shared_ptr<AgentSession> session;
    std::exception_ptr error;
};

asio::awaitable<void> openInTask(asio::any_io_executor executor, AgentSession::OpenParameters options,
    std::shared_ptr<OpeningResult> result)
{
    try {
        result->session = co_await AgentSession::open(executor, std::move(options));
    } catch (...) {
        result->error = std::current_exception();
    }
}

} // namespace

asio::awaitable<std::shared_ptr<AgentSession>> NativeHostService::openRuntime(std::string sessionId,
    AgentSession::OpenParameters options)
{
    if (!cwd_ || !directory_)
        throw AgentError("workspace_required", "Open a workspace first");
    // The folders of the workspace the open began in.
    options.cwd = *cwd_;
    options.directory = *directory_;
    co_await unloadSettledChildren(sessionId);
    options.sessionID = sessionId;
    options.traces = traces_;
    options.client = modelClient_;
    options.journalAppliers = journalAppliers_;
    options.reportsUnknownToolOutcomes = unknownToolOutcomes_;
    options.changed = changeSink();

    // The replay runs in a task of its own rather than on the journal pool:
    // opening is a coroutine of the session (its file work runs on the
    // session's own strand, and its steps hop between actors), which a pool
    // worker could only wait for, parking one of the pool's two workers for
    // the whole replay. The task is joined, not awaited through cancellation:
    // a command cancelled meanwhile still receives the runtime, so a journal
    // writer is never left open with nobody to close it.
    const asio::any_io_executor executor = strand().get_inner_executor();
    auto opening = std::make_shared<OpeningResult>();
    const TaskHandle task = spawnTask(executor, openInTask(executor, std::move(options), opening), "session open");
    co_await task.join();
    if (opening->error)
        std::rethrow_exception(opening->error);
    std::shared_ptr<AgentSession> session = opening->session;

    std::exception_ptr failure;
    try {
        co_await applyRetrySettings(session);
        if (runLoop_) {
            // A named operation: g++ 12 destroys a lambda temporary with
            // captures twice when it is built inside an awaited call.
            const auto installLoop = [loop = runLoop_](AgentSession& s) { s.setRunLoop(loop); };
            co_await session->perform(installLoop);
        }
        const std::optional<std::string> budgetOwner
            = co_await session->perform([](AgentSession& s) { return s.subagents().budgetOwnerSessionID(); });
        if (budgetOwner) {
            // A managed child's requests are captured under its budget
            // owner; no child reaches this point today, since the journal
            // appliers refuse a child's family records at its opening.
            co_await traces_->linkSubagent(session->id(), *budgetOwner);
            co_await bindCostEvents(session);
        }
        co_await ensureSubagentCoordinator(session);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nobody else holds the runtime yet: close it, so its journal is free.
    if (failure) {
        co_await session->close();
        std::rethrow_exception(failure);
    }
    co_return session;
}

asio::awaitable<void> NativeHostService::applyRetrySettings(std::shared_ptr<AgentSession> session)
{
    QuixProviderRules::RetrySettings settings = retrySettings_;
    for (;;) {
        co_await session->setRetrySettingsFromHost(settings);
        if (retrySettings_ == settings)
            co_return;
        settings = retrySettings_;
    }
}

asio::awaitable<void> NativeHostService::unloadSettledChildren(std::string ownerSessionId)
{
    // A snapshot: a child that another command unloads meanwhile is simply
    // not found when its turn comes.
    const std::vector<std::string> readers(subagentReaders_.begin(), subagentReaders_.end());
    for (const std::string& id : readers) {
        const auto loaded = sessions_.find(id);
        if (loaded == sessions_.end())
            continue;
        const std::shared_ptr<AgentSession> child = loaded->second;
        const std::optional<std::string> owner
            = co_await child->perform([](AgentSession& s) { return s.subagents().budgetOwnerSessionID(); });
        if (!owner || *owner != ownerSessionId)
            continue;
        if (!co_await child->releaseRuntime())
            throw AgentError("session_busy", "A managed child is still settling. Wait before reopening its parent.");
        co_await unloadSession(child);
    }
}

} // namespace quix
