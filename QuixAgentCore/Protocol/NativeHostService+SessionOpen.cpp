// "session.open" and "journal.slim": the chat commands of the workspace group
// that need no loaded runtime.
//
// "session.open" reads and checks everything it can before the runtime gate,
// then, holding the gate, keeps the loaded chat or opens and registers a new
// runtime, and after the gate applies the subagent model grants and answers
// the chat's snapshot. Whatever a new open refuses after registering (a fork
// budget it cannot join, a handoff it cannot adopt) takes the runtime out
// again, so a retried open starts from the same place and sees the same
// refusal rather than a loaded chat that silently lost what it asked for.
//
// "journal.slim" rewrites the journal of a chat that is not open, on the
// journal pool. A slimming and an opening of one chat never overlap: the open
// waits for a running slimming before and again inside the gate, and marks
// the chat as opening before its next suspension; the slimming refuses a chat
// that is loaded, being opened or already being slimmed.

#include "Protocol/NativeHostService.h"

#include "Branching/PortableHandoff.h"
#include "Concurrency/Task.h"
#include "Context/WorkspaceResources.h"
#include "History/SessionSnapshot.h"
#include "Journal/JournalSlimming.h"
#include "Protocol/JournalWork.h"
#include "Protocol/SlimmingRun.h"
#include "Provider/ProfileFiles.h"
#include "Session/AgentSession.h"
#include "Tools/NativeTools.h"
#include "ToolCalls/ToolExecuting.h"
#include "Values/ParameterChecks.h"

#include <exception>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

