#pragma once

// The host's protocol service: one actor per host process that owns what the
// host knows about its project, and the application's only way in.
//
// Frames arrive one at a time, in order, through handleFrame. The handshake
// ("hello") is answered with "ready" once; "capture.ack" and "read.cancel"
// are applied on the spot; every other frame is a command. Admission checks
// the envelope, then the command's identity: a command id names one command
// for the life of the process. A repeat of a running command is absorbed (the
// first instance replies for both), every repeat of a finished mutation gets
// the very bytes of its first reply while that reply is kept, and once it is no
// longer kept the repeat is refused, never run again. Mutation ids are
// remembered exactly for the newest 4,096 and probabilistically after that
// (MutationLedger). Up to 32 commands run at once, each in a task of its own
// on this actor; "turn.stop" is always admitted.
//
// A command task looks its method up in the command table, which names its
// handler group (host, workspace, session, loaded session, run); the router
// applies the guards of the groups up to that one, calls the handler, and the
// task turns its value or error into exactly one reply. A reply too large
// for one output frame becomes a display transfer when the application takes
// those, else a "reply_limit" failure.
//
// Sessions report changes through a change sink; the service coalesces them
// into one "session.changed" event per session, flushed 16 ms after the first
// change of a burst. Cost changes leave at once as "session.cost" frames; the
// output writer coalesces both kinds per session while they wait.
//
// Shutdown sets `closing` (from then on only "capture.ack" and "read.cancel"
// are acted on), stops every command and session, flushes the last change
// events and gives capture delivery 3.25 seconds to finish.

#include "Capture/CaptureDelivery.h"
#include "Capture/TraceStore.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncGate.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Conversation/MutationLedger.h"
#include "History/DisplayResultTransfers.h"
#include "Protocol/CommandTable.h"
#include "Protocol/HostOutput.h"
#include "Protocol/KeptReplies.h"
#include "Provider/RetrySettings.h"
#include "Accounting/CostLimit.h"
#include "Journal/SessionSpend.h"
#include "ProviderValues/Profile.h"
#include "Session/AgentSession.h"
#include "Session/SubagentModelGrant.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace quix {

class AgentSession;
class JournalReplayAppliers;
class MCPManager;
class ModelClient;
class NativeTools;
class Resources;
class ContextCompactor;
class WorkspaceResources;
class SessionRunLoop;
class SubagentCoordinator;
struct AgentChildTurn;
struct SlimmingRun;
struct SubagentCoordinatorCallbacks;
struct SubagentEnvironment;
struct SubagentPlan;

namespace test {
struct ReleaseProbe;
struct RuntimeProbe;
}

class NativeHostService : public Actor, public std::enable_shared_from_this<NativeHostService> {
public:
    using Output = std::function<void(HostOutput)>;

    // What the service takes from its surroundings; tests replace both.
    struct Environment {
        // Sleeps and deadlines: the 16 ms change flush and the capture
        // deadline of the shutdown. A SystemClock when empty.
        std::shared_ptr<Clock> clock;
        // Writes one diagnostic line (without its newline) to standard error.
        std::function<void(std::string_view line)> writeDiagnostic;
        // The journal appliers the host program composed; handed to every
        // session and journal replay the service starts.
        std::shared_ptr<const JournalReplayAppliers> journalAppliers {};
        // The run loop the host program composed; handed to every runtime
        // the service opens. Without one a run fails with "run_unavailable".
        std::shared_ptr<SessionRunLoop> runLoop {};
        // Makes the model client of the host's sessions and connection tests,
        // bound to the host's trace store. A ProviderClient when empty.
        std::function<std::shared_ptr<ModelClient>(std::shared_ptr<TraceStore>)> modelClient {};
        // The user's home folder, handed to the instruction resources. From
        // HOME when absent (an empty HOME counts as unset).
        std::optional<std::filesystem::path> home {};

