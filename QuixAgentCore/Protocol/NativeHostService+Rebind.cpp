// "session.rebind": a closed chat of this workspace moved to another
// connection, or (with "check") the count of replies the move would cost
// their provider state. The journal work runs on the journal pool while the
// command holds the runtime gate, so the chat cannot be opened meanwhile.

#include "Protocol/NativeHostService.h"

#include "Branching/ConnectionMove.h"
#include "Protocol/JournalWork.h"
#include "Protocol/SlimmingRun.h"
#include "Values/ParameterChecks.h"

#include <filesystem>

namespace quix {

asio::awaitable<JSON> NativeHostService::rebindSession(const CommandRequest& request)
{
    if (quiesced_)
        throw AgentError("quiesced", "Workspace is quiesced for update");
    ConnectionMove::Request move;
    move.sessionID = validateIdentity(
        request.frameSessionId ? JSON(*request.frameSessionId) : JSON::member(request.params, "sessionId"));
    move.journal = resolvedFileURL(boundedStringParameter(JSON::member(request.params, "path"), "journal path", 4096));
    if (!isPathInside(move.journal, resolvedFileURL(request.workspace->directory.string()))
        || move.journal.extension() != ".jsonl")
        throw AgentError("session_scope", "Only this workspace's own journals move to another connection");
    move.profile = Profile::parse(JSON::member(request.params, "profile"));
    if (const JSON& previous = JSON::member(request.params, "previousProfile"); !JSON::isNull(previous)) {
        try {
            move.previousProfile = Profile::parse(previous);
        } catch (const AgentError&) {
            // A profile the host cannot read counts as not given.
        }
    }
    move.check = JSON::boolValue(JSON::member(request.params, "check")) == true;

    if (const auto running = slimming_.find(move.sessionID); running != slimming_.end()) {
        const std::shared_ptr<SlimmingRun> run = running->second;
        co_await run->task.join();
    }
    std::function<asio::awaitable<JSON>()> gated = [&]() -> asio::awaitable<JSON> {
        if (sessions_.contains(move.sessionID) || slimming_.contains(move.sessionID))
            throw AgentError("session_busy", "Close this chat before moving it to another connection");
        // The work gets copies: it runs to its end even when the command is
        // cancelled. Named before the await (Concurrency.h).
        auto work = [move, appliers = journalAppliers_, hook = hooks_.beforeJournalDiskWork] {
            if (hook)
                hook();
            return ConnectionMove::move(move, appliers);
        };
        co_return co_await runJournalWork(std::move(work));
    };
    co_return co_await withRuntimeGate(std::move(gated));
}

} // namespace quix