namespace quix {

namespace {

// The slimming leaves a journal alone unless it gains at least this much.
constexpr std::uint64_t slimmingMinimumGain = 1'048'576;

// The background purposes "session.open" knows, with the utility prompt each
// session runs.
const std::map<std::string, std::string, std::less<>>& backgroundPurposes()
{
    static const std::map<std::string, std::string, std::less<>> purposes {
        { "session-title", "title" },
        { "title-suggestions", "title-suggestions" },
        { "webhook", "webhook" },
        { "chat-brief", "chat-brief" },
        { "chat-ask", "chat-ask" },
    };
    return purposes;
}

std::string commandSessionId(const CommandRequest& request)
{
    return validateIdentity(
        request.frameSessionId ? JSON(*request.frameSessionId) : JSON::member(request.params, "sessionId"));
}

bool isOwnJournal(const std::filesystem::path& journal, const std::filesystem::path& directory)
{
    return isPathInside(journal, resolvedFileURL(directory.string())) && journal.extension() == ".jsonl";
}

asio::awaitable<void> runSlimming(std::filesystem::path journal, std::string sessionId,
    std::shared_ptr<const JournalReplayAppliers> appliers, std::function<void()> beforeDiskWork,
    std::shared_ptr<SlimmingRun> run)
{
    // Named before the await (see the note on lambdas in Concurrency.h).
    auto work = [journal, sessionId, appliers, beforeDiskWork] {
        if (beforeDiskWork)
            beforeDiskWork();
        return JournalSlimming::slim(journal, sessionId, slimmingMinimumGain, appliers);
    };
    try {
        run->outcome = co_await runJournalWork(std::move(work));
    } catch (...) {
        run->error = std::current_exception();
    }
}

} // namespace

asio::awaitable<JSON> NativeHostService::openSessionCommand(const CommandRequest& request)
{
    if (quiesced_)
        throw AgentError("quiesced", "Workspace is quiesced for update");
    const std::string sessionId = commandSessionId(request);
    const std::optional<CostLimitChange> costLimit = parseCostLimit(JSON::member(request.params, "costLimit"));
    const std::optional<SessionSpend> costSeed = SessionSpend::parseSeed(JSON::member(request.params, "costSeed"));
    const std::optional<std::string> captureMode = JSON::stringValue(JSON::member(request.params, "captureMode"));
    if (captureMode && *captureMode != "off" && *captureMode != "memory" && *captureMode != "persist")
        throw AgentError("invalid_mode", "Choose off, memory or persist");
    // Decoded before anything is opened, so a chat is never loaded by a
    // command that then refuses its grants.
    std::optional<std::vector<SubagentModelGrant>> grants;
    if (const JSON& models = JSON::member(request.params, "subagentModels"); !JSON::isNull(models))
        grants = SubagentModelGrant::decodeList(models);

    if (const auto running = slimming_.find(sessionId); running != slimming_.end()) {
        const std::shared_ptr<SlimmingRun> run = running->second;
        co_await run->task.join();
    }

    // Named before the await (see the note on lambdas in Concurrency.h).
    std::function<asio::awaitable<std::shared_ptr<AgentSession>>()> gated
        = [&]() -> asio::awaitable<std::shared_ptr<AgentSession>> {
            // A slimming may have started while this open waited for the
            // gate; once none runs, the chat is marked before the next
            // suspension, and "journal.slim" leaves it alone from then on.
            for (auto running = slimming_.find(sessionId); running != slimming_.end() && !running->second->task.isFinished();
                 running = slimming_.find(sessionId)) {
                const std::shared_ptr<SlimmingRun> run = running->second;
                co_await run->task.join();
            }
            runtimesOpening_.insert(sessionId);
            try {
                std::shared_ptr<AgentSession> opened = co_await openChat(request, sessionId, costLimit, costSeed, grants);
                runtimesOpening_.erase(sessionId);
                co_return opened;
            } catch (...) {
                runtimesOpening_.erase(sessionId);
                throw;
            }
        };
    std::shared_ptr<AgentSession> session = co_await withRuntimeGate(std::move(gated));

    // The chat is open from here on; a failure below leaves it open.
    const bool managedChild = co_await session->perform([&grants](AgentSession& s) {
        if (grants)
            s.applySubagentModelGrants(*grants);
        return s.subagents().hasOrigin();
    });
    // A managed child's capture follows its owner's.
    if (captureMode && !managedChild) {
        JSON modeParams = JSON::makeObject({ { "mode", JSON(*captureMode) } });
        co_await traces_->command("debug.mode", sessionId, std::move(modeParams));
    }

    JSON snapshot = co_await session->perform([](const AgentSession& s) { return sessionSnapshot(s); });
    JSON::setMember(snapshot, "captureMode", JSON(co_await traces_->sessionCaptureMode(sessionId)));
    co_return snapshot;
}

asio::awaitable<std::shared_ptr<AgentSession>> NativeHostService::openChat(const CommandRequest& request,
    std::string sessionId, std::optional<CostLimitChange> costLimit, std::optional<SessionSpend> costSeed,
    std::optional<std::vector<SubagentModelGrant>> grants)
{
    const JSON& params = request.params;

    if (const auto loaded = sessions_.find(sessionId); loaded != sessions_.end()) {
        const std::shared_ptr<AgentSession> session = loaded->second;
        const std::optional<std::string> profileId = JSON::stringValue(JSON::member(JSON::member(params, "profile"), "id"));
        if (const auto recorded = profiles_.find(sessionId);
            profileId && recorded != profiles_.end() && recorded->second.first.id != *profileId)
            throw AgentError("session_conflict",
                "This chat is open on another connection. Close it before opening it on this one.");
        const bool managedChild = co_await session->perform([&grants, &costLimit](AgentSession& s) {
            if (grants)
                s.checkSubagentModelGrants(*grants);
            if (costLimit)
                s.applyCostLimit(costLimit->limitUSD);
            return s.subagents().hasOrigin();
        });
        if (managedChild)
            subagentReaders_.insert(sessionId);
        co_return session;
    }

    const ProfileFiles::VaultConfiguration vault = ProfileFiles::vaultConfiguration(
        Profile::parse(JSON::member(params, "profile")), JSON::stringValue(JSON::member(params, "apiKey")));

    const std::string toolMode = JSON::stringValue(JSON::member(params, "toolMode")).value_or("editing");
    if (toolMode != "editing" && toolMode != "read-only")
        throw AgentError("tool_mode", "Unknown tool mode");

    std::optional<std::string> utilityPrompt;
    if (const JSON& task = JSON::member(params, "backgroundTask"); !JSON::isNull(task)) {
        const std::optional<std::string> purpose = JSON::stringValue(task);
        const auto found = purpose ? backgroundPurposes().find(*purpose) : backgroundPurposes().end();
        if (found == backgroundPurposes().end())
            throw AgentError("invalid_params", "Unknown background task");
        utilityPrompt = found->second;
    }

    AgentSession::OpenParameters options;
    options.profile = vault.profile;
    options.apiKey = vault.apiKey;
    if (utilityPrompt) {
        // A background task runs its utility prompt without tools, on
        // resources of its own: the primary folder only, no options.
        options.readOnly = true;
        options.tools = std::make_shared<DisabledTools>();
        options.resources = makeWorkspaceResources(strand().get_inner_executor(), request.workspace->cwd, {},
            JSON(JSON::Object {}), home_, true, *utilityPrompt);
        options.titleTask = true;
        options.utilityPurpose = *utilityPrompt;
    } else {
        options.readOnly = toolMode == "read-only";
        options.resources = request.workspace->resources;
        if (JSON::boolValue(JSON::member(params, "connectionTest")) == true)
            options.tools = std::make_shared<DisabledTools>();
        else
            options.tools = request.workspace->nativeTools;
    }
    options.journalPath = JSON::stringValue(JSON::member(params, "path"));
    options.spendSeed = costSeed;

    // The grants are checked against the chat's profile before any file is
    // made; only a journal that turns out to be a managed child's is refused
    // after opening it, and then closed again unregistered.
    if (grants)
        AgentSession::checkSubagentModelGrants(*grants, vault.profile);
    std::shared_ptr<AgentSession> session = co_await openRuntime(sessionId, std::move(options));
    if (grants) {
        std::exception_ptr refusal;
        try {
            co_await session->perform([&grants](const AgentSession& s) { s.checkSubagentModelGrants(*grants); });
        } catch (...) {
            refusal = std::current_exception();
        }
        if (refusal) {
            co_await session->close();
            std::rethrow_exception(refusal);
        }
    }

    sessions_[sessionId] = session;
    profiles_.insert_or_assign(sessionId, std::pair { vault.profile, vault.apiKey });
    co_await applyRetrySettings(session);

    struct Placement {
        bool managedChild;
        JSON parentInfo;
    };
    const Placement placement = co_await session->perform([](const AgentSession& s) {
        return Placement { s.subagents().hasOrigin(), s.parentInfo() };
    });
    if (placement.managedChild)
        subagentReaders_.insert(sessionId);

    // A fork carries its source's spend over into its own journal and spends
    // from a budget of its own (the accounting never counts a fork among its
    // parent's side chats), so it opens like any chat, whether its parent is
    // loaded, saved or gone.

    if (const std::optional<std::string> handoff = JSON::stringValue(JSON::member(JSON::member(params, "handoff"), "text"));
        handoff && !handoff->empty()) {
        std::exception_ptr refusal;
        try {
            co_await session->perform([&handoff](AgentSession& s) { PortableHandoff::adopt(s, *handoff); });
        } catch (...) {
            refusal = std::current_exception();
        }
        if (refusal) {
            co_await withdrawRuntime(session);
            std::rethrow_exception(refusal);
        }
    }

    if (costLimit)
        co_await session->perform([&costLimit](AgentSession& s) { s.applyCostLimit(costLimit->limitUSD); });
    co_return session;
}

asio::awaitable<void> NativeHostService::withdrawRuntime(std::shared_ptr<AgentSession> session)
{
    (void)dropRuntime(session);
    co_await session->close();
}

asio::awaitable<JSON> NativeHostService::slimJournal(const CommandRequest& request)
{
    const std::string sessionId = commandSessionId(request);
    const std::filesystem::path journal
        = resolvedFileURL(boundedStringParameter(JSON::member(request.params, "path"), "journal path", 4096));
    if (!isOwnJournal(journal, request.workspace->directory))
        throw AgentError("session_scope", "Only this workspace's own journals are slimmed");
    if (sessions_.contains(sessionId) || slimming_.contains(sessionId) || runtimesOpening_.contains(sessionId)) {
        JournalSlimming::Outcome untouched;
        untouched.reason = "session-open";
        co_return untouched.json();
    }

    auto run = std::make_shared<SlimmingRun>();
    run->task = spawnTask(strand().get_inner_executor(),
        runSlimming(journal, sessionId, journalAppliers_, hooks_.beforeJournalDiskWork, run), "journal slimming");
    slimming_.emplace(sessionId, run);
    co_await run->task.join();
    if (const auto entry = slimming_.find(sessionId); entry != slimming_.end() && entry->second == run)
        slimming_.erase(entry);
    if (run->error)
        std::rethrow_exception(run->error);
    co_return run->outcome->json();
}

} // namespace quix