        // Points at which tests stop a command to look at or change what it
        // sees. None is set by the host itself; each is called, when set, at
        // the point its name gives.
        struct Hooks {
            std::function<asio::awaitable<void>()> beforeSubmissionPreflight;
            std::function<void()> beforeChildCostMirror;
            std::function<asio::awaitable<void>()> afterSessionUnload;
            // Called off the service's actor, on the task doing the file work.
            std::function<void()> beforeJournalDiskWork;
            std::function<void()> beforeChildTerminalMirror;
            std::function<void()> beforeRecoveryPublication;
            // Editing a sent message: right before the branch entry's append.
            std::function<void()> beforeEditCommit;
        };
        Hooks hooks {};

        // Compacts a chat's context when the user asks for it; the host
        // composes the same one into its run loop. Without one,
        // "context.compact" is refused with "compact_unavailable".
        std::shared_ptr<ContextCompactor> compactor {};

        // Makes the host's subagent coordinator from the host's callbacks,
        // on the first runtime the host opens. Until there is a coordinator
        // to make, none is made and sessions run without one.
        std::function<std::shared_ptr<SubagentCoordinator>(SubagentCoordinatorCallbacks)> subagentCoordinator {};
    };

    // A command's outcome: its result value or the error of its reply.
    using Outcome = std::variant<JSON, AgentError>;

    // Replies kept for repeated mutations: at most this many, and at most
    // this many bytes in all; the oldest go first.
    static constexpr std::size_t keptReplyLimit = 512;
    static constexpr std::size_t keptReplyByteLimit = 64 * 1024 * 1024;
    // Commands running at once ("turn.stop" is admitted beyond it).
    static constexpr std::size_t runningCommandLimit = 32;
    static constexpr std::size_t commandIDByteLimit = 128;
    static constexpr Clock::Duration changeFlushDelay = std::chrono::milliseconds(16);
    static constexpr Clock::Duration captureShutdownDeadline = std::chrono::milliseconds(3250);

    // Draws the host epoch and creates the capture delivery and trace store.
    // Nothing is emitted.
    [[nodiscard]] static std::shared_ptr<NativeHostService> create(asio::any_io_executor executor, Output output);
    [[nodiscard]] static std::shared_ptr<NativeHostService> create(asio::any_io_executor executor, Output output,
        Environment environment);
    ~NativeHostService() override;

    // The host epoch: an upper-case version-4 UUID, fixed for the process.
    [[nodiscard]] const std::string& hostEpoch() const noexcept { return epoch_; }

    // Acts on one input frame and returns; a command's work runs in a task of
    // its own. Never throws.
    asio::awaitable<void> handleFrame(JSON frame);

    // Brings the service to rest; every call after the first waits for the
    // same shutdown. Never throws.
    asio::awaitable<void> shutdown();

    // The journal appliers of the environment, handed to sessions and replays.
    [[nodiscard]] const std::shared_ptr<const JournalReplayAppliers>& journalAppliers() const noexcept
    {
        return journalAppliers_;
    }

    // The runtime loaded under a chat's id, or null. Read on the service's
    // actor; tests use it to act on a chat between the steps of a command.
    [[nodiscard]] std::shared_ptr<AgentSession> loadedSession(const std::string& sessionId) const
    {
        const auto found = sessions_.find(sessionId);
        return found == sessions_.end() ? nullptr : found->second;
    }

    // The open workspace's MCP manager; none until "workspace.open" has
    // succeeded. Read on the service's actor.
    [[nodiscard]] const std::shared_ptr<MCPManager>& workspaceMCP() const noexcept { return mcp_; }

    // The capture machinery, handed to sessions and to the workspace.
    [[nodiscard]] const std::shared_ptr<TraceStore>& traces() const noexcept { return traces_; }
    [[nodiscard]] const std::shared_ptr<CaptureDelivery>& capture() const noexcept { return capture_; }

    // --- Replies -------------------------------------------------------------

    // Stages an encoded result too large for one frame and returns the value
    // sent in its place; may throw.
    using Transfer = std::function<JSON(std::string encodedResult)>;

    // The reply frame: {"v", "kind": "reply", "hostEpoch", "commandId", "ok",
    // "result"} and, for a failure, "error" holding {"code", "message"}, the
    // same object as "result".
    [[nodiscard]] JSON makeReply(const std::string& commandId, Outcome outcome) const;

