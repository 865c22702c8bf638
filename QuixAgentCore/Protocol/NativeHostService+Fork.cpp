// "session.portable.preview" and "session.import.inspect": the portable text of
// a journal at a path, for the user to review before a handoff. The file is
// only read, on the journal pool, off the service's actor.
//
// "session.fork": a loaded chat copied, whole or up to one of its replies,
// into a new chat with its own journal, opened on the same connection.
//
// The fork's journal is written on the source chat's actor (the running turn,
// context and history cannot change while it is read) and then opened like
// "session.open" opens a chat, all inside the runtime gate, so the source
// stays loaded throughout. A fork journal written before a later step fails
// stays on disk: it is a whole chat the user can open.

#include "Protocol/NativeHostService.h"

#include "Accounting/CostLimit.h"
#include "Branching/PortableHandoff.h"
#include "Branching/SessionFork.h"
#include "Capture/TraceStore.h"
#include "Context/WorkspaceResources.h"
#include "Protocol/JournalWork.h"
#include "Session/AgentSession.h"
#include "ToolCalls/ToolExecuting.h"
#include "Tools/NativeTools.h"
#include "Values/ParameterChecks.h"

namespace quix {

asio::awaitable<JSON> NativeHostService::forkSessionCommand(const CommandRequest& request)
{
    if (quiesced_)
        throw AgentError("quiesced", "Workspace is quiesced for update");
    const std::shared_ptr<AgentSession> source = request.session;
    const std::string forkSessionId = validateIdentity(JSON::member(request.params, "forkSessionId"));
    const std::optional<CostLimitChange> costLimit = parseCostLimit(JSON::member(request.params, "costLimit"));
    std::optional<std::string> atMessageId;
    if (const JSON& at = JSON::member(request.params, "atMessageId"); !JSON::isNull(at))
        atMessageId = validateIdentity(at);

    std::function<asio::awaitable<JSON>()> gated = [&]() -> asio::awaitable<JSON> {
        const auto pair = profiles_.find(request.sessionId);
        if (sessions_.contains(forkSessionId) || pair == profiles_.end())
            throw AgentError("session_conflict", "Fork identity is already in use");
        const std::pair<Profile, std::string> connection = pair->second;

        // The fork reads the whole history; a chat opened from its checkpoint
        // loads it first.
        const bool partial = co_await source->perform([](const AgentSession& s) { return s.partialHistory(); });
        if (partial)
            co_await source->ensureFullHistory();
        const std::shared_ptr<const JournalReplayAppliers> appliers = journalAppliers_;
        const auto prepare = [&forkSessionId, &atMessageId, &appliers](AgentSession& s) {
            return SessionFork::fork(s, forkSessionId, atMessageId, appliers);
        };
        JSON description = co_await source->perform(prepare);

        struct SourceState {
            bool readOnly;
            bool toolsDisabled;
        };
        const SourceState state = co_await source->perform([](const AgentSession& s) {
            return SourceState { s.readOnly(), s.toolsDisabled() };
        });
        AgentSession::OpenParameters options;
        options.profile = connection.first;
        options.apiKey = connection.second;
        options.readOnly = state.readOnly;
        options.resources = request.workspace->resources;
        if (state.toolsDisabled)
            options.tools = std::make_shared<DisabledTools>();
        else
            options.tools = request.workspace->nativeTools;
        options.journalPath = JSON::stringValue(JSON::member(description, "path"));
        std::shared_ptr<AgentSession> forked = co_await openRuntime(forkSessionId, std::move(options));
        sessions_[forkSessionId] = forked;
        profiles_.insert_or_assign(forkSessionId, connection);
        co_await applyRetrySettings(forked);

        if (costLimit) {
            const auto limit = costLimit->limitUSD;
            co_await forked->perform([limit](AgentSession& s) { s.applyCostLimit(limit); });
        }
        if (traces_) {
            const std::string mode = co_await traces_->sessionCaptureMode(request.sessionId);
            JSON modeParams = JSON::makeObject({ { "mode", JSON(mode) } });
            co_await traces_->command("debug.mode", forkSessionId, std::move(modeParams));
        }
        co_return description;
    };
    co_return co_await withRuntimeGate(std::move(gated));
}

asio::awaitable<JSON> NativeHostService::previewPortableHandoff(const CommandRequest& request)
{
    // Any file the user chose, not only the chats of this workspace.
    std::filesystem::path path
        = resolvedFileURL(boundedStringParameter(JSON::member(request.params, "path"), "session path", 4096));
    // The work gets copies: it runs to its end even when the command is
    // cancelled. Named before the await (Concurrency.h).
    auto work = [path = std::move(path), appliers = journalAppliers_, hook = hooks_.beforeJournalDiskWork] {
        if (hook)
            hook();
        return PortableHandoff::preview(path, appliers);
    };
    co_return co_await runJournalWork(std::move(work));
}

} // namespace quix