    // The canonical bytes of the reply when they fit in one output frame.
    // Otherwise a successful result goes through `transfer` when there is one
    // (its value replaces the result; its AgentError, or "display_failed"
    // "Could not prepare the complete display result" for any other failure,
    // becomes the reply), and everything else becomes "reply_limit" "Result
    // exceeds the IPC frame limit; request a smaller range".
    [[nodiscard]] HostOutput encodeReply(const std::string& commandId, Outcome outcome, const Transfer& transfer) const;

    // --- Change and cost events --------------------------------------------

    // Notes that a session changed up to event `seq`; the change is announced
    // by the next flush, at most 16 ms later.
    asio::awaitable<void> markChanged(std::string sessionId, std::int64_t seq);
    // Writes one "session.changed" event per noted session at once.
    asio::awaitable<void> flushChanges();
    // Writes a "session.cost" event with the session's payload.
    asio::awaitable<void> emitEvent(std::string sessionId, JSON payload);
    // Gives the session a cost sink that holds this service weakly.
    asio::awaitable<void> bindCostEvents(std::shared_ptr<AgentSession> session);

    // The sinks handed to sessions. Each holds the service weakly and starts a
    // task that reaches it on its actor; after the service is gone they do
    // nothing.
    static void forwardChange(const std::weak_ptr<NativeHostService>& service, std::string sessionId, std::int64_t seq);
    static void forwardCost(const std::weak_ptr<NativeHostService>& service, std::string sessionId, JSON payload);
    [[nodiscard]] std::function<void(const std::string&, std::int64_t)> changeSink();

    // --- Runtime gate --------------------------------------------------------

    // Runs `body` while holding the runtime gate, which serialises every
    // operation that changes which session runtimes are loaded: first in,
    // first out, not re-entrant (a body that awaits another gated operation
    // waits for itself forever). Rethrows the body's error after releasing
    // the gate; throws Cancelled, without running the body, when the caller is
    // cancelled while waiting.
    template<class T>
    asio::awaitable<T> withRuntimeGate(std::function<asio::awaitable<T>()> body)
    {
        AsyncGate::Guard guard = co_await runtimeGate_.acquire();
        if constexpr (std::is_void_v<T>) {
            co_await body();
        } else {
            T result = co_await body();
            co_return result;
        }
    }

    // --- Method classes ------------------------------------------------------

    // Every method the host knows, with its handler group, its flags and its
    // handler (NativeHostService+CommandTable.cpp).
    [[nodiscard]] static const CommandTable& commandTable();

    // Reads are never recorded as mutations: the methods the command table
    // flags as reads, among them every method beginning with "session.content.".
    [[nodiscard]] static bool isReadCommand(std::string_view method);
    // Reads that "read.cancel" may stop.
    [[nodiscard]] static bool isCancellableRead(std::string_view method);

    // The 30 capabilities of the "ready" frame, in order.
    [[nodiscard]] static JSON capabilities();

private:
    // Tests reach the runtime table and the runtime operations through it.
    friend struct test::RuntimeProbe;
    friend struct test::ReleaseProbe;

    NativeHostService(asio::any_io_executor executor, Output output, Environment environment);

    // NativeHostService.cpp: frames.
    void handleFrameOnStrand(JSON frame);
    void handleCaptureAck(const JSON& frame);
    void handleReadCancel(const JSON& frame);
    void handleHello(const JSON& frame);

    // +Admission.cpp: commands.
    void admitCommand(JSON frame);
    static asio::awaitable<void> runCommand(std::weak_ptr<NativeHostService> weakService, std::string method,
        JSON frame, std::string key, std::string commandId, bool isRead);
    static asio::awaitable<void> repeatReply(std::weak_ptr<NativeHostService> weakService,
        std::shared_ptr<const HostOutput> reply);
    // Commands running and repeated replies not yet written: what the
    // running-command limit counts.
    [[nodiscard]] std::size_t runningCommands() const noexcept;
    asio::awaitable<Outcome> commandOutcome(std::string method, JSON frame, std::string commandId, bool cancellable);

    // +Replies.cpp: replies and events.
    void sendReply(const std::string& commandId, Outcome outcome);
    void finishCommand(const std::string& key, const std::string& commandId, Outcome outcome, bool mutation);
    void markChangedOnStrand(const std::string& sessionId, std::int64_t seq);
    // Moves the changes the sinks noted without a task into `dirty_`.
    void takeForwardedChanges();
    void flushChangesOnStrand();
    void emitEventOnStrand(const std::string& sessionId, JSON payload);
    static asio::awaitable<void> flushAfterDelay(std::weak_ptr<NativeHostService> weakService, std::shared_ptr<Clock> clock);

    // +Routing.cpp: the router, which applies the guards of the command's
    // handler group and calls its handler.
    asio::awaitable<JSON> routeCommand(std::string method, std::optional<std::string> sessionId, JSON params,
        std::string commandId);
    asio::awaitable<JSON> readDisplayResult(const CommandRequest& request);

    // +HistoryPages.cpp: "session.event-page" and "session.events",
    // "session.content.search" and "session.content.page".
    asio::awaitable<JSON> readEventPage(const CommandRequest& request);
    asio::awaitable<JSON> searchContent(const CommandRequest& request);
    asio::awaitable<JSON> readContentPage(const CommandRequest& request);

    // +HostCommands.cpp: "runtime.info", "clock.sync", "retry.configure".
    asio::awaitable<JSON> runtimeInfo(const CommandRequest& request);
    asio::awaitable<JSON> clockSync(const CommandRequest& request);
    asio::awaitable<JSON> configureRetry(const CommandRequest& request);

    // +Workspace.cpp: "workspace.open", "workspace.quiesce", "workspace.resume".
    asio::awaitable<JSON> openWorkspace(const CommandRequest& request);
    asio::awaitable<JSON> quiesceWorkspace(const CommandRequest& request);
    asio::awaitable<JSON> resumeWorkspace(const CommandRequest& request);
    // The checked root list of "workspace.open", primary first, each path
    // resolved and named once. Throws AgentError "invalid_params".
    [[nodiscard]] static std::vector<std::filesystem::path> workspaceRoots(const JSON& params);

    // +Resources.cpp: "resources.configure", "resources.inspect",
    // "resources.skill.read".
    asio::awaitable<JSON> configureResources(const CommandRequest& request);
    asio::awaitable<JSON> inspectResources(const CommandRequest& request);
    asio::awaitable<JSON> readResourceSkill(const CommandRequest& request);

    // +MCP.cpp: the "mcp." commands. +ConnectionTest.cpp: "connection.test".
    asio::awaitable<JSON> configureMCP(const CommandRequest& request);
    asio::awaitable<JSON> listMCP(const CommandRequest& request);
    asio::awaitable<JSON> describeMCP(const CommandRequest& request);
    asio::awaitable<JSON> acknowledgeUnknownMCPOutcome(const CommandRequest& request);
    asio::awaitable<JSON> retainMCPResult(const CommandRequest& request);
    asio::awaitable<JSON> testConnection(const CommandRequest& request);

    // +Unload.cpp: the one way a runtime leaves the host. Removes the
    // session's id from `sessions_` (when that very session is loaded under
    // it), `profiles_`, `subagentReaders_` and `dirty_`, then writes a
    // "session.unloaded" event with the session's sequence, unless it is a
    // managed child the application never opened. The caller has released
    // the runtime first and holds the runtime gate. Never fails.
    asio::awaitable<void> unloadSession(std::shared_ptr<AgentSession> session);
    // The table part of leaving: removes the entries named above; whether the
    // id was marked as a reader the application opened.
    bool dropRuntime(const std::shared_ptr<AgentSession>& session);

    // +Runtimes.cpp: opening runtimes, retry settings, unloading settled children.
    // Builds the runtime of `sessionId` from its journal with the caller's
    // open options, to which it adds the host's (identity, workspace folders,
    // trace store, model client, journal appliers, unknown-outcome flag,
    // change sink): unloads the settled children the application opened for
    // it, replays off this actor, gives the runtime the retry settings, binds
    // a managed child's cost events and attaches the subagent coordinator.
    // The caller registers it. Throws "workspace_required" "Open a workspace
    // first", the "session_busy" of unloadSettledChildren and the opening's
    // errors; a runtime that failed after its opening is closed again.
    // Runs inside the runtime gate.
    asio::awaitable<std::shared_ptr<AgentSession>> openRuntime(std::string sessionId, AgentSession::OpenParameters options);
    // Gives the session the host's retry settings, again until they read
    // back unchanged, so a "retry.configure" landing between the hops wins.
    asio::awaitable<void> applyRetrySettings(std::shared_ptr<AgentSession> session);
    // Unloads, in ascending id order, every child the application opened
    // whose budget owner is `ownerSessionId`, each through unloadSession once
    // it released its runtime. Throws "session_busy" "A managed child is still
    // settling. Wait before reopening its parent." at the first child still at
    // work; those before it stay unloaded.
    asio::awaitable<void> unloadSettledChildren(std::string ownerSessionId);

    // +ChildRuntimes.cpp: the subagent coordinator's callbacks.
    // Creates the host's subagent coordinator on first use, when the
    // environment can make one, and attaches it to `session` (the last steps
    // of opening a runtime). Does nothing without a coordinator. Never fails.
    asio::awaitable<void> ensureSubagentCoordinator(std::shared_ptr<AgentSession> session);
    // The four callbacks the coordinator is made with; each holds the
    // service weakly and does its work on the service's actor.
    [[nodiscard]] SubagentCoordinatorCallbacks coordinatorCallbacks();
    // Loads a child runtime the coordinator opened. Takes no gate. Throws
    // "subagent_scope" "The child no longer belongs to this open workspace
    // and parent" while closing or quiesced, when the parent is no longer the
    // loaded runtime of its id, when the child's folders are not the
    // workspace's or its id is already loaded.
    asio::awaitable<void> registerChild(std::shared_ptr<AgentSession> child, Profile profile, std::string key,
        std::shared_ptr<AgentSession> parent);
    // Under the runtime gate: replaces a settled runtime of the plan's child
    // ("session_busy" "Child is still settling" while it works), opens the
    // child through the steering coordinator and registers it; a child that
    // cannot be registered is closed before the error is rethrown.
    asio::awaitable<std::shared_ptr<AgentSession>> openChild(SubagentEnvironment environment, SubagentPlan plan);
    // Under the runtime gate: records a retired child turn in the child's
    // journal, through the loaded child when there is one. Throws
    // "subagent_scope" "The parent runtime changed", "subagent_recovery" and
    // the steering coordinator's errors.
    asio::awaitable<void> retireChild(std::shared_ptr<AgentSession> parent, SubagentPlan plan, AgentChildTurn turn);
    // Under the runtime gate: unloads a settled child the application did
    // not open. Never fails.
    asio::awaitable<void> childSettled(std::shared_ptr<AgentSession> child);

    // +Budget.cpp: "budget.attempts" and "budget.reconcile".
    asio::awaitable<JSON> listBudgetAttempts(const CommandRequest& request);
    asio::awaitable<JSON> reconcileBudget(const CommandRequest& request);

    // +SessionOpen.cpp: "session.open", "journal.slim".
    asio::awaitable<JSON> openSessionCommand(const CommandRequest& request);
    asio::awaitable<JSON> slimJournal(const CommandRequest& request);
    // The body of "session.open" inside the runtime gate: the loaded chat or
    // a new runtime, registered.
    asio::awaitable<std::shared_ptr<AgentSession>> openChat(const CommandRequest& request, std::string sessionId,
        std::optional<CostLimitChange> costLimit, std::optional<SessionSpend> costSeed,
        std::optional<std::vector<SubagentModelGrant>> grants);
    // Takes a runtime this open registered back out of the tables, without
    // an event (the application never saw it loaded), and closes it.
    asio::awaitable<void> withdrawRuntime(std::shared_ptr<AgentSession> session);

    // +Fork.cpp (forks and handoff): "session.fork", under the runtime gate:
    // the fork's journal written on the source chat, then opened and
    // registered with the source's connection, tool mode, cost limit and
    // capture mode.
    asio::awaitable<JSON> forkSessionCommand(const CommandRequest& request);
    // "session.portable.preview" and "session.import.inspect": the portable
    // text of the journal at "path", read on the journal pool.
    asio::awaitable<JSON> previewPortableHandoff(const CommandRequest& request);
    // +Rebind.cpp: "session.rebind", a closed chat moved to another
    // connection (or the dry run of that move), under the runtime gate.
    asio::awaitable<JSON> rebindSession(const CommandRequest& request);

    // +Recover.cpp: "session.recover", and the refusal of "session.import.continue"
    // and "session.import.recover".
    asio::awaitable<JSON> recoverSession(const CommandRequest& request);
    asio::awaitable<JSON> refusePortableImport(const CommandRequest& request);

    // +Capture.cpp: every "debug." method, handed to the trace store with the
    // command's session id and params; the store's result or refusal is the
    // reply.
    asio::awaitable<JSON> captureCommand(const CommandRequest& request);

    // +SessionGroup.cpp: "session.releaseDependents", "session.forget".
    asio::awaitable<JSON> releaseDependents(const CommandRequest& request);
    asio::awaitable<JSON> forgetSession(const CommandRequest& request);
    // A loaded runtime that depends on a chat, with its place in the order
    // of release: the length of its side-budget chain, or 129 for a managed
    // subagent (released before every side conversation).
    struct Dependent {
        std::shared_ptr<AgentSession> session;
        std::int64_t depth { 0 };
    };
    static constexpr std::int64_t managedDependentDepth = 129;
    // The chat itself when loaded, the side conversations that spend from
    // its budget and the managed subagents of any of them, in session id
    // order. Never fails.
    asio::awaitable<std::vector<Dependent>> dependents(std::string chatId);
    // "side_budget_busy" naming the dependent by its display name in
    // `names` (else its id), cut to 120 user-perceived characters.
    [[nodiscard]] static AgentError sideBudgetBusyError(const std::string& sessionId, const JSON& names);

    // +SessionClose.cpp: "session.configure", "session.close".
    asio::awaitable<JSON> configureSession(const CommandRequest& request);
    asio::awaitable<JSON> closeSessionCommand(const CommandRequest& request);
    // The unload step of "session.close", under the runtime gate. Throws
    // "session_missing" when `session` is no longer the loaded runtime of
    // its id, and "session_busy" while budget members depend on it or it
    // cannot be released.
    asio::awaitable<void> closeSession(std::string sessionId, std::shared_ptr<AgentSession> session);

    // +Turns.cpp: "turn.submit", "turn.steer", "turn.edit". The per-turn
    // overrides are read by turnOverrides (ProviderValues/TurnOverrides.h),
    // which retries and compaction share.
    asio::awaitable<JSON> submitTurn(const CommandRequest& request);
    asio::awaitable<JSON> steerTurn(const CommandRequest& request);
    // Every parameter is checked as for "turn.submit", then the sent message
    // is edited into a new branch (Branching/SentMessageEdit.h).
    asio::awaitable<JSON> editTurn(const CommandRequest& request);
    // A message ready for its chat: the stop mark read before anything
    // waited, the submission, and the checked grants to apply once the chat
    // took it.
    struct PreparedTurn;
    // Reads and checks everything the three commands share, in their order.
    // Throws the first refusal: the skill selection's, the overrides'
    // "invalid_params", "Invalid identity" for the turn id, "invalid_params"
    // "Invalid subagentModels", and the grant check's.
    asio::awaitable<PreparedTurn> prepareTurn(const CommandRequest& request);
    // Hands a prepared message to its chat as a follow-up or as steering and
    // applies its grants once the chat accepted it; waits until the message
    // is durable. Throws the session's refusals.
    asio::awaitable<JSON> takeTurn(const CommandRequest& request, bool steer);

    // +RunControl.cpp: "turn.stop", "turn.retry", "run.continue",
    // "context.compact" and "mcp.invoke": commands that act on a chat's run
    // rather than on its queue. Each hands the chat (or the MCP manager) the
    // raw params and throws its refusals unchanged.
    asio::awaitable<JSON> stopTurn(const CommandRequest& request);
    asio::awaitable<JSON> retryTurn(const CommandRequest& request);
    // Also "cost_limit" "Still at the cost limit. Raise the limit above the
    // current spend, then choose Resume." for a chat paused at its limit.
    asio::awaitable<JSON> continueRun(const CommandRequest& request);
    // Checks the focus and the overrides, stops a running turn and waits for
    // its last steps, then runs the compaction as the chat's run and waits
    // for it. Also "compact_unavailable" without a compactor (nothing
    // stopped), "compaction_cancelled" when a stop lands while it waits or
    // compacts, "session_busy" when a run started meanwhile, and the
    // compaction's failures.
    asio::awaitable<JSON> compactContext(const CommandRequest& request);
    // The inspector's tool call, counted in `inspectorInvocations_` while it
    // runs; its result is kept for the application under the call id.
    asio::awaitable<JSON> invokeMCP(const CommandRequest& request);

    // +Context.cpp: "context.info", "context.preview", "context.preview.read"
    // and "context.preview.clear". The chat builds, keeps and pages the
    // preview; the host times its expiry on its clock.
    asio::awaitable<JSON> contextInfo(const CommandRequest& request);
    asio::awaitable<JSON> prepareContextPreview(const CommandRequest& request);
    asio::awaitable<JSON> readContextPreview(const CommandRequest& request);
    asio::awaitable<JSON> clearContextPreview(const CommandRequest& request);
    // "session.edit.prepare": a managed subagent is refused
    // ("managed_subagent"); then "messageId" (validateIdentity), "offset"
    // (0 to 262,144, default 0) and the two expected digests (strings, else
    // none) are read before the chat is asked; its reply is the chat's.
    asio::awaitable<JSON> prepareEdit(const CommandRequest& request);

    // +SessionReads.cpp: "session.snapshot" (the chat's snapshot for the
    // params, with the trace store's capture mode unless metrics are
    // declined) and "session.status" (the cost alone for "budgetOnly", else
    // the snapshot without rows). Never fail once routed.
    asio::awaitable<JSON> readSessionSnapshot(const CommandRequest& request);
    asio::awaitable<JSON> readSessionStatus(const CommandRequest& request);
    // "session.versions" and "session.version.page" (the earlier versions of
    // edited messages, once the chat holds its full history), and
    // "session.message.read" and "session.tool.input" (a long message's text
    // a page at a time, a tool call's whole input). Their params are checked
    // before the chat is asked; the chat's refusals come back unchanged.
    asio::awaitable<JSON> readVersions(const CommandRequest& request);
    asio::awaitable<JSON> readVersionPage(const CommandRequest& request);
    asio::awaitable<JSON> readMessageText(const CommandRequest& request);
    asio::awaitable<JSON> readToolInput(const CommandRequest& request);

    // +History.cpp: "session.history": the visible rows before a position
    // without version 2; with it a history window around a cursor, an anchor
    // or an edge of the chat's branch, its older rows made readable first
    // when the window reaches them.
    asio::awaitable<JSON> readHistory(const CommandRequest& request);

    // +Queue.cpp: the "queue." and "queue.edit." commands. Each reads its ids
    // ("invalid_params" "Invalid turn id" / "Invalid edit id"), then makes
    // one session call and throws its refusals unchanged.
    asio::awaitable<JSON> readQueued(const CommandRequest& request);
    asio::awaitable<JSON> removeQueued(const CommandRequest& request);
    asio::awaitable<JSON> reorderQueue(const CommandRequest& request);
    asio::awaitable<JSON> updateQueued(const CommandRequest& request);
    asio::awaitable<JSON> steerQueued(const CommandRequest& request);
    asio::awaitable<JSON> resumeQueue(const CommandRequest& request);
    asio::awaitable<JSON> configureQueue(const CommandRequest& request);
    asio::awaitable<JSON> beginQueueEdit(const CommandRequest& request);
    // Also "invalid_params" "Skills must be an array of explicit selections",
    // before the edit id.
    asio::awaitable<JSON> saveQueueEdit(const CommandRequest& request);
    asio::awaitable<JSON> cancelQueueEdit(const CommandRequest& request);
    asio::awaitable<JSON> removeQueueEdit(const CommandRequest& request);
    asio::awaitable<JSON> queueEditStatus(const CommandRequest& request);

    // +Side.cpp: "side.open", "side.keep", "side.close".
    asio::awaitable<JSON> openSide(const CommandRequest& request);
    asio::awaitable<JSON> keepSide(const CommandRequest& request);
    asio::awaitable<JSON> closeSide(const CommandRequest& request);
    // The body of "side.open" inside the runtime gate: the side opened
    // without journal from the parent's boundary, joined to the parent's
    // side-budget chain, registered. Throws "side_conflict" "Side identity
    // is already in use" before anything is opened when the id is loaded or
    // the parent's connection is unknown; a side whose join failed is closed
    // again unregistered.
    asio::awaitable<JSON> openSideGated(const CommandRequest& request, std::string sideId);

    // +Shutdown.cpp.
    asio::awaitable<void> shutdownOnStrand();
    asio::awaitable<void> performShutdown();
    static asio::awaitable<void> captureDeadline(std::shared_ptr<TraceStore> traces,
        std::shared_ptr<CaptureDelivery> capture, std::shared_ptr<Clock> clock,
        std::function<void(std::string_view)> writeDiagnostic);

    const std::string epoch_;
    const Output output_;
    const std::shared_ptr<Clock> clock_;
    const std::function<void(std::string_view)> writeDiagnostic_;
    const std::shared_ptr<const JournalReplayAppliers> journalAppliers_;
    const std::shared_ptr<SessionRunLoop> runLoop_;
    const Environment::Hooks hooks_;
    const std::shared_ptr<ContextCompactor> compactor_;
    const std::optional<std::filesystem::path> home_;

    bool hello_ { false };
    bool closing_ { false };
    bool quiesced_ { false };
    bool opening_ { false };
    std::optional<TaskHandle> shutdownTask_;
    DisplayResultTransfers displayTransfers_;
    bool allowsDisplayTransfers_ { false };
    bool unknownToolOutcomes_ { false };
    std::optional<std::filesystem::path> cwd_;
    std::vector<std::filesystem::path> roots_;
    std::optional<std::filesystem::path> directory_;
    std::shared_ptr<WorkspaceResources> resources_;
    std::shared_ptr<MCPManager> mcp_;
    std::shared_ptr<NativeTools> nativeTools_;
    std::shared_ptr<CaptureDelivery> capture_;
    std::shared_ptr<TraceStore> traces_;
    std::shared_ptr<ModelClient> modelClient_;
    AsyncGate runtimeGate_;
    const std::function<std::shared_ptr<SubagentCoordinator>(SubagentCoordinatorCallbacks)> makeSubagentCoordinator_;
    std::shared_ptr<SubagentCoordinator> subagentCoordinator_;
    std::map<std::string, std::shared_ptr<AgentSession>> sessions_;
    // The connection profile and key last applied to each loaded session.
    std::map<std::string, std::pair<Profile, std::string>> profiles_;
    // Managed children the application opened itself with "session.open".
    std::set<std::string> subagentReaders_;
    // Journal slimming in progress, by session id.
    std::map<std::string, std::shared_ptr<SlimmingRun>> slimming_;
    // Chats whose "session.open" is inside the runtime gate: from its last
    // wait for a slimming until its runtime is registered or given up.
    // "journal.slim" leaves them alone, so no slimming starts on a journal
    // that is being opened.
    std::set<std::string> runtimesOpening_;
    // "mcp.invoke" commands of the inspector in flight.
    std::int64_t inspectorInvocations_ { 0 };
    std::int64_t commandAdmissions_ { 0 };

    // Command bookkeeping, keyed by the canonical (NFC) form of the command id.
    std::unordered_map<std::string, TaskHandle> tasks_;
    std::size_t repeatingReplies_ { 0 };
    std::unordered_map<std::string, std::string> fingerprints_;
    KeptReplies replies_ { keptReplyLimit, keptReplyByteLimit };
    MutationLedger mutationLedger_;
    std::unordered_map<std::string, std::string> cancellableReads_;

    std::map<std::string, std::int64_t> dirty_;
    std::optional<TaskHandle> flushTask_;
    // Changes the sessions' sinks noted while a flush was already waiting:
    // they reach `dirty_` when that flush (or an unload) takes them, so a
    // streamed reply does not start a task on this actor for every delta.
    // Written from any thread, hence the lock.
    struct ForwardedChanges {
        std::mutex lock;
        std::map<std::string, std::int64_t> changes;
        // A flush task waits on the strand and will take `changes`.
        bool flushWaiting { false };
    };
    ForwardedChanges forwarded_;
    QuixProviderRules::RetrySettings retrySettings_;
};

} // namespace quix
