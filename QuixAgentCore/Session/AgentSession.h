#pragma once

// The actor of one chat.
//
// An AgentSession owns everything the host keeps about one chat while it is
// loaded: its connection profile and key, its journal writer, its history as
// three message lists (`history`: every message of the active branch in
// journal order; `visible`: the rows shown; `context`: what the next request
// is built from), its follow-up and steering lanes, its event log and command
// receipts, its run task and run status, its spend and cost pause, its
// subagent state and its display caches.
//
// All of that state belongs to the session's strand: the operations below that
// are not awaitable must be called on it (from another operation of the
// session, or through `perform`), and they never suspend, so each one changes
// the session atomically with respect to every other. The awaitable ones
// (open, unload, close) suspend at the steps they document; other operations
// may run in between.
//
// The state is grouped by concern. The session's own fields are its identity
// and construction settings, the journal and the history, the event log, and
// the run with its turn; every other concern keeps its state in one component
// the actor owns: the queue and the queued edits (SessionQueue), cost and
// budget (SessionBudget), compaction (SessionCompaction), the agent family
// (SessionDelegation), the display caches and the history window
// (SessionDisplay), the streaming reply (SessionStreamingReply), the request
// observation (SessionObservation), the request context
// (SessionRequestContext), the run's times (SessionTiming) and the request
// input kept between requests (ProviderInputCache). A component is
// plain state with the small steps that touch only it; what involves the
// whole chat stays an operation of the session.
//
// The operations are split by concern into files named
// AgentSession+<Concern>.cpp: opening and restoring, configuration, the event
// log, stopping, message append, unloading, the state record, the run's ends,
// retry and the queue.
//
// A later subsystem (the run loop, tools, context, history, branching,
// accounting, the family) does not add fields to this class: it adds a
// component in a file of its own in this folder, one member for it here, and
// its operations in an AgentSession+<Concern>.cpp file.
//
// A session is made only by `open`, and handed out only after opening and
// restoring have finished, so no command ever reaches a half-restored session.
// A reopened chat never resumes work by itself: what was in flight is recorded
// as interrupted, and a queue that holds messages comes back paused.

#include "Concurrency/Actor.h"
#include "Concurrency/Task.h"
#include "Conversation/ChatContext.h"
#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInputCache.h"
#include "History/Rows/SessionDisplay.h"
#include "History/Rows/SessionReadModel.h"
#include "History/Loads/HistoryLoadWork.h"
#include "History/Loads/HistoryLoads.h"
#include "Journal/FullHistory.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/SessionJournal.h"
#include "Journal/SessionSpend.h"
#include "Journal/SessionStateRecord.h"
#include "ProviderValues/Profile.h"
#include "Provider/RetrySettings.h"
#include "Accounting/RequestObservation.h"
#include "Accounting/AttemptAccounting.h"
#include "Accounting/BoundedIdentitySet.h"
#include "Session/CompactionPolicy.h"
#include "Accounting/CostPauseClock.h"
#include "Session/QueueEditRecords.h"
#include "Session/Resources.h"
#include "Accounting/SessionBudget.h"
#include "Session/SessionCompaction.h"
#include "Session/SessionDelegation.h"
#include "Session/SessionMonitoringBuffer.h"
#include "Session/SessionObservation.h"
#include "Session/SessionQueue.h"
#include "Session/SessionRequestContext.h"
#include "Session/SessionSide.h"
#include "Session/SessionStreamingReply.h"
#include "Session/StreamingRow.h"
#include "Session/SessionTiming.h"
#include "Session/SessionToolCalls.h"
#include "Session/SubagentJournalState.h"
#include "Session/SubagentModelGrant.h"
#include "Session/Submission.h"
#include "Session/ToolHistoryIndex.h"
#include "ToolCalls/ToolCall.h"
#include "Shared/MessageVersionLedger.h"
#include "Shared/RequestScope.h"
#include "Shared/ResponseTimeline.h"
#include "Values/AgentError.h"
#include "Values/CumulativeUsage.h"
#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quix {

struct AttemptSettlement;
struct RequestLifecycle;
struct RequestScope;

class AgentSteeringCoordinator;
class Clock;
class ContextCompactor;
class JournalReplayAppliers;
struct RequestContextCount;
class JournalReplayConsumer;
struct OlderRows;
class ModelClient;
class RequestPermit;
class SubagentCoordinator;
class RetainedContent;
class TaskGroup;
class ToolExecuting;
class TraceStore;
class WakeSignal;
class AgentSession;

// The run loop a host composes into its sessions. The session only starts it
// as its run task: the loop runs the whole run and owns its ending. Whatever
// `run` throws, the run task hands to `endRun`, which settles the run and
// never throws. The session module knows only this interface, so it does not
// depend on the run loop's.
class SessionRunLoop {
public:
    virtual ~SessionRunLoop() = default;
    virtual asio::awaitable<void> run(std::shared_ptr<AgentSession> session) = 0;
    virtual asio::awaitable<void> endRun(std::shared_ptr<AgentSession> session, std::exception_ptr error) = 0;
    // The clock the run's waits use; the session times its own small waits
    // of a run (the partial reply's flush) on it. None: the system clock.
    [[nodiscard]] virtual std::shared_ptr<Clock> clock() const { return nullptr; }
};

// The session's run state as the application sees it; journaled and reported
// by these words.
enum class SessionState { idle, running, stopping, paused, error };

// The finer status of the current or last run; journaled as "runStatus".
enum class RunStatus { idle, running, waitingTool, retrying, compacting, failed, cancelled };

[[nodiscard]] std::string_view sessionStateName(SessionState state) noexcept;
[[nodiscard]] std::string_view runStatusName(RunStatus status) noexcept;
// None for a word that names no status.
[[nodiscard]] std::optional<RunStatus> runStatusNamed(std::string_view name) noexcept;

class AgentSession : public Actor, public std::enable_shared_from_this<AgentSession> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Called after every published event with the session id and the event's
    // sequence number.
    using ChangeHandler = std::function<void(const std::string& sessionId, std::int64_t sequence)>;
    // Called with the session id and the cost payload whenever the spending of
    // the session changes.
    using CostEventSink = SessionBudget::CostEventSink;
    // Receives the payload of every "cost.spend" event of a child whose spend
    // a parent follows.
    using ChildCostObserver = std::function<void(const JSON& payload)>;
    // The clock of display times, in milliseconds.
    using DisplayClock = std::function<double()>;
    using AsyncHook = std::function<asio::awaitable<void>()>;

    static constexpr std::size_t eventLogTrimThreshold = 4'608;
    static constexpr std::size_t eventLogKept = 4'096;
    static constexpr std::size_t recentTaskPresentationLimit = 64;
    static constexpr std::size_t countedAttemptLimit = SessionBudget::countedAttemptLimit;

    // The texts opening and restoring write into a chat.
    static constexpr std::string_view interruptedRunNotice
        = "The previous run was interrupted. No model or tool request was replayed. Inspect tool effects before continuing.";
    static constexpr std::string_view costPauseNotice
        = "Paused at the cost limit. Raise the limit above the spend, then choose Resume.";
    static constexpr std::string_view unrestoredReplyNotice
        = "The reply that was arriving could not be added back to the chat; it is kept beside the chat's file.";
    static constexpr std::string_view interruptedToolResultText
        = "Interrupted before durable tool result. Outcome unknown; inspect effects. The application did not rerun this tool.";
    static constexpr std::string_view interruptedTaskDetail
        = "Previous runtime ended without a terminal receipt. Tool effects may be unknown; no work was replayed.";

    // --- Opening -------------------------------------------------------------

    // Everything `open` takes, in the order the chat's callers pass it.
    struct OpenParameters {
        std::string sessionID;
        Profile profile;
        std::string apiKey;
        // The project folder the agent works in; written into a new journal.
        std::filesystem::path cwd;
        // The app-managed folder that must contain the journal.
        std::filesystem::path directory;
        bool readOnly { false };
        std::shared_ptr<Resources> resources;
        std::shared_ptr<ModelClient> client;
        // A session without tools gets DisabledTools when this is null.
        std::shared_ptr<ToolExecuting> tools;
        std::shared_ptr<TraceStore> traces;
        // An existing journal; none creates "<session id>.jsonl" in `directory`.
        std::optional<std::string> journalPath;
        // A replay of this journal the caller already made.
        std::shared_ptr<JournalReplayConsumer> replay;
        // The journal appliers the composing program built; required with a
        // journal, and kept by the session for its later replays.
        std::shared_ptr<const JournalReplayAppliers> journalAppliers;
        // The spend the application's request log knows for this chat.
        std::optional<SessionSpend> spendSeed;
        // The origin record of a delegated child (its JSON coding).
        std::optional<JSON> childOrigin;
        // Makes a session without journal that starts from these messages.
        std::optional<std::vector<ChatMessage>> history;
        JSON parentInfo;
        bool autoCompaction { true };
        bool titleTask { false };
        std::string utilityPurpose;
        bool reportsUnknownToolOutcomes { false };
        CompactionPolicy compactionPolicy;
        DisplayClock displayClock;
        SessionJournal::BeforeAppend beforeAppend;
        SessionJournal::BeforeSynchronize beforeSynchronize;
        // Replaces the system call that writes journal records (tests inject
        // failures through it).
        SessionJournal::WriteFunction journalWrite;
        // Replaces the system call that makes journal records durable (tests
        // count, hold or fail synchronizations through it); it runs on the
        // journal's sync worker for deferred records.
        SessionJournal::SynchronizeFunction journalSynchronize;
        ChangeHandler changed;
    };

    // Makes the session of one chat: with a history, a session without
    // journal; otherwise its journal is created or opened, replayed into the
    // session, and what an ended runtime left unfinished is closed as
    // interrupted. Returns only a fully restored session. Throws AgentError
    // "session_scope" "Writable sessions must be in the app-managed
    // directory", "subagent_identity" "Invalid child origin", "session_damaged"
    // "Managed child marker and origin must agree", "subagent_recovery" (also
    // for a new child while the appliers cannot apply family records, before
    // any file is made), and the errors of the journal writer, the replay,
    // the state record's decoding and the repair appends; a failed opening
    // releases its writer.
    [[nodiscard]] static asio::awaitable<std::shared_ptr<AgentSession>> open(
        asio::any_io_executor executor, OpenParameters parameters);

    AgentSession(Passkey, asio::any_io_executor executor, OpenParameters& parameters);
    ~AgentSession() override;

    // Runs `operation(session)` on the session's actor and returns its result.
    // What it throws is rethrown to the caller. The operation must not suspend.
    template<class Operation>
    asio::awaitable<std::invoke_result_t<Operation&, AgentSession&>> perform(Operation operation)
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        auto self = shared_from_this();
        co_return co_await onStrand(performOnStrand<Result>(this, std::move(operation)));
    }

    // --- Fixed identity ------------------------------------------------------

    [[nodiscard]] const std::string& id() const noexcept { return id_; }
    [[nodiscard]] bool readOnly() const noexcept { return readOnly_; }
    [[nodiscard]] const std::string& displayEpoch() const noexcept { return displayEpoch_; }
    [[nodiscard]] const std::filesystem::path& cwd() const noexcept { return cwd_; }
    [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }
    [[nodiscard]] const std::shared_ptr<CostPauseClock>& costPauseClock() const noexcept { return budget_.costPauseClock; }

    // --- Plain state (on the actor) ------------------------------------------

    [[nodiscard]] const Profile& profile() const noexcept { return profile_; }
    [[nodiscard]] const std::string& apiKey() const noexcept { return apiKey_; }
    [[nodiscard]] bool hasPendingConfiguration() const noexcept { return pendingConfiguration_.has_value(); }
    [[nodiscard]] SessionJournal* journal() const noexcept { return journal_.get(); }
    [[nodiscard]] const std::vector<ChatMessage>& context() const noexcept { return context_.messages(); }
    // The context with the stamps of its messages (ChatContext).
    [[nodiscard]] const ChatContext& stampedContext() const noexcept { return context_; }
    [[nodiscard]] const std::vector<ChatMessage>& boundary() const noexcept { return boundary_; }
    [[nodiscard]] const std::vector<ChatMessage>& history() const noexcept { return history_; }
    [[nodiscard]] const std::vector<ChatMessage>& visible() const noexcept { return visible_; }
    [[nodiscard]] std::uint64_t contentGeneration() const noexcept { return contentGeneration_; }
    [[nodiscard]] const MessageVersionLedger& versions() const noexcept { return display_.versions.ledger; }
    [[nodiscard]] const std::vector<Submission>& queue() const noexcept { return lanes_.queue; }
    [[nodiscard]] const std::vector<Submission>& steering() const noexcept { return lanes_.steering; }
    [[nodiscard]] const std::deque<JSON>& events() const noexcept { return events_; }
    [[nodiscard]] const JSON::Array& commands() const noexcept { return lanes_.commands; }
    [[nodiscard]] std::uint64_t commandsGeneration() const noexcept { return lanes_.commandsGeneration; }
    [[nodiscard]] const JournaledCommands& journaledCommands() const noexcept { return lanes_.journaled; }
    [[nodiscard]] bool hasRunTask() const noexcept { return runTask_.has_value(); }
    // The run task, for a caller that waits for a stopped run's last steps.
    [[nodiscard]] const std::optional<TaskHandle>& runTask() const noexcept { return runTask_; }
    [[nodiscard]] SessionState state() const noexcept { return state_; }
    [[nodiscard]] RunStatus runStatus() const noexcept { return runStatus_; }
    [[nodiscard]] const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    [[nodiscard]] const std::optional<std::string>& errorCode() const noexcept { return errorCode_; }
    [[nodiscard]] bool queuePaused() const noexcept { return lanes_.queuePaused; }
    [[nodiscard]] std::int64_t stopCount() const noexcept { return stopCount_; }
    [[nodiscard]] const std::optional<std::string>& skillUpdatedTurnID() const noexcept { return lanes_.skillUpdatedTurnID; }
    [[nodiscard]] const std::optional<double>& costLimitUSD() const noexcept { return budget_.costLimitUSD; }
    [[nodiscard]] const SessionSpend& spend() const noexcept { return budget_.spend; }
    [[nodiscard]] bool spendTracked() const noexcept { return budget_.spendTracked; }
    [[nodiscard]] const SubagentJournalState& subagents() const noexcept { return delegation_.subagents; }
    [[nodiscard]] const AttemptAccounting& accounting() const noexcept { return budget_.accounting; }
    [[nodiscard]] bool familyBudgetEnabled() const noexcept { return budget_.familyBudgetEnabled; }
    [[nodiscard]] const BoundedIdentitySet& countedAttempts() const noexcept { return budget_.countedAttempts; }
    [[nodiscard]] bool costPaused() const noexcept { return budget_.costPaused; }
    [[nodiscard]] const std::vector<std::string>& costPausedMembers() const noexcept { return budget_.costPausedMembers; }
    [[nodiscard]] const std::vector<std::string>& costPendingSidePauses() const noexcept { return budget_.costPendingSidePauses; }
    [[nodiscard]] const std::vector<std::string>& costPendingCalls() const noexcept { return budget_.costPendingCalls; }
    [[nodiscard]] bool costPendingCompaction() const noexcept { return budget_.costPendingCompaction; }
    [[nodiscard]] const std::optional<std::string>& costPendingCompactionFocus() const noexcept { return budget_.costPendingCompactionFocus; }
    [[nodiscard]] std::int64_t costResumeCount() const noexcept { return budget_.costResumeCount; }
    [[nodiscard]] std::int64_t costPauseCount() const noexcept { return budget_.costPauseCount; }
    [[nodiscard]] std::int64_t agentContractVersion() const noexcept { return delegation_.agentContractVersion; }
    [[nodiscard]] const JSON& parentInfo() const noexcept { return parentInfo_; }
    [[nodiscard]] bool ephemeral() const noexcept { return ephemeral_; }
    [[nodiscard]] bool closed() const noexcept { return closed_; }
    [[nodiscard]] const ResponseTimeline& partialTimeline() const noexcept { return streaming_.partialTimeline; }
    [[nodiscard]] const std::optional<std::string>& partialID() const noexcept { return streaming_.partialID; }
    [[nodiscard]] const std::optional<std::string>& partialLedgerID() const noexcept { return streaming_.partialLedgerID; }
    [[nodiscard]] std::int64_t presentationOrdinal() const noexcept { return presentationOrdinal_; }
    [[nodiscard]] std::int64_t sequence() const noexcept { return sequence_; }
    [[nodiscard]] const ToolHistoryIndex& toolHistory() const noexcept { return toolHistory_; }
    [[nodiscard]] const CumulativeUsage& cumulativeUsage() const noexcept { return timing_.cumulativeUsage; }
    [[nodiscard]] const SessionTiming& timing() const noexcept { return timing_; }
    // What the last request's input conversion kept for the next one. A
    // cache: using it changes nothing the session shows, so it is reached
    // through a const session too (on the strand).
    [[nodiscard]] ProviderInputCache& providerInputCache() const noexcept { return providerInput_; }
    [[nodiscard]] const std::string& currentTurnID() const noexcept { return currentTurnID_; }
    [[nodiscard]] const std::optional<double>& cumulativeModelMs() const noexcept { return timing_.cumulativeModelMs; }
    [[nodiscard]] const std::optional<double>& cumulativeToolMs() const noexcept { return timing_.cumulativeToolMs; }
    [[nodiscard]] std::uint64_t contextMutation() const noexcept { return requestContext_.contextMutation; }
    [[nodiscard]] const std::string& contextResetReason() const noexcept { return requestContext_.contextResetReason; }
    [[nodiscard]] const std::optional<std::string>& taskRootID() const noexcept { return taskRootID_; }
    [[nodiscard]] const std::optional<TaskPresentationRecord>& activeTaskPresentation() const noexcept { return activeTaskPresentation_; }
    [[nodiscard]] const std::vector<TaskPresentationRecord>& recentTaskPresentations() const noexcept { return recentTaskPresentations_; }
    [[nodiscard]] const JSON& compactionState() const noexcept { return compaction_.compactionState; }
    [[nodiscard]] const JSON& contextRecovery() const noexcept { return compaction_.contextRecovery; }
    [[nodiscard]] const std::optional<std::string>& failedCompactionFingerprint() const noexcept { return compaction_.failedCompactionFingerprint; }
    [[nodiscard]] const std::optional<std::string>& suppressedCompactionTask() const noexcept { return compaction_.suppressedCompactionTask; }
    [[nodiscard]] const std::map<std::string, std::set<std::string>>& reasoningWithheld() const noexcept { return requestContext_.reasoningWithheld; }
    [[nodiscard]] const std::optional<JSON>& reasoningRejection() const noexcept { return requestContext_.reasoningRejection; }
    [[nodiscard]] const std::optional<JSON>& reasoningRetry() const noexcept { return requestContext_.reasoningRetry; }
    [[nodiscard]] const QuixProviderRules::RetrySettings& retrySettings() const noexcept { return retrySettings_; }
    [[nodiscard]] std::uint64_t observationGeneration() const noexcept { return observation_.observationGeneration; }
    [[nodiscard]] std::uint64_t observationRevision() const noexcept { return observation_.observationRevision; }
    [[nodiscard]] const SessionMonitoringBuffer& monitoring() const noexcept { return observation_.monitoring; }
    [[nodiscard]] const SessionObservation& observation() const noexcept { return observation_; }
    [[nodiscard]] const std::string& steeringMode() const noexcept { return lanes_.steeringMode; }
    [[nodiscard]] const std::string& followUpMode() const noexcept { return lanes_.followUpMode; }
    [[nodiscard]] const std::optional<Submission>& activeSubmission() const noexcept { return activeSubmission_; }
    // The open queued-message edit, the retained outcomes and their counters
    // (`queueEdit`, `queueEditOutcomes`, `queueEditSequence`,
    // `queueEditRevision`, `queueEditForgottenRevision`).
    [[nodiscard]] const QueueEditLedger& queueEdits() const noexcept { return lanes_.queueEdits; }
    [[nodiscard]] const std::optional<QueueEditHold>& queueEdit() const noexcept { return lanes_.queueEdits.hold; }
    [[nodiscard]] bool modelActive() const noexcept { return modelActive_; }
    [[nodiscard]] std::int64_t assistantMessageCount() const noexcept { return assistantMessageCount_; }
    [[nodiscard]] const std::optional<std::string>& latestAssistantMessageID() const noexcept { return latestAssistantMessageID_; }
    [[nodiscard]] const std::map<std::string, std::vector<std::string>>& pendingRequestLinks() const noexcept { return pendingRequestLinks_; }
    [[nodiscard]] bool autoCompaction() const noexcept { return compaction_.autoCompaction; }
    [[nodiscard]] bool titleTask() const noexcept { return titleTask_; }
    [[nodiscard]] const std::string& utilityPurpose() const noexcept { return utilityPurpose_; }
    [[nodiscard]] bool reportsUnknownToolOutcomes() const noexcept { return reportsUnknownToolOutcomes_; }
    [[nodiscard]] const CompactionPolicy& compactionPolicy() const noexcept { return compaction_.compactionPolicy; }
    [[nodiscard]] std::uint64_t displayGeneration() const noexcept { return display_.displayGeneration; }
    [[nodiscard]] std::int64_t olderRows() const noexcept { return display_.olderRows; }
    [[nodiscard]] bool partialHistory() const noexcept { return display_.partialHistory; }
    [[nodiscard]] const std::optional<std::string>& checkpointLineage() const noexcept { return display_.checkpointLineage; }
    [[nodiscard]] const std::optional<StateSource>& liveStateSource() const noexcept { return display_.rowIndex.liveStateSource; }
    [[nodiscard]] std::uint64_t spansScannedTo() const noexcept { return display_.rowIndex.spansScannedTo; }
    [[nodiscard]] const std::shared_ptr<JournalReplayConsumer>& durable() const noexcept { return display_.durable; }
    [[nodiscard]] const std::map<std::string, JournalCheckpoint::Row>& rowSpans() const noexcept { return display_.rowIndex.rowSpans; }

    // --- Accessors with rules of their own -----------------------------------

    // Store the list and raise the content generation by one.
    void setHistory(std::vector<ChatMessage> history);
    void setVisible(std::vector<ChatMessage> visible);
    // Raises the content generation after an in-place change of the lists.
    void bumpContentGeneration() noexcept { contentGeneration_ += 1; }
    // Stores the receipts and raises the commands generation by one.
    void setCommands(JSON::Array commands);
    void bumpCommandsGeneration() noexcept { lanes_.commandsGeneration += 1; }
    // Store the count and mirror it into the cost pause clock.
    void setStopCount(std::int64_t count);
    void setCostResumeCount(std::int64_t count);
    void setCostPauseCount(std::int64_t count);
    // Stores the flag and passes it to the clock, even when it is unchanged.
    void syncCostPauseClock(bool paused);
    // Stores the flag; a change from true to false re-evaluates the cost-limit
    // failure.
    void setModelActive(bool active);

    // The chat's resume token: `displayEpoch` ":" `stopCount`.
    [[nodiscard]] std::string resumeToken() const;

    // --- Configuration (AgentSession+Configure.cpp) --------------------------

    // Installs the profile and key at once (true) or, while a run is live,
    // keeps them as the pending configuration (false). Throws AgentError
    // "managed_subagent" "Sub-agents are managed by their parent; only viewing
    // and Stop are available", "session_closed" "Session runtime is unloaded"
    // and "session_conflict" "Changed API, endpoint or model requires a
    // separately bound session"; a refusal changes nothing.
    bool configure(Profile profile, std::string apiKey);
    // Installs a configuration unconditionally and publishes "configured".
    // Never fails.
    void applyConfiguration(Profile profile, std::string apiKey);

    // No run task and both lanes empty.
    [[nodiscard]] bool isQuiet() const noexcept;
    // No run task, the queue held and no queued-message edit open.
    [[nodiscard]] bool isPausedIdle() const noexcept;
    // The journal writer's file; none without a writer.
    [[nodiscard]] std::optional<std::string> journalPath() const;
    // The tool executor is the disabled-tools placeholder.
    [[nodiscard]] bool toolsDisabled() const;

    // Throws "managed_subagent" "Sub-agents are managed by their parent; only
    // viewing and Stop are available" for a delegated child.
    void refuseManagedSubagentControl() const;
    // Throws "subagent_steering_disabled" "This family requires v3 execution;
    // viewing and export remain available" for a chat that holds agent family
    // state but has no steering coordinator to drive it.
    void refuseWithoutSteering() const;
    // Throws "session_closed" "Session runtime is unloaded" once the session
    // was unloaded or closed.
    void refuseClosed() const;

    // --- Event log (AgentSession+Events.cpp) --------------------------------

    // Appends {"seq", "type", "payload"} with the next sequence number, trims
    // the log, then calls the change handler. Never fails, never suspends.
    void publishEvent(std::string type, JSON payload);
    // An event without data: its payload is an empty object.
    void publishEvent(std::string type);
    void setChildCostObserver(ChildCostObserver observer) { childCostObserver_ = std::move(observer); }

    // The activity word of the session: "error", "paused" or "stopping" from
    // the state; else "compacting", "tool", "model", "starting" or "idle".
    [[nodiscard]] std::string monitoringPhase() const;
    // Stores the phase with the time when it differs from the last one.
    void recordMonitoringPhase(std::string phase, double at);

    // --- Monitoring of requests (AgentSession+Monitoring.cpp) ---------------

    // Records the request observation in the monitoring buffer, stamped now,
    // then publishes "monitoring" so the application reads it with the next
    // snapshot. Called whenever an observation was brought up to date. Never
    // fails.
    void recordMonitoring(const RequestObservation& observation);

    // --- Retained content of content search and pages ----------------------

    // The retained text of the chat built last, whatever its key; a reader
    // uses it only while its key is the session's. Dropped with the session.
    [[nodiscard]] const std::shared_ptr<RetainedContent>& retainedContent() const noexcept { return retainedContent_; }
    void keepRetainedContent(std::shared_ptr<RetainedContent> content) noexcept { retainedContent_ = std::move(content); }

    // --- Stopping (AgentSession+Stop.cpp) -----------------------------------

    // Stops whatever the session is doing: raises the stop generation, holds
    // the queue, cancels the run task and the request permits, lets the family
    // follow, and publishes "state". `family` is true for the user's stop and
    // the steering coordinator's. Never fails, never suspends.
    void stopRun(bool family);

    // --- Message append and presentation (AgentSession+Messages.cpp) ---------

    // Stamps the message with the current task and turn, journals it (its
    // durability asked for when no run is live: whoever acknowledges it
    // awaits awaitJournalDurable) and adds it to `history` and `visible`. Throws
    // AgentError "duplicate_message" "This chat already holds a message with
    // this id; nothing was written" for an id already in the history, and the
    // journal's errors; then nothing changed.
    void appendMessage(ChatMessage message);
    // The same for a message whose id was minted for it just now (a random
    // UUID), which no chat can hold yet: without the scan of the whole
    // history, which a long chat would pay on every tool start.
    void appendMintedMessage(ChatMessage message);
    // Replaces an execution or request-ledger message in place and, with
    // `journal`, journals the revision as a presentation update. Does nothing
    // for a message not in `history` or of another kind. Throws the journal's
    // errors, and then nothing changed.
    void writePresentationUpdate(ChatMessage message, bool journal);
    // Makes the streaming reply's request-ledger message on its first
    // awaiting observation. Never fails.
    void recordRequestDispatched(const RequestObservation& observation);
    // Copies the streamed timeline into the ledger message; with a state,
    // closes its streaming segments with it. Throws the journal's errors.
    void updateRequestLedger(bool journal, std::optional<std::string> state);
    // Adds the execution message of a tool invocation that started and
    // publishes "tool_execution_start". Never fails.
    void recordToolStart(std::string callID, std::string name);
    // Shows a compaction's progress in its execution message. Throws the
    // journal's errors.
    void updateCompactionPresentation(std::string text, std::optional<std::string> state, bool journal);

    // A reply began streaming: its id and first part event, as the run loop
    // reports them. Never fails.
    void beginPartialReply(std::string partialID, const ResponsePartEvent& first);

    // The index of the last message of `messages` with this id.
    [[nodiscard]] static std::optional<std::size_t> lastIndex(const std::vector<ChatMessage>& messages, std::string_view id);

    // --- State record (AgentSession+State.cpp) ------------------------------

    // The state data object of the session. Throws AgentError "queue_limit"
    // "Queued content exceeds 8 MiB".
    [[nodiscard]] JSON stateData() const;
    // Builds the state data, applies the receipts rule (full list or delta)
    // and appends one state record; when `sync` is set or no run task exists
    // the journal's sync worker makes it durable soon after (group commit), and
    // whoever acknowledges the change awaits awaitJournalDurable() first.
    // Without a journal it only builds the data. `active` left open means "a
    // run task exists". Returns the data. Throws "queue_limit" (nothing
    // appended) and the journal's write errors; a failed deferred
    // synchronization reaches the waiter, not this call.
    JSON writeNativeState(std::optional<bool> active = std::nullopt, bool sync = false);

    // How the state record of a change already made in memory was written.
    enum class StateWrite { durable, uncertain };
    // Writes the state record of a change the caller already made (`active`
    // left open). When the write failed before any byte of the record reached
    // the file, `undo` puts the change back and the write's error is thrown.
    // When the record reached the file but could not be synchronized, a
    // reopened chat applies it, so the change stays and the result is
    // `uncertain`: the caller publishes the change, starts nothing and throws
    // uncertainStateWrite(). The record's synchronization is deferred, so a
    // `durable` result means written and handed to the sync worker: the
    // acknowledgement awaits awaitJournalDurable(), which throws
    // uncertainStateWrite() when that synchronization fails (the change stays
    // then too), and an operation that starts a run calls
    // synchronizeBeforeRun() first.
    StateWrite writeStateOfChange(const std::function<void()>& undo);
    // A run sends what waits in the lanes to the model, so it starts only on
    // a journal that durably holds the state that started it: synchronizes
    // inline whatever is not durable yet (one fsync per run start, none when
    // the sync worker got there first). `uncertain` when that failed (the
    // writer is then poisoned); the caller starts nothing. Never fails.
    [[nodiscard]] StateWrite synchronizeBeforeRun();
    // "journal_uncertain": the change may be in the journal; the chat must be
    // reopened before it is trusted again.
    [[nodiscard]] static AgentError uncertainStateWrite();
    // The same for a queued edit that was being opened, and for one that was
    // being resolved (saved, cancelled or removed).
    [[nodiscard]] static AgentError uncertainEditStart();
    [[nodiscard]] static AgentError uncertainEditResolution();

    // --- Run start (the run loop's hook) ------------------------------------

    // How a run ended: its status, and the error of a failed run.
    struct RunOutcome {
        RunStatus status { RunStatus::idle };
        std::optional<AgentError> error;
    };
    // The body of a run. The run loop provides it; until then tests script
    // one. It runs as the session's run task, on the session's strand.
    using RunDriver = std::function<asio::awaitable<RunOutcome>(std::shared_ptr<AgentSession> session)>;

    void setRunDriver(RunDriver driver) { runDriver_ = std::move(driver); }
    // The host's run loop; when set it takes the place of the run driver and
    // of the bookkeeping at the run's end, which are then the loop's.
    void setRunLoop(std::shared_ptr<SessionRunLoop> loop) { runLoop_ = std::move(loop); }
    [[nodiscard]] bool hasRunLoop() const noexcept { return runLoop_ != nullptr; }
    // Starts the run task: records the start time, resets the per-run
    // counters, keeps the task for cancellation and publishes "state". When
    // the task ends, `runTask` is cleared, the state follows the outcome and a
    // pending configuration is installed. Without a run driver the run fails
    // at once with "run_unavailable". Never fails.
    void startRun();

    // --- The run loop's steps (AgentSession+RunSteps.cpp) --------------------
    //
    // The session-side halves of the run loop's steps: each changes only the
    // session, never suspends, and is called by the run loop on the strand.

    [[nodiscard]] const std::shared_ptr<ModelClient>& modelClient() const noexcept { return client_; }
    void setRunState(SessionState state, RunStatus status);
    // The run takes over the retry request: true once, then cleared.
    [[nodiscard]] bool takeRetrying() noexcept { return std::exchange(retrying_, false); }
    // The turn's end: what the next step's safe point starts from.
    void markTurnBoundary() { boundary_ = context_.messages(); }
    void setRunError(std::optional<std::string> message, std::optional<std::string> code);
    [[nodiscard]] const std::string& partialText() const noexcept { return streaming_.partialText; }
    [[nodiscard]] const std::string& partialThinking() const noexcept { return streaming_.partialThinking; }
    // A model request is about to be sent: a fresh reply id and start time,
    // empty partial texts, a reset partial reply (a part still streaming is
    // settled "interrupted"), the display marked stale, `runStatus` running,
    // `modelActive` set and "message_start" published. Never fails.
    void beginModelRequest();
    // One streamed fragment: text and reasoning grow the partial reply, a
    // part event grows its timeline; publishes "message_update". Never fails.
    void appendPartialText(const std::string& text);
    void appendPartialThinking(const std::string& text);
    void applyPartialPart(ResponsePartEvent event);
    // The observation of the attempt in flight; the first awaiting one makes
    // the reply's request-ledger message. Never fails.
    void noteRequestObservation(const RequestObservation& observation);
    // Closes the request-ledger row of the request in flight with `state`
    // ("failed", "cancelled"); the row is presentation only, so a journal
    // that refuses the update leaves it as it was. Never fails.
    void closeRequestLedger(const std::string& state);
    // A failed attempt's output that must not be kept: the partial texts and
    // timeline start over under the same reply id, and the side file goes
    // (unless it holds an unsaved reply). Throws AgentError "session_write"
    // "Could not discard the incomplete response's recovery log." when the
    // side file can be neither deleted nor emptied.
    void discardPartialReply();
    // A reply arrived: closes the partial timeline and the request ledger
    // with "completed" or "incomplete", gives the message the streamed id and
    // timeline, records it and its usage, publishes "message_end" and
    // discards the reply's side file. `stopReason` replaces the message's own
    // when given. Throws the journal's errors (the partial reply stays for
    // the run's ending then) and the side file's "session_write" (the reply
    // is recorded then).
    ChatMessage recordReply(ChatMessage message, bool incomplete, std::optional<std::string> stopReason);
    // The unfinished reply as an assistant message that is not replayed and
    // carries no tool calls; none when no reply began.
    [[nodiscard]] std::optional<ChatMessage> unfinishedReplyMessage(std::optional<std::vector<std::string>> attemptIDs) const;
    // The attempt of the last part that streamed, as the unfinished reply's
    // attempt ids; none without parts.
    [[nodiscard]] std::optional<std::vector<std::string>> partialAttemptIDs() const;
    // Closes the active task presentation with `outcome` ("completed",
    // "output-limited", "failed" or "cancelled"), the error text and code,
    // journals it as the task's terminal record and keeps it among the
    // recent tasks. Nothing without an active presentation. Throws the
    // journal's errors, and then nothing changed.
    void writeTaskTerminal(const std::string& outcome, std::optional<std::string> detail, std::optional<std::string> code);
    // Hands the links from request attempts to the messages they produced to
    // the trace store, one attempt at a time. The links are taken before the
    // first suspension, so links added meanwhile wait for the next flush.
    // Runs on the session's strand; never fails.
    asio::awaitable<void> flushPendingRequestLinks();
    // The ending of a failed or cancelled run: status, state, error texts,
    // the paused queue, the command's status, the kept unfinished reply, the
    // task's terminal record and the "error" event. `cancelled` says whether the run was stopped. Never
    // fails.
    void endRunAfterError(const std::exception_ptr& error, bool cancelled);
    // The last steps of every run: forgets the streaming reply, clears the
    // run task, keeps the input of a run that did not end idle for a retry,
    // installs a pending configuration, writes the state record (a failed
    // write becomes the chat's error), publishes "agent_settled" and starts
    // the next run when queued work waits and nothing holds the queue. Never
    // fails.
    void settleRun();

    // --- The partial reply's side file (AgentSession+PartialReply.cpp) -----
    //
    // While a reply streams, its text, reasoning and part events go to the
    // side file of the journal in batches: at once when a batch is large,
    // otherwise within `partialFlushWindow` of the entry. The file is a best
    // effort for a host that dies mid-reply and never fails the run.

    static constexpr std::chrono::milliseconds partialFlushWindow { 100 };
    // Writes the pending entries now, under `replyID` or else the streaming
    // reply's id (a reply new to the file starts with its header). Nothing
    // without a journal or a reply id. Never fails.
    void flushPartialReply(std::optional<std::string> replyID = std::nullopt);
    // Cancels the scheduled flush and drops the entries not yet written.
    // Never fails.
    void stopPartialReplyFlush();
    // The end of a run: closes the side file and deletes it, unless the reply
    // could not be journaled; then the file stays where the next open finds
    // it. Never fails.
    void closePartialReplyLog();
    [[nodiscard]] bool partialReplyUnsaved() const noexcept { return streaming_.unsaved; }
    [[nodiscard]] const PartialReplyLog* partialReplyLog() const noexcept { return streaming_.log.get(); }

    // --- Submissions and the queue (AgentSession+Queue*.cpp, +Retry.cpp,
    //     +Delivery.cpp, +QueueEdits.cpp) ------------------------------------
    //
    // A message waits in one of two lanes until the run takes it at a safe
    // point: follow-ups ("follow-up", `queue`) open a new turn when the run has
    // finished; steering messages ("steering", `steering`) join the running
    // turn after its current model request and tool calls. Every operation
    // below decides its refusals before it changes anything, then changes the
    // session, then writes the state record; a failed write puts back what it
    // changed unless the record reached the file (writeStateOfChange). None
    // of the operations without `awaitable` suspends.

    // At most this many submissions wait, the one being delivered included.
    static constexpr std::size_t pendingSubmissionLimit = 64;

    // Takes a message into its lane, records its "queued" receipt, writes the
    // state record and starts a run when nothing holds the queue. Returns
    // {"accepted", "turnId", "queued", "queueCount", "delivery"}. Throws
    // "submission_stopped" "The chat was stopped while preparing this
    // message. Send it again when ready." when `stopCount` is given and a stop
    // happened since, the refusals of checkSubmission, the state write's
    // error (nothing queued, no receipt) and "journal_uncertain" (queued with
    // its receipt, no run started).
    JSON submit(Submission submission, bool steer, std::optional<std::int64_t> stopCount);
    // The admission checks, in order: "session_closed", "empty_message",
    // "queue_limit" (text, then pending count), "duplicate_turn", the turn
    // profile's refusal, the image checks ("unsupported_image", the
    // attachment refusals, "attachment_unreadable"), "not_running" for
    // steering, and for a follow-up that would start a run the cost check.
    void checkSubmission(const Submission& submission, bool steer);
    // Records {"commandId", "turnId", "status", "state"} in place of the
    // turn's receipt or at the end; keeps the newest 128. Writes nothing.
    void recordCommandStatus(const Submission& submission, const std::string& status);
    // A run task exists and the state is running.
    [[nodiscard]] bool isRunActive() const noexcept;
    // No run task, the queue paused, and something waiting: a lane, a cost
    // pause, held tool calls or a held compaction.
    [[nodiscard]] bool isQueueHeld() const noexcept;
    // Publishes "steering.queued" and wakes a family member waiting for input.
    void publishSteeringQueued();
    // A message of the turn is still in a lane after its skills changed.
    [[nodiscard]] bool hasSkillUpdatedMessage() const;

    // "queue.read": {"turnId", "commandId", "kind", "text", "textBytes"}.
    // Throws "queue_missing" "Queued message is no longer pending".
    [[nodiscard]] JSON readQueued(const std::string& turnID) const;
    // "queue.remove". Throws "queue_missing", the held edit's removal errors,
    // the state write's error (nothing changed) and "journal_uncertain" (the
    // message stays removed).
    void removeQueued(const std::string& turnID);
    // "queue.reorder". Throws "queue_order" "The new order must list every
    // pending follow-up exactly once", "queue_edit_active" "Finish or cancel
    // the queued edit first", the state write's error and
    // "journal_uncertain".
    void reorderQueue(const std::vector<std::string>& turnIDs);
    // "queue.update". Throws "queue_edit_active", "queue_missing",
    // "empty_message", "queue_limit", the state write's error and
    // "journal_uncertain".
    void updateQueued(const std::string& turnID, const std::string& text);
    // "queue.steer". Throws "queue_missing", "not_running" "Steering requires
    // an active run; the message stays queued", "queue_edit_active", the
    // state write's error and "journal_uncertain".
    void steerQueued(const std::string& turnID);
    // "queue.resume" and the run continuation. Throws "session_closed",
    // "resume_superseded", "session_busy" "Run already active",
    // "queue_edit_active", "cost_limit", the state write's error (nothing
    // changed) and "journal_uncertain" (the pause stays cleared, no run
    // started).
    void resumeQueue(const std::optional<JSON>& resumeToken);
    // "queue.configure". Throws "queue_mode" "Queue modes are one-at-a-time
    // or all" (nothing changed), the state write's error (nothing changed)
    // and "journal_uncertain" (the modes stay).
    void configureQueue(const JSON& params);

    // "turn.retry": prepares the failed turn again and starts a run. Throws
    // "managed_subagent", "session_closed", "session_busy", "cost_limit",
    // "nothing_to_retry", "invalid_params" "Invalid turn input override", the
    // turn profile's and the reasoning notice's refusals (nothing changed),
    // and the state write's error (the prepared turn stays, the chat is idle
    // with its error cleared, no run).
    void retryFailedRequest(const JSON& params);

    // "run.continue" (AgentSession+Continue.cpp): goes on with work a stop or
    // a failure left over, as the Resume `commandId` asks. The chat's context
    // is sent again when its newest message invites the model to go on, else
    // the paused queue resumes. Returns {"accepted", "continued"} with
    // "resumedQueue" for the queue, or the duplicate answer for a repeat.
    // Throws "managed_subagent", "subagent_steering_disabled",
    // "session_closed", "command_conflict", "resume_superseded" (also when
    // `stopMark` is no longer the stop count), "session_busy",
    // "queue_edit_active", the cost limit's error when the spend reached the
    // limit again, "invalid_params" "Invalid turn input override", the
    // overrides' refusals, "nothing_to_continue", the state write's error
    // (nothing changed, the pause put back) and "journal_uncertain".
    JSON continuePausedWork(const std::string& commandID, const JSON& params, std::int64_t stopMark);
    // The command's body, with the root's and the chat's pause clocks held.
    JSON continuePausedWorkLocked(const std::string& commandID, const JSON& params, std::int64_t stopMark);
    // A Resume with nothing to send: the pause ends, the family resumes.
    JSON resumeFamilyOnly(const std::string& commandID, const std::string& key, bool wasPaused,
        std::vector<std::string> members, const CostPauseSnapshot& snapshot);

    // "context.compact" (AgentSession+Compact.cpp): starts the compaction
    // the user asked for as the chat's run, so that no turn runs beside it:
    // messages sent meanwhile wait, and a stop cancels it. `focus` is
    // trimmed and checked by the caller. The task ends once the chat has
    // settled; what the compaction threw is then in `failure`. Throws
    // "session_closed" and "session_busy" "The running turn did not stop, so
    // the chat was not compacted" while a run is live; nothing changed then.
    TaskHandle startManualCompaction(std::shared_ptr<ContextCompactor> compactor, std::optional<std::string> focus,
        std::shared_ptr<std::exception_ptr> failure);

    // Delivers follow-ups at a run's start or a turn's end; true when one was
    // delivered. Throws the failed delivery's error (the message went back to
    // the front of its lane unless it reached the history).
    asio::awaitable<bool> deliverFollowUps();
    // Delivers steering messages after a model request's tool calls; as above.
    asio::awaitable<bool> deliverSteering();
    // Turns one submission, already taken out of its lane into `delivering`,
    // into the chat's user message. Throws the turn profile's refusal,
    // "skill_revoked", "skill_dependency", the snapshot's error, Cancelled,
    // the image refusals, "unsupported_image" and the journal's errors.
    asio::awaitable<void> deliverSubmission(Submission submission, std::string lane, bool opensTurn);
    // The error that replaces a delivery error after a skill of the message
    // changed: the message is refreshed in its lane and the notice says what
    // changed; otherwise the delivery error itself.
    asio::awaitable<std::exception_ptr> explainSkillChange(Submission submission, std::exception_ptr error);

    // The queued-message edits. Every one journals its change in a state
    // record whose durability is asked for before it answers; the host
    // acknowledges it after awaitJournalDurable(). Throw AgentError as their
    // file documents.
    JSON beginQueueEdit(const std::string& turnID, const std::string& editID, std::optional<std::int64_t> basis);
    asio::awaitable<JSON> saveQueueEdit(std::string editID, std::string text, std::optional<JSON::Array> skills);
    JSON cancelQueueEdit(const std::string& editID);
    JSON removeQueueEdit(const std::string& editID);
    JSON queueEditStatus(const std::string& editID);
    // The open hold's projection, or null.
    [[nodiscard]] JSON heldEditProjection() const;
    // The hold with its message's content, as begin and status return it.
    [[nodiscard]] JSON queueEditProjection(const QueueEditHold& hold) const;
    [[nodiscard]] const QueueEditOutcome* findQueueEditOutcome(const std::string& editID) const;
    void appendQueueEditOutcome(QueueEditOutcome outcome);
    // `history` holds a user message with this id.
    [[nodiscard]] bool historyHasUserTurn(const std::string& turnID) const;

    // --- Services of neighbouring subsystems the queue needs ----------------

    // Throws the stored accounting failure, or "cost_limit" "This chat
    // reached its <limit> cost limit (<spent> spent). Raise the limit to
    // continue." when the spend has reached the limit.
    void costLimitReachedError() const;
    // The dollar text of the cost-limit messages: "$0.00" for nothing, two
    // decimals from one cent on, up to six below it, "<$0.000001" below that.
    [[nodiscard]] static std::string formatLimitUSD(double value);
    // A root chat at rest with work a Resume can continue.
    [[nodiscard]] bool hasContinuableWork() const;
    // Absent, null or the current token passes; anything else throws
    // "resume_superseded".
    void checkResumeToken(const std::optional<JSON>& token) const;
    // Applies the user's choice to go on without the earlier reasoning.
    // Throws "reasoning_confirmation_stale" when the chat moved on since the
    // notice named by `rejection`.
    void continueWithoutEarlierReasoning(const std::optional<std::string>& rejection);
    // Opens the task presentation of a turn (nothing for a title chat).
    void beginTaskPresentation(const std::string& turnID);
    // Records a message produced in a run: fills its task, turn and time,
    // journals it with `fields` as extra top-level members of its record, and
    // adds it to history, context and visible rows. Throws the journal's
    // errors, and then nothing changed.
    ChatMessage recordMessage(ChatMessage message, const JSON& fields);
    [[nodiscard]] const std::optional<ResourceSnapshot>& appliedSnapshot() const noexcept { return appliedSnapshot_; }
    [[nodiscard]] const std::optional<Submission>& retrySubmission() const noexcept { return retrySubmission_; }
    // The run loop keeps the submission of a failed turn for a retry, and the
    // notice of a refused reasoning replay for the user to answer.
    void setRetrySubmission(std::optional<Submission> submission) { retrySubmission_ = std::move(submission); }
    void setReasoningRejection(std::optional<JSON> rejection) { requestContext_.reasoningRejection = std::move(rejection); }
    // The run continuation makes its own turn the active submission.
    void setActiveSubmission(std::optional<Submission> submission) { activeSubmission_ = std::move(submission); }
    [[nodiscard]] bool isRetrying() const noexcept { return retrying_; }
    [[nodiscard]] const std::optional<std::pair<std::string, Submission>>& delivering() const noexcept { return lanes_.delivering; }
    [[nodiscard]] bool queueEditJournalConfirmed() const noexcept { return lanes_.queueEditJournalConfirmed; }

    // --- Edit source (AgentSession+EditSource.cpp) ---------------------------

    // A page of a sent message's text for the editor, from UTF-16 offset
    // `offset`, with the message id, the timeline digests and the text digest
    // the later edit must match (and, on the first page, its stored input).
    // Works on the history in memory, so it needs no suspension and sees the
    // journal as it stands. Throws AgentError "edit_unavailable" "Keep and
    // reopen this conversation before editing." for a closed or ephemeral
    // session, "edit_target" when the message cannot be edited (see
    // EditPreparationIndex::find; a chat that keeps only a recent window of
    // its history gets "The message is not retained."), and the refusals of
    // editSourceResult.
    [[nodiscard]] JSON prepareEditSource(const std::string& messageID, std::int64_t offset,
        const std::optional<std::string>& expectedTimeline, const std::optional<std::string>& expectedDigest) const;

    // --- Editing a sent message (AgentSession+Edit.cpp) ---------------------

    // An edit of a sent message, checked and planned by the caller.
    struct SentMessageEdit {
        // Rebuilds the three lists from the plan and appends the branch
        // marker with the entry's id; must not throw.
        using ApplyBranch = std::function<void(std::vector<ChatMessage>& history, std::vector<ChatMessage>& visible,
            std::vector<ChatMessage>& context, const std::string& entryID)>;
        Submission submission;
        std::string messageID;
        std::size_t keptCount { 0 };
        // The "branch" entry without "nativeState", "id", "parentId" and
        // "timestamp".
        JSON entry;
        ApplyBranch applyBranch;
        // Runs right before the append: the seam where a test stops the
        // host before the commit point.
        std::function<void()> beforeCommit;
    };
    // The commit of an edit: queues the edited message with its "queued"
    // receipt, appends the branch entry carrying the new state and
    // synchronizes it, then cuts the chat back to the plan, publishes
    // "context.branched" and "queue.changed" and starts the run. Returns the
    // "turn.edit" reply. The journal holds the entry before anything is shown:
    // when building the state or the append fails, the queue and receipts are
    // put back and the next state record carries the whole list; a poisoned
    // journal answers "journal_uncertain" "The edit may have been saved, but
    // journal synchronization failed. Reopen or recover the preserved journal
    // before sending again.", any other failure passes through. Never
    // suspends.
    JSON commitSentMessageEdit(SentMessageEdit edit);
    // Extends the row index with the journal lines written since it was last
    // scanned and writes a new checkpoint sidecar from the session when it
    // can, so that a reopening after an edit (or a compaction) resumes past
    // the branch instead of replaying the journal whole. Only for a journaled
    // chat that is not ephemeral. Never fails: the sidecar is derived data.
    void refreshCheckpoint() noexcept;

    // --- History loads (AgentSession+HistoryLoads.cpp) ----------------------
    //
    // A chat opened from its checkpoint holds only the rows after it
    // (`partialHistory`); its older rows stay in the journal. A read that
    // needs every row calls ensureFullHistory(), which replays the journal on
    // the history workers while the chat goes on and installs the complete
    // history only when the journal and the shown rows are still exactly what
    // the replay read. Readers that ask at the same time share one load. The
    // history fill does the same in the background, without a reader.

    // Throws AgentError "session_closed" "The conversation is closed" once
    // the session is closed; does nothing otherwise.
    void ensureOpen() const;
    // Returns when the session holds its complete history: at once when it
    // does, else after the load (one per session, joined by every reader
    // meanwhile) installed it. A load makes at most 8 attempts; an attempt
    // whose journal or shown rows changed while it was built is retried on
    // top of what it read, and one that finds a turn running waits for the
    // turn to end before it installs. Installing publishes "history.loaded".
    // Throws AgentError "session_closed" "The conversation is closed" (also
    // when the session closes while the reader waits), "history_changed"
    // "The conversation kept changing while its history loaded. Try again.",
    // "session_unavailable" "The conversation is not open" without a
    // journal, the replay's errors, and Cancelled when the caller is
    // cancelled.
    asio::awaitable<void> ensureFullHistory();

    // A complete history as a load builds it: the replay's history merged
    // with the live messages and task records, and its tool-call index.
    struct FullHistory : quix::FullHistory {
        ToolHistoryIndex toolHistory;
    };
    // The same load done here, on the strand, for a caller that must have the
    // history before it goes on: replays the whole journal and installs it.
    // Does nothing without `partialHistory` or without a journal. Throws the
    // replay's errors, and then the session is unchanged.
    void loadFullHistory();
    // Installs the full history of a finished replay (without journal:
    // nothing) and forgets the durable replay. Never fails.
    void adoptReplayedHistory(const JournalReplay& replay);
    // The complete history of a finished replay, with the live copy of each
    // message and the merged task records. Never fails.
    [[nodiscard]] static FullHistory makeFullHistory(const JournalReplay& replay,
        const std::vector<ChatMessage>& liveHistory, const std::vector<TaskPresentationRecord>& liveTasks);
    // Makes `full` the session's history as of `journalBytes` of its
    // journal: no older rows, not partial, no checkpoint lineage, the display
    // stale and any running history load dropped. What it replaces is freed
    // off the strand. Never fails.
    void adoptFullHistory(FullHistory full, std::uint64_t journalBytes);

    // A complete history with the replay that read it, as a build or the
    // history fill prepares it.
    struct PreparedHistory {
        FullHistory full;
        JournalReplayConsumer consumer;
    };
    using PreparedOutcome = BackgroundHistoryWork<PreparedHistory>::Outcome;
    using ReplayOutcome = BackgroundHistoryWork<JournalReplayConsumer>::Outcome;

    // The background rebuild of a partial chat's history. Its replay phase
    // reads the journal up to the size it had when the fill began; its
    // preparation continues that replay to the journal's size then, checks
    // that it ends in the rows the chat holds and builds the complete
    // history, which is installed when the journal, its source and the shown
    // rows are still what the preparation read. A preparation that cannot be
    // installed leaves its caught-up replay for the next one. No preparation
    // starts or installs while a turn runs or a full history load is in
    // flight.
    struct HistoryFill {
        // The number of fills begun when this one began; completions of
        // another fill's tasks are ignored by it.
        std::int64_t token { 0 };
        std::shared_ptr<BackgroundHistoryWork<JournalReplayConsumer>> task;
        JournalSource source;
        // The replay, while no task owns it.
        std::optional<JournalReplayConsumer> replay;
        std::shared_ptr<BackgroundHistoryWork<PreparedHistory>> preparation;
        // The display generation and the journal size the running
        // preparation began with.
        struct Snapshot {
            std::uint64_t generation { 0 };
            std::uint64_t size { 0 };
        };
        std::optional<Snapshot> preparationSnapshot;
        // A run held the preparation back; its end tries again.
        bool waitsForRun { false };
    };
    // Starts the background rebuild of a partial chat's history; does
    // nothing unless the chat is partial and open, has no fill, and has a
    // journal that is not poisoned and has a current source. Returns at
    // once; never fails.
    void beginHistoryFill();
    // Starts the preparation of a fill whose replay is ready, when nothing
    // holds it back; a fill whose journal is no longer its source ends.
    // Never fails.
    void advanceHistoryFill();
    // The preparation's body, off the strand: continues `consumer` up to
    // `size` bytes, finishes it and checks that it ends in the rows the chat
    // held (`olderRows` older rows, then `heldIDs`, under branch `lineage`,
    // with every held history message), then builds the complete history.
    // Throws AgentError "history_changed" "The journal's history does not end
    // in the rows the chat holds", the bounded replay's errors and Cancelled.
    [[nodiscard]] static PreparedHistory prepareFilledHistory(const std::filesystem::path& url, const JournalSource& source,
        std::uint64_t size, JournalReplayConsumer consumer, const std::string& sessionID,
        const std::shared_ptr<const JournalReplayAppliers>& appliers, const std::vector<std::string>& heldIDs,
        std::int64_t olderRows, const std::string& lineage, const std::vector<ChatMessage>& history,
        const std::vector<TaskPresentationRecord>& tasks, const HistoryLoadCancellation& cancellation);
    [[nodiscard]] const std::optional<HistoryFill>& historyFill() const noexcept { return loads_.fill; }
    [[nodiscard]] std::int64_t historyFillTokens() const noexcept { return loads_.fillTokens; }

    // Brings the durable replay up to the journal's end (a full replay when
    // there is none) and returns it; none without a journal or with a
    // poisoned one. Reads the journal here, on the strand. Throws the
    // reader's and the replay's errors, and then the durable replay is as it
    // was.
    std::shared_ptr<const JournalReplayConsumer> advanceDurableReplay();
    // The same, except that when more than 8 MiB of the journal lie past the
    // durable replay, the replay is rebuilt from the journal's checkpoint
    // side file, provided it still describes the journal and nothing after it
    // changes the branch or the model context. A side file that cannot be
    // used is ignored. Throws the reader's and the replay's errors.
    std::shared_ptr<const JournalReplayConsumer> currentReplay();

    // Ends the background work on the history that nobody waits for. Never
    // fails.
    void dropHistoryLoad();
    // The close and unload paths: drops the background work, retires every
    // shared load (cancelling its task) and drops the retained content
    // cache. Never fails.
    void releaseHistoryLoads();
    [[nodiscard]] const HistoryLoads& historyLoads() const noexcept { return loads_.shared; }
    // For tests: called on the strand each time a load has started building
    // an attempt, so a test can change the chat while the build runs.
    void setHistoryBuildStartedHook(std::function<void()> hook) { loads_.buildStarted = std::move(hook); }

    // --- The older-row index (AgentSession+OlderRows.cpp) --------------------
    //
    // A partial chat's rows older than those it holds can be read one journal
    // line at a time through an index of where each lies (`OlderRows`,
    // History/OlderRowIndex.h, which builds it and reads through it). The
    // session keeps the index and runs its load: one per session at a time,
    // joined by every reader meanwhile, built off the strand from a replay of
    // the journal and installed only when neither the journal nor the held
    // rows changed during the build. The index describes the journal only
    // while the chat is partial: readers ignore it once the whole history is
    // in memory.

    // What one build of the index reads: the lease's replay, the journal up
    // to `size` bytes, and the held rows as they were when it began.
    struct OlderRowsInputs {
        std::shared_ptr<Handoff<JournalReplayConsumer>> replay;
        JournalSource source;
        std::filesystem::path url;
        std::uint64_t size { 0 };
        std::string sessionID;
        std::shared_ptr<const JournalReplayAppliers> appliers;
        std::vector<std::string> visibleIDs;
        std::vector<ChatMessage> history;
        std::set<std::string> historyIDs;
        std::int64_t olderRows { 0 };
        std::vector<TaskPresentationRecord> tasks;
    };
    // What one build made: the index with what the replay knows of the
    // older rows, or, when the held rows do not line up with the journal, the
    // whole history (`whole`; `index` is then null).
    struct OlderRowsMade {
        std::shared_ptr<const OlderRows> index;
        std::map<std::string, std::vector<std::string>> pendingRequestLinks;
        std::vector<TaskPresentationRecord> tasks;
        std::set<std::string> visibleIDs;
        std::optional<FullHistory> whole;
        JournalReplayConsumer consumer;
    };
    using OlderRowsBuild = std::function<OlderRowsMade(const OlderRowsInputs&, const HistoryLoadCancellation&)>;

    // Returns when the older rows are readable: at once for a chat that is
    // not partial, has its index already or has no journal; else after the
    // shared load (started with `build`, which runs off the strand) installed
    // the index or the whole history. Installing the whole history publishes
    // "history.loaded". Throws AgentError "session_closed" "The conversation
    // is closed" (also when the session closes while the reader waits),
    // "history_changed" "The conversation kept changing while its older rows
    // loaded. Try again." after 8 attempts that found the journal or the
    // held rows changed, the replay's and the build's errors, and Cancelled.
    asio::awaitable<void> loadOlderRows(OlderRowsBuild build);
    // The installed index; null when none is installed or the chat is no
    // longer partial.
    [[nodiscard]] std::shared_ptr<const OlderRows> olderIndex() const;
    // Forgets the index (a row read through it turned out unreadable); the
    // next load makes a new one. Never fails.
    void dropOlderIndex() noexcept;

    // --- Unloading and closing (AgentSession+Unload.cpp) --------------------

    // Quiet (or a cost-paused child without run or steering), not ephemeral,
    // no request in flight, and for a managed child a finished family turn.
    [[nodiscard]] bool isIdleForRelease() const;
    // Frees an idle chat's runtime: true when the session is (now or already)
    // released with its journal writer gone; false, with the session usable
    // again, when it is not idle or its side budgets could not be released.
    // The host's one way to let go of a settled runtime. Never fails.
    asio::awaitable<bool> releaseRuntime();
    // Ends the session unconditionally: stops the run, waits for it, settles
    // the family's work and the side budgets, and releases the journal
    // writer. Never fails.
    asio::awaitable<void> close();
    // Holds an idle chat for a release that is about to come: from now on it
    // refuses, as a closed chat does, everything that would start work
    // ("session_closed" "Session runtime is unloaded"), so it cannot become
    // busy between the check and its release. False, with nothing changed,
    // when the chat is not idle (isIdleForRelease); true without a hold for a
    // chat already closed. Never fails.
    bool holdForRelease();
    // Gives a held chat back when its release will not come. Never fails.
    void liftReleaseHold();
    // Work that keeps a budget owner loaded: a run, steering messages,
    // request permits, budget attempts in flight, an unfinished family turn
    // or a cost pause.
    [[nodiscard]] bool hasBudgetWork() const;
    // Forgets the given chats as members of this chat's budget: they leave
    // its cost-paused members and its pending side pauses. Never fails.
    void dropForgottenBudgetMembers(const std::set<std::string>& ids);

    // --- Recovery of a failed request (AgentSession+Recovery.cpp) -----------
    //
    // The session-side steps of what the run does after a request failed or
    // before its first request: the compaction state that a context recovery
    // and the held manual compaction change, the partial reply emptied before
    // a re-issue, and the replies whose hidden reasoning is withheld.

    [[nodiscard]] const SessionCompaction& compaction() const noexcept { return compaction_; }
    [[nodiscard]] SessionCompaction& compaction() noexcept { return compaction_; }
    // Adopts a compaction's checkpoint (AgentSession+Compaction.cpp): journals
    // `record` under the checkpoint's id, synchronised, then makes the
    // checkpoint followed by `retained` the context, adds the checkpoint to the
    // history and the visible rows, marks the context changed and keeps
    // `state` as the compaction state. Throws the journal's errors, and then
    // nothing changed.
    void adoptCompactionCheckpoint(JSON record, ChatMessage checkpoint, std::vector<ChatMessage> retained, JSON state);
    // Adds the row that shows a starting compaction in the transcript
    // (journaled, not part of the context) and makes it the compaction's
    // presentation. Throws the journal's errors, and then nothing changed.
    void beginCompactionPresentation(std::string operationID);
    // The manual compaction that the cost pause held is over, done or
    // refused: it is no longer in flight and no longer pending. Never fails.
    void finishHeldCompaction() noexcept;
    // Forgets the partial reply of a failed request whose output was already
    // kept: no reply id, empty texts, its timeline and tool parts reset (a
    // part still streaming settles "interrupted"), no model request active.
    // Never fails.
    void emptyPartialReply();
    // Withholds the replies' hidden reasoning on `route` from now on: journals
    // the "quix-app.reasoning-withheld.v1" record (when the chat has a
    // journal), adds the replies to the route's set and marks the request
    // context changed. Throws the journal's errors, and then nothing changed.
    void recordReasoningWithheld(const std::string& rejection, const std::string& route,
        const std::vector<std::string>& replies, bool own, const std::optional<std::string>& rule);
    void setReasoningRetry(std::optional<JSON> retry) { requestContext_.reasoningRetry = std::move(retry); }
    // Message ids left out of requests.
    [[nodiscard]] const std::set<std::string>& requestExclusions() const noexcept { return requestContext_.requestExclusions; }
    // The cached count of the next request, in its counter's coding.
    [[nodiscard]] const std::optional<JSON>& currentContextCount() const noexcept { return requestContext_.currentContextCount; }
    // The workspace's instruction and skill resources; none for a chat
    // without them.
    [[nodiscard]] const std::shared_ptr<Resources>& resources() const noexcept { return resources_; }
    // The revision of the resource snapshot the last request applied.
    [[nodiscard]] const std::optional<std::string>& appliedRevision() const noexcept { return appliedRevision_; }
    // The prepared next-request preview; a context change drops it.
    [[nodiscard]] const std::optional<SessionRequestContext::PreparedContext>& preparedContext() const noexcept
    {
        return requestContext_.preparedContext;
    }
    void setPreparedContext(std::optional<SessionRequestContext::PreparedContext> prepared)
    {
        requestContext_.preparedContext = std::move(prepared);
    }

    // --- Services of neighbouring subsystems the core needs ------------------

    // The request context changed: raises `contextMutation`, stores the
    // reason and drops the cached count and prepared preview. Never fails.
    void markContextChanged(std::string reason);
    // Something the next request is built from changed outside the chat (its
    // MCP servers, say): with no run task, marks the context changed and
    // publishes "context.inputs-changed"; a running turn keeps the inputs it
    // started with, so then nothing happens. Never fails.
    void noteContextInputsChanged();
    // Keeps the published observation as the last one, clears the others and
    // raises the observation generation and revision. Never fails.
    void resetRequestObservation();
    // Raises the display generation and drops the display projection; with
    // `reset` also every cached row, otherwise the cached row of `id` when
    // given. Never fails.
    void invalidateDisplay(std::optional<std::string> id, bool reset);

    // --- The read model (History/Rows/SessionReadModel.h) --------------------

    // The row cache, the projection and what the last snapshot sent; the
    // history reads fill and consume it on the session's strand.
    [[nodiscard]] SessionReadModel& readModel() noexcept { return display_.readModel; }
    [[nodiscard]] const SessionReadModel& readModel() const noexcept { return display_.readModel; }
    // The message versions: the ledger's groups and where each earlier
    // version's rows are in `history`.
    [[nodiscard]] const MessageVersionStore& versionStore() const noexcept { return display_.versions; }
    // The streamed reply's tool cards and the argument text received so far,
    // by tool call id.
    [[nodiscard]] const std::map<std::string, JSON>& partialTools() const noexcept { return streaming_.partialTools; }
    [[nodiscard]] const std::map<std::string, std::string>& partialToolInputs() const noexcept
    {
        return streaming_.partialToolInputs;
    }
    // The tool calls the streamed reply announced.
    [[nodiscard]] const std::set<std::string>& partialToolSeen() const noexcept { return streaming_.partialToolSeen; }
    // The read side's whole component: the snapshot keeps what it presented
    // there.
    [[nodiscard]] SessionDisplay& display() noexcept { return display_; }
    [[nodiscard]] const SessionDisplay& display() const noexcept { return display_; }
    // `displayEpoch` ":" `displayGeneration`: no revision of another session
    // object or host process can match it.
    [[nodiscard]] std::string displayRevision() const;
    // A row changed while a run goes on, at a display-clock time: a recent
    // row (the newest 60 visible and the streaming reply) is invalidated and
    // its earliest unreported change time kept for the next snapshot that
    // sends it. Never fails.
    void markRecentRowsChanged(std::optional<std::string> rowID, double observedAt);
    // The lineage word of the visible chat: the newest visible branch
    // marker's id, else the lineage of the checkpoint the chat was resumed
    // from, else "root". Cached until the next full invalidation.
    [[nodiscard]] std::string presentationTimeline();
    // A cost limit is set and the spend is at or above it.
    [[nodiscard]] bool costLimitReached() const;
    // Re-evaluates the stored cost-limit failure. Never fails.
    void refreshCostLimitFailure();
    // Sets `closed` and the clock's `accepting`. Never fails.
    void setClosed(bool closed, bool accepting);
    // Removes the session's membership from the accounting of each of its
    // side-budget parents; whether every release succeeded.
    asio::awaitable<bool> releaseSideBudgets();
    // Records the user's stop of a contract-version-4 family run. Never fails.
    void recordFamilyUserStop();
    // Starts the progress report of a managed child that is still active.
    void publishManagedProgress();

    // --- Grants and the cost limit, as the host's commands set them
    //     (AgentSession+Grants.cpp, AgentSession+CostLimit.cpp) -------------

    // Checks grants for this chat and changes nothing. Throws AgentError
    // "managed_subagent" for a delegated child, "subagent_model" "Duplicate
    // model grant", "subagent_model" "Invalid model reasoning capabilities",
    // and the profile override's refusal of a grant the chat's profile cannot
    // take.
    void checkSubagentModelGrants(const std::vector<SubagentModelGrant>& grants) const;
    // The same checks but the first, for a chat on `profile` that is not
    // opened yet.
    static void checkSubagentModelGrants(const std::vector<SubagentModelGrant>& grants, const Profile& profile);
    // Checks the grants, then, when they differ from the chat's, stores them
    // and, with no run task, marks the request context changed
    // ("input-changed") and publishes "context.inputs-changed". Throws what
    // the check throws, with nothing changed.
    void applySubagentModelGrants(std::vector<SubagentModelGrant> grants);
    [[nodiscard]] const std::vector<SubagentModelGrant>& subagentModelGrants() const noexcept
    {
        return delegation_.subagentModelGrants;
    }

    // The ids of the chats whose budget this one spends from, its budget
    // owner last; empty unless it is a side conversation.
    [[nodiscard]] std::vector<std::string> sideBudgetIDs() const;
    // The cost payload of "cost.spend", "cost.limit" and the host's
    // "session.cost": {"limitUSD", "spentUSD", "reportedRequests",
    // "unreportedRequests", "reached", "accountingRevision", "familyUsage"},
    // with "paused" (only ever true) and "pausedMembers" when they apply.
    [[nodiscard]] JSON costPayload() const;
    // Sets the chat's cost limit, or removes it with none. A delegated child
    // and a side chat keep their owner's limit, and an unchanged value does
    // nothing; otherwise the limit is stored, a cost-limit failure that no
    // longer holds is cleared (a paused chat stays paused until Resume),
    // "cost.limit" is published with the cost payload and the payload goes to
    // the host's cost sink. Never fails.
    void applyCostLimit(std::optional<double> limitUSD);

    // --- Attempt records and the side-budget chain
    //     (AgentSession+Attempts.cpp) ---------------------------------------

    // The scope of an attempt this chat admits as its budget owner: with a
    // side-budget chain, `sideParents` is the chain's ids, so that every
    // record of the attempt names the chain it is shared with.
    [[nodiscard]] RequestScope sideBudgetScope(RequestScope scope) const;
    // The cost-limit check of every chat of this chat's side-budget chain,
    // the root first, then of this chat. Throws the first failure: a chat's
    // stored accounting failure, or "cost_limit".
    asio::awaitable<void> checkFamilyCostLimit();
    // Registers side chat `sideID` with its chain ids on this chat, a member
    // of that chain, holding the side chat's pause clock. A chat outside any
    // family budget first counts its spend's requests of unknown usage, so
    // that its accounting explains what it spent before. Throws
    // "accounting_damaged" "Attempt accounting is inconsistent; no further
    // family requests may be sent" when this chat is closed, is not in the
    // chain, or is the side chat; then nothing changes. `stop` is how this
    // chat, as the root, stops the side chat (registerSideBudgetMember).
    void registerSideMember(const std::string& sideID, std::vector<std::string> chainIDs,
        SessionBudget::SideBudgetStop stop, std::shared_ptr<CostPauseClock> sideClock);
    [[nodiscard]] const std::map<std::string, std::vector<std::string>>& sideBudgetMembers() const noexcept
    {
        return budget_.sideBudgetMembers;
    }
    // Throws "accounting_damaged" unless the scope's side parents are
    // exactly the chain its budget owner registered on this chat (absent
    // when the owner registered none).
    void checkSideParents(const RequestScope& scope) const;
    // The generation of a registered side chat's pause clock while that
    // clock accepts work (live, not closing, accepting); none otherwise.
    [[nodiscard]] std::optional<CostPauseGeneration> sideMemberPauseGeneration(const std::string& sideID) const;
    // --- The cost pause (AgentSession+CostPause.cpp) -------------------------

    // Counts one finished request of a chat outside a family budget into its
    // spend, once per attempt id, journals its "quix-app.cost.v1" record,
    // publishes "cost.spend" and pauses the chat when the limit is now
    // reached. `metadata` is the trace's {"outcome", "gateway": {"cost":
    // {"status", "usd"}}}; a request still running counts nothing. A failed
    // append stores "accounting_persistence" as the chat's accounting
    // failure. Never fails.
    void recordRequestCost(const std::string& attemptID, const std::string& purpose, const JSON& metadata);
    // Pauses the chat when its own spend reached its limit and no accounting
    // failure is stored. Never fails.
    void evaluateCostStop();
    // Stops the chat's spending with `reason` as the family's stop reason: a
    // chat with work pauses, one at rest records the stop only. A failed
    // state write is stored as the accounting failure. Never fails.
    void pauseAtCostLimit(const AgentError& reason);
    // Releases the pause unless members still hold it; false when the state
    // record could not be written (everything is put back and the failure
    // stored). `Locked` holds the root's clock and then the chat's own.
    bool releaseCostPause();
    bool releaseCostPauseLocked();
    // Throws "cost_limit" "Paused at the cost limit; Resume goes on from
    // here." while the chat or one of its side-budget parents is paused.
    void checkNotCostPaused() const;
    // Whether a failed operation ended because of the cost limit.
    [[nodiscard]] bool isCostLimitStop(const std::exception_ptr& error) const;
    // The status text of the pause.
    [[nodiscard]] std::string costPauseText() const;
    [[nodiscard]] static AgentError costLimitPausedError();
    // Work a pause interrupts: a run, a lane, a delivery.
    [[nodiscard]] bool hasActiveWork() const;
    // Something a Resume would continue.
    [[nodiscard]] bool hasWorkToResume() const;
    [[nodiscard]] bool costPauseOutstanding() const;
    void cancelProviderRequests();
    void keepPendingCompaction();
    void markPausedAtLimit();
    // A side conversation: its parent information names a parent and is not
    // a fork.
    [[nodiscard]] bool isSideChat() const;
    // Records the side chat's pause report for its root; false for any other
    // chat. Saved with the next state record.
    bool recordPendingMembership(bool paused);
    [[nodiscard]] std::optional<SidePausePublication> sidePausePublication() const;
    [[nodiscard]] const std::optional<AgentError>& familyStopReason() const noexcept { return budget_.familyStopReason; }
    [[nodiscard]] bool budgetStopIssued() const noexcept { return budget_.budgetStopIssued; }
    [[nodiscard]] bool costResumePending() const noexcept { return budget_.costResumePending; }
    [[nodiscard]] const std::optional<AgentError>& accountingFailure() const noexcept { return budget_.accountingFailure; }

    // The resume state of the pause. `enterCostPause` (the run loop, at the
    // pause) and `beginCostResume` (the Resume) never fail.
    void enterCostPause();
    std::vector<std::string> beginCostResume();
    // At the start of the continuation run: waits for the side-budget
    // parents, prepares the children and applies the pending resume. Throws
    // Cancelled when the resume went stale, "cost_limit" "Paused at the cost
    // limit; Resume goes on from here." while a parent is paused, the
    // coordinator's errors and the state write's error (still pending then).
    static asio::awaitable<void> completeCostResume(std::shared_ptr<AgentSession> session);
    static asio::awaitable<void> awaitParentResume(std::shared_ptr<AgentSession> parent);
    // Applies the pending resume under the chat's clock lock. Throws
    // Cancelled for a stale or missing generation, and the state write's
    // error with the pause put back and the resume still pending.
    void finishCostResume(const CostPauseGeneration& generation, bool active);
    void applyCostResume(const CostPauseGeneration& generation, bool active);
    bool supersedePendingResume();
    std::vector<std::string> liftCostPause();
    [[nodiscard]] CostPauseSnapshot costPauseSnapshot() const;
    void restoreCostPause(const CostPauseSnapshot& snapshot);
    // --- The shared pause of side chats (AgentSession+SidePause.cpp) --------

    using SideBudgetStop = SessionBudget::SideBudgetStop;
    // Registers a side chat with this chat, and sets a side chat's chain
    // (nearest parent first, root last); the side-budget chain calls them.
    void registerSideBudgetMember(std::string sideID, std::vector<std::string> chain, SideBudgetStop stop,
        std::shared_ptr<CostPauseClock> clock);
    void setSideBudgetParents(std::vector<std::shared_ptr<AgentSession>> parents);
    // Asks every registered side chat that still takes work to pause.
    void collectSidePauses();
    // Sends `reason` to every registered side chat, from tasks of their own.
    void stopSideChats(const AgentError& reason);
    // Adds the side chats whose clocks are paused and not closing.
    void recomputeCostPausedMembers();
    // On the root: a side chat's pause or resume report, taken only while
    // both generations of `publication` are current. False leaves the
    // report pending on the side chat; a failed state write is stored as the
    // accounting failure.
    bool recordSidePause(const std::string& sideID, const SidePausePublication& publication, bool flag);
    bool recordSideResume(const std::string& sideID, const SidePausePublication& publication);
    bool acceptSidePause(const std::string& sideID, const CostPauseGeneration& sideGeneration, bool flag);
    bool removeCostMember(const std::string& sideID, bool alsoFromPending);
    // The side chat confirmed the pause it was asked for: it leaves the
    // pending side pauses, and an idle root that nothing holds any more is
    // released. Never fails (a failed write is stored).
    void removePendingSidePause(const std::string& sideID);
    // On a side chat: applies the root's stop while both generations hold;
    // returns a publication with the side chat's generation now.
    SidePausePublication takeRootStop(const AgentError& reason, const SidePausePublication& publication);
    // Clears the pending report when it is still {reportID, paused}.
    bool acknowledgePendingMembership(const std::string& reportID, bool paused);
    // Sends the pending report to the root and, once accepted, clears it;
    // false when it stays pending. Never throws an AgentError.
    static asio::awaitable<bool> sendSideReport(std::shared_ptr<AgentSession> side, SidePausePublication publication,
        std::string reportID, bool paused, bool flag);
    static asio::awaitable<bool> sendPendingMembership(std::shared_ptr<AgentSession> side);
    // Starts a task that sends the pending report while it is current.
    void publishPendingMembership();
    [[nodiscard]] const std::optional<SidePauseIntent>& costPendingMembership() const noexcept { return budget_.costPendingMembership; }

    // Run once when the chat is opened from its journal, after the replay:
    // decides the pause from the last state record and the family, releases
    // an idle pause with nothing to resume, writes the record when it changed
    // and sets the clock. Throws the journal reads' and the state write's
    // errors, after the clock was set.
    void restoreCostPauseState(const std::optional<JSON>& stateRecord);

    // --- Protocol service settings -----------------------------------------

    void setRetrySettings(QuixProviderRules::RetrySettings settings) { retrySettings_ = settings; }
    void setCostEventSink(CostEventSink sink, std::string hostEpoch);
    void setFamilyHandlers(std::function<void(std::int64_t)> familyCancelled, std::function<void()> managedCancellation);
    void setManagedProgress(AsyncHook progress) { delegation_.managedProgress = std::move(progress); }
    void setAgentCoordinator(std::shared_ptr<AgentSteeringCoordinator> coordinator);
    void setSubagentCoordinator(std::shared_ptr<SubagentCoordinator> coordinator);
    [[nodiscard]] const std::shared_ptr<AgentSteeringCoordinator>& agentCoordinator() const noexcept
    {
        return delegation_.agentCoordinator;
    }
    [[nodiscard]] const std::shared_ptr<SubagentCoordinator>& subagentCoordinator() const noexcept
    {
        return delegation_.subagentCoordinator;
    }
    // Adds the admission permit of an attempt in flight; stopping cancels it.
    void addRequestPermit(std::string attemptID, std::shared_ptr<RequestPermit> permit);
    void removeRequestPermit(const std::string& attemptID);
    void setCostLimitUSD(std::optional<double> limit) { budget_.costLimitUSD = limit; }

    // Like `perform`, then waits until every journal record written by the
    // time the operation ended has reached the disk, so that a reply built
    // from the result promises only what a crash cannot take back. Throws
    // what the operation throws; when the wait finds the records could not be
    // synchronized, the change stays (it is in the file) and
    // uncertainStateWrite() is thrown.
    template<class Operation>
    asio::awaitable<std::invoke_result_t<Operation&, AgentSession&>> performDurably(Operation operation)
    {
        AgentError uncertain = uncertainStateWrite();
        co_return co_await performDurably(std::move(operation), std::move(uncertain));
    }
    // The same, throwing `uncertain` when the synchronization failed, for an
    // operation whose uncertainty has words of its own (the queued edits).
    template<class Operation>
    asio::awaitable<std::invoke_result_t<Operation&, AgentSession&>> performDurably(Operation operation, AgentError uncertain)
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        if constexpr (std::is_void_v<Result>) {
            co_await perform(std::move(operation));
            co_await awaitJournalDurable(std::move(uncertain));
        } else {
            Result result = co_await perform(std::move(operation));
            co_await awaitJournalDurable(std::move(uncertain));
            co_return result;
        }
    }
    // Waits until every journal byte written so far is durable: reads the
    // written offset on the session's strand, asks the journal's sync worker
    // for it, and waits off the strand, so that other operations go on and
    // share the same synchronization. Throws uncertainStateWrite() when that
    // synchronization failed; the records are in the file and what they
    // record stays in memory, never undone. Returns at once without a
    // journal, and throws Cancelled when the caller is cancelled meanwhile.
    asio::awaitable<void> awaitJournalDurable();
    // The same, throwing `uncertain` instead of uncertainStateWrite() where the
    // operation has words of its own (the queued edits).
    asio::awaitable<void> awaitJournalDurable(AgentError uncertain);

    // The awaitable forms the host's protocol service uses from its own actor.
    asio::awaitable<void> stopRunFromHost(bool family);
    asio::awaitable<void> setRetrySettingsFromHost(QuixProviderRules::RetrySettings settings);
    asio::awaitable<void> setCostEventSinkFromHost(CostEventSink sink, std::string hostEpoch);

    // --- Attempt accounting and admission (AgentSession+Accounting.cpp) -----
    //
    // Every accounting record of the chat goes through appendAccountingRecord,
    // which applies it to copies of the accounting and the spend, journals it
    // and commits the copies only once the journal holds it. An accounted
    // (family) request is admitted, marked dispatched and settled on its
    // budget owner through the lifecycle makeRequestLifecycle builds; every
    // owner step re-checks closed, paused and stop-generation state, because
    // other operations run between the hops.

    // The cost record data of one settled attempt (AccountingRecords) at the
    // next accounting revision.
    [[nodiscard]] JSON costRecordData(const RequestObservation& observation, const std::string& budgetOwnerSessionID,
        const std::optional<std::string>& delegationID) const;
    // Applies, journals (unless ephemeral) and commits one accounting record,
    // then publishes "cost.spend"; false (nothing written or published) when
    // the record changes nothing. Any failure stores and throws
    // "accounting_persistence" "Attempt accounting could not be saved; no
    // further family requests may be sent", with accounting and spend as
    // before. Never suspends.
    bool appendAccountingRecord(std::string_view customType, const JSON& data);
    // Stores the failure (an AgentError as it is, anything else as
    // "accounting_damaged") so that every further family request is refused,
    // and stops the run. Never fails.
    void recordAccountingFailure(const std::exception_ptr& error);
    // The lifecycle of a request of this chat in `turnID` for `purpose`, or
    // null for a chat outside any family budget. Throws "managed_subagent"
    // "The parent must own this child's requests" for a delegated child,
    // whose budget owner this build cannot attach yet.
    [[nodiscard]] std::shared_ptr<const RequestLifecycle> makeRequestLifecycle(const std::string& turnID,
        const std::string& purpose);
    // The owner's check of a scope against its family state; throws
    // "accounting_damaged".
    void admissionPrecheck(const RequestScope& scope) const;
    // The owner's admission, dispatch and settlement steps of one attempt.
    // Admission and dispatch throw Cancelled when the owner is closed, paused
    // (unless allowed) or stopped since the request was prepared, the
    // cost-limit failure, and "accounting_damaged"; a failed append is stored
    // as the accounting failure before it is thrown.
    [[nodiscard]] std::shared_ptr<RequestPermit> admitOwnAttempt(const RequestScope& scope,
        const std::string& attemptID, bool allowWhileQueuePaused);
    void markOwnAttemptDispatched(const RequestScope& scope, const std::string& attemptID, bool allowWhileQueuePaused);
    // Returns the attempt's recorded contribution, none for an attempt that
    // was not dispatched.
    std::optional<JSON> settleOwnAttempt(const AttemptSettlement& settlement);
    // Forgets the attempt's permit (clearing its cancellation) and in-flight
    // mark. Never fails.
    void releaseAttempt(const std::string& attemptID);
    // The sender's record of its admitted attempt; cancels the permit at once
    // when the chat was closed or stopped since `stopCount`. Never fails.
    void registerPermit(const std::shared_ptr<RequestPermit>& permit, std::int64_t stopCount);
    [[nodiscard]] std::size_t requestPermitCount() const noexcept { return budget_.requestPermits.size(); }
    // "budget.attempts": one page (up to 128, after `after`) of the ids of
    // dispatched attempts this chat accounts that have no reported cost;
    // an empty page while a run, a permit or a dispatched attempt is pending.
    [[nodiscard]] JSON listUnsettledAttempts(const std::optional<std::string>& after) const;
    // --- The published request observation (AgentSession+Observation.cpp) --

    // Starts the observation of the next request (the given profile, else
    // the chat's) and publishes "request.usage" with its "preparing" view;
    // returns the request's generation. Never fails.
    std::uint64_t beginRequestObservation(const std::optional<Profile>& profile);
    // Takes an update of the request of `generation` and publishes it when
    // due (interim ones at most every 250 ms). Updates of an earlier request,
    // another turn, or a finished attempt are dropped. Never fails.
    void acceptRequestObservation(const RequestObservation& observation, std::uint64_t generation);
    // Rebuilds the published view; publishes "request.usage" when it
    // changed. Never fails.
    void publishRequestObservation();

    // "budget.reconcile": applies the captured costs of the application's
    // evidence and returns the cost payload (CostReconciliation.h).
    JSON reconcileCapturedCosts(const JSON::Array& evidence);

    // --- Tool calls (AgentSession+ToolCalls.cpp) -----------------------------
    //
    // The run executes a reply's tool calls as one batch (the run loop's
    // ToolCallBatch); these are the session's side of it: the batch's
    // bookkeeping and the tool states the application reads.

    [[nodiscard]] const std::shared_ptr<ToolExecuting>& tools() const noexcept { return tools_; }
    [[nodiscard]] const SessionToolCalls& toolCalls() const noexcept { return toolCalls_; }
    // The state of a call, or null.
    [[nodiscard]] const JSON* toolState(const std::string& callID) const;
    // A batch begins: forgets the invocations of the previous one, registers
    // the tasks of its calls so that a Stop cancels them, and sets the run
    // status to waitingTool. Never fails.
    void beginToolBatch(std::shared_ptr<TaskGroup> callTasks);
    // The batch's calls have all ended; a Stop no longer looks for them.
    // Never fails.
    void endToolBatch();
    // From now on a failure of the call may have had effects. Never fails.
    void noteToolInvocationBegan(const std::string& callID);
    [[nodiscard]] bool toolInvocationBegan(const std::string& callID) const;
    // Adds tool time to the turn's and the chat's. Never fails.
    void addToolTime(double milliseconds);
    // Replaces the calls held at the cost limit, which the Resume of the
    // pause runs; the caller writes the state record. Never fails.
    void setCostPendingCalls(std::vector<std::string> callIDs);

    // --- The streaming row (AgentSession+StreamingRow.cpp) -------------------
    //
    // The streaming reply as the transcript's live row, for the snapshots
    // (see StreamingRow.h). None of these fails.

    // The whole row under `rowID`, its encoded size and the state a later
    // patch starts from.
    [[nodiscard]] StreamingRow streamingRow(const std::string& rowID);
    [[nodiscard]] std::pair<JSON, std::int64_t> streamedSegmentJSON(const ResponseTimeline::Segment& segment);
    [[nodiscard]] std::optional<StreamingRowPatch> streamingRowPatch(const StreamingRowState& previous,
        const StreamingRowState& current, bool allowToolInputs);
    [[nodiscard]] const SessionStreamingRow& streamingRowCaches() const noexcept { return streamingRow_; }

    // --- Side conversations (AgentSession+Side.cpp) -------------------------

    // A side conversation lives only in memory (ephemeral) until it is kept:
    // then it is written whole into a journal of its own, "side_<id>.jsonl"
    // in the chat folder, under a hidden temporary name first and published
    // by a move, so nobody ever sees half of it.
    static constexpr std::string_view sideKeepFailedText = "Could not keep side; in-memory content is intact";
    // Keeps the chat as a saved chat now; checks nothing (its callers
    // decide). Returns {"accepted": true, "sessionId", "path", "ephemeral":
    // false} and publishes "side.kept". Throws the journal's errors and the
    // state data's; then the temporary file and its lock are gone and the
    // chat is unchanged (still ephemeral, without journal).
    JSON keepSide();
    // "side.keep": a chat that is not ephemeral reports its path; a quiet
    // one is kept now; a busy one is refused "session_busy" "Keep when idle
    // or choose Keep when finished" unless `whenFinished`, which records the
    // request, publishes "side.keep-requested" and returns {"accepted":
    // true, "whenFinished": true}.
    JSON requestSideKeep(bool whenFinished);
    // "side.close": refuses a chat that is no side conversation with
    // "not_side" "Only side conversations use this operation"; keeps an
    // ephemeral one now, even while it runs; reports a kept one.
    JSON closeSide();
    // The end of a run: keeps a quiet ephemeral side whose keep was
    // requested. A failure sets the error message to sideKeepFailedText,
    // publishes "side.keep-failed" and leaves the request for the next run
    // end. Never fails.
    void keepSideWhenFinished() noexcept;
    [[nodiscard]] bool keepRequested() const noexcept { return side_.keepRequested; }
    // The side chat `side` joins the side-budget chain of `parent` as it
    // opens: its chain becomes the parent and the parent's own chain, it
    // spends from their budgets (its own cost limit is dropped), and it is
    // registered on every member, the parent first. A freshly opened side
    // has no accounting or spend of its own to mirror yet. Throws
    // "accounting_damaged" "Attempt accounting is inconsistent; no further
    // family requests may be sent" when it is no side of that parent, the
    // parent is a delegated child, or the chain would loop or grow over 128
    // chats (then nothing changed), and the registrations' errors (members
    // registered before stay registered).
    static asio::awaitable<void> joinSideBudget(std::shared_ptr<AgentSession> side, std::shared_ptr<AgentSession> parent);
    // On a side-budget parent, for a side chat that closes
    // (AgentSession+SideClose.cpp): while the side's snapshot `generation`
    // is current (pauses aside), its clock is closing and is the one
    // registered for `sideID`, the side leaves this chat's paused members and
    // pending side pauses, and then, listed in neither, its stop and clock.
    // Never fails (a failed state write is stored as the accounting failure).
    void retireSideMember(const std::string& sideID, const CostPauseGeneration& generation);
    // On a side-budget parent, for a kept side chat that unloads: the side
    // leaves this chat's paused members and pending side pauses and, listed
    // in neither, its stop and clock. False when the state write failed
    // (stored as the accounting failure).
    bool releaseSideMember(const std::string& sideID);
    bool dropSideMember(const std::string& sideID);

    // --- Calls to resume after the cost pause (AgentSession+ResumeCalls.cpp)

    // What the continued run must still execute.
    struct CallsToResume {
        std::vector<ToolCall> calls;
        // The request attempts of the reply that asked for them.
        std::vector<std::string> attemptIDs;
    };
    // The held calls (`costPendingCalls`) of the last assistant message of
    // the context that no later tool result answers, in the message's order.
    // Nothing without an assistant message. Never fails.
    [[nodiscard]] CallsToResume pendingCallsToResume() const;
    // The tool-call items of `content` whose id is pending and not answered.
    // An item whose id or name is not a string is never resumed; a missing
    // "arguments" member resumes with null arguments.
    [[nodiscard]] static std::vector<ToolCall> resumableToolCalls(const std::vector<JSON>& content,
        const std::set<std::string>& pending, const std::set<std::string>& answered);

    // A side conversation is a chat branched from a point of another to ask
    // about it: its parent record names a parent and the branch is not a
    // fork. These read the parent record, the read-only flag and the context
    // afresh at every call, and never fail.
    [[nodiscard]] bool isSideConversation() const;
    // The note the next delivered user message carries: "side-read-only" on
    // the first message of a read-only side conversation (and again after an
    // "editing-on"), "editing-on" on the first message after the editing
    // tools were switched on; none otherwise. Only the newest note in the
    // side conversation's own part of the context counts.
    [[nodiscard]] std::optional<ContextNote> sideModeNote() const;
    // The identity the chat's requests share a prompt cache under: a side
    // conversation shares its parent's; every other chat has its own.
    [[nodiscard]] std::string cacheSessionID() const;
    // Stores the state of a call, then drops the oldest states (never this
    // one) while more than 256 are kept, or more than 1 MiB of input and
    // output text while more than one is. Never fails.
    void storeToolState(const std::string& callID, JSON state);
    // Takes the row that shows the call from the tool history; the row that
    // showed it before is redrawn. Never fails.
    void assignToolStateOwner(const std::string& callID);
    // Stores the state, marks the row that shows the call changed and
    // publishes `event` with an empty payload. Never fails.
    void showToolState(const std::string& callID, JSON state, std::string event);
    // Folds a progress report of a running call into its state (its "text"
    // parts become the output) and publishes "tool_execution_update"; a
    // report for a call that is not running is dropped. Never fails.
    void publishToolProgress(const std::string& callID, const JSON& progress);

    // --- Context overflow notice (AgentSession+ContextOverflow.cpp) ---------
    //
    // Called before each model request with its count and the profile it is
    // sent with. A request larger than the model's input budget is sent whole
    // all the same; a status row whose detail begins with "Context · " tells
    // the user so, once per task. Nothing happens when automatic compaction
    // is off or suppressed for the task, in the title task, for a profile with
    // an output cap, for a request that fits, or when the task already has
    // the row. Throws the journal's errors; nothing changed then.
    void noteContextOverflow(const RequestContextCount& count, const Profile& profile);

private:
    // The partial reply's side file (AgentSession+PartialReply.cpp).
    void recordPartial(PartialReplyLog::Entry entry);
    void schedulePartialFlush();
    // Deletes the side file of a reply that is journaled or was discarded,
    // unless the file holds an unsaved reply. Throws AgentError
    // "session_write" when the file can be neither deleted nor emptied.
    void discardPartialReplyLog();

    template<class Result, class Operation>
    static asio::awaitable<Result> performOnStrand(AgentSession* session, Operation operation)
    {
        if constexpr (std::is_void_v<Result>) {
            operation(*session);
            co_return;
        } else {
            co_return operation(*session);
        }
    }

    // The history loads' steps on the strand (AgentSession+HistoryLoads.cpp).
    static asio::awaitable<void> ensureFullHistoryOnStrand(std::shared_ptr<AgentSession> session);
    static asio::awaitable<void> runFullHistoryLoad(std::shared_ptr<AgentSession> session, std::shared_ptr<SharedHistoryLoad> load);
    static asio::awaitable<void> fullHistoryAttempts(std::shared_ptr<AgentSession> session, std::optional<ReplayLease>* kept);
    static asio::awaitable<ReplayLease> acquireReplayLease(std::shared_ptr<AgentSession> session, std::optional<ReplayLease> kept);
    static asio::awaitable<ReplayLease> prepareReplayLease(std::shared_ptr<AgentSession> session);
    static asio::awaitable<void> awaitRunEnd(std::shared_ptr<AgentSession> session);
    static asio::awaitable<void> awaitHistoryLoad(std::shared_ptr<AgentSession> session, SharedHistoryLoad::Waiter waiter);
    // The older-row index's load (AgentSession+OlderRows.cpp).
    static asio::awaitable<void> runOlderRowsLoad(std::shared_ptr<AgentSession> session,
        std::shared_ptr<SharedHistoryLoad> load, OlderRowsBuild build);
    static asio::awaitable<void> olderRowsAttempts(std::shared_ptr<AgentSession> session, const OlderRowsBuild& build,
        std::optional<ReplayLease>* kept);
    [[nodiscard]] bool needsOlderRows() const noexcept;
    // A consumer seeded from the checkpoint side file, when it verifies
    // against the journal; none otherwise. Never fails.
    [[nodiscard]] std::optional<JournalReplayConsumer> resumeFromSideFile() const;
    // The history fill's completions and watchers.
    void historyReplayFinished(std::int64_t token, ReplayOutcome outcome);
    void preparationFinished(std::int64_t token, std::uint64_t generation, std::uint64_t size, PreparedOutcome outcome);
    static asio::awaitable<void> watchFillReplay(std::weak_ptr<AgentSession> session,
        std::shared_ptr<BackgroundHistoryWork<JournalReplayConsumer>> task, std::int64_t token);
    static asio::awaitable<void> watchFillPreparation(std::weak_ptr<AgentSession> session,
        std::shared_ptr<BackgroundHistoryWork<PreparedHistory>> preparation, std::int64_t token, std::uint64_t generation,
        std::uint64_t size);
    static asio::awaitable<void> watchRunForFill(std::weak_ptr<AgentSession> session, TaskHandle run, std::int64_t token);
    // Where a full history load goes after a step: done (installed, or
    // nothing to do), a stale attempt, or back to its decision without
    // counting an attempt.
    enum class LoadStep { done, stale, again };
    // The full history load takes the fill's running preparation instead of
    // replaying again. Throws like the load.
    static asio::awaitable<LoadStep> takeFillPreparation(std::shared_ptr<AgentSession> session);

    // Opening, in the order of its steps (AgentSession+Open.cpp and
    // AgentSession+Restore.cpp). All run before the session is handed out.
    void openWithHistory(std::vector<ChatMessage> history);
    void openJournal(OpenParameters& parameters);
    void restoreFromState(const std::optional<JSON>& stateRecord, const std::optional<JournalCheckpoint>& captured,
        bool sidecarRead, bool resumed);
    // True when a reply was moved aside unrestored.
    bool restoreUnfinishedReply();
    [[nodiscard]] bool turnIsVisible(const std::string& turnID);
    void restoreTaskPresentation(const JSON& stateRecord);
    void restoreQueueState(const JSON& stateRecord);
    void restoreRunStatus(const JSON& stateRecord);
    void checkFamilyAtOpen();
    void closeInterruptedToolCalls();
    void pruneDelivered();
    void rebuildDerivedFields();

    // The queue's own steps (AgentSession+Queue*.cpp, +Delivery.cpp,
    // +QueueEdits.cpp).
    asio::awaitable<bool> deliverLane(std::string lane);
    asio::awaitable<std::vector<std::string>> capabilityNames();
    // Wakes the family member waiting for input under `key`, in a task of its
    // own.
    void wakeFamilyMember(std::string key);
    static void checkEditIdentity(const std::string& editID);
    void confirmQueueEditJournal();
    JSON resolveQueueEdit(QueueEditHold hold, const std::string& outcome, std::optional<Submission> change,
        std::optional<std::string> textDigest, std::optional<std::string> inputDigest, bool remove);
    void recordCancelledQueueEdit(const std::string& editID);
    void resumeAfterQueueEdit();
    asio::awaitable<JSON> saveQueueEditOnStrand(std::string editID, std::string text, std::optional<JSON::Array> skills);

    // Appends a record made at opening, synchronized; returns the record id.
    std::string appendOpeningRecord(JSON record, std::optional<std::string> id = std::nullopt);
    // The end of a run: the bookkeeping the run loop owes the session.
    void finishRun(RunOutcome outcome);
    static asio::awaitable<void> runTaskBody(std::shared_ptr<AgentSession> session);
    static asio::awaitable<void> manualCompactionBody(std::shared_ptr<AgentSession> session,
        std::shared_ptr<ContextCompactor> compactor, std::shared_ptr<std::exception_ptr> failure);
    void settleManualCompaction(bool cancelled);
    // A state record that could not be written at the end of a run or a
    // compaction: the chat's error, with the queue paused. Never fails.
    void failStateNotSaved();
    // Starts the next run when queued work waits and nothing holds the queue.
    void startQueuedRunIfFree();
    // Removes the receipts of a turn id and raises the commands generation.
    void dropReceipts(const std::string& turnID);

    // The session's own fields: identity and construction settings, the
    // journal and the history, the event log, the run and its turn. Every
    // other concern keeps its state in a component below.
    std::string id_;
    bool readOnly_ { false };
    Profile profile_;
    std::shared_ptr<Resources> resources_;
    std::filesystem::path cwd_;
    std::filesystem::path directory_;
    std::shared_ptr<ModelClient> client_;
    std::shared_ptr<ToolExecuting> tools_;
    std::shared_ptr<TraceStore> traces_;
    std::string apiKey_;
    ChangeHandler changed_;
    // The cost pause's tasks (AgentSession+CostPause.cpp).
    void startPauseChildren();
    void startResumeChildren(CostPauseGeneration generation);
    bool dropSideFromPause(const std::string& sideID, bool fromMembers, bool fromPending);
    void signalCostResumeWake();

    ChildCostObserver childCostObserver_;
    std::optional<std::pair<Profile, std::string>> pendingConfiguration_;
    bool titleTask_ { false };
    std::string utilityPurpose_;
    bool reportsUnknownToolOutcomes_ { false };
    DisplayClock displayClock_;
    std::string displayEpoch_;
    JSON parentInfo_;
    bool ephemeral_ { false };
    bool closed_ { false };
    // Closed by holdForRelease for a release still to come.
    bool releaseHeld_ { false };

    std::unique_ptr<SessionJournal> journal_;
    ChatContext context_;
    std::vector<ChatMessage> boundary_;
    std::vector<ChatMessage> history_;
    std::vector<ChatMessage> visible_;
    std::uint64_t contentGeneration_ { 0 };
    std::shared_ptr<RetainedContent> retainedContent_;
    ToolHistoryIndex toolHistory_;
    std::int64_t assistantMessageCount_ { 0 };
    std::optional<std::string> latestAssistantMessageID_;
    std::map<std::string, std::vector<std::string>> pendingRequestLinks_;
    std::vector<std::string> currentAttemptIDs_;
    std::int64_t presentationOrdinal_ { 0 };

    std::deque<JSON> events_;
    std::int64_t sequence_ { 0 };

    std::optional<TaskHandle> runTask_;
    SessionState state_ { SessionState::idle };
    RunStatus runStatus_ { RunStatus::idle };
    std::optional<std::string> errorMessage_;
    std::optional<std::string> errorCode_;
    std::int64_t stopCount_ { 0 };
    bool modelActive_ { false };
    std::string currentTurnID_;
    std::optional<Submission> activeSubmission_;
    bool retrying_ { false };
    std::optional<Submission> retrySubmission_;
    std::optional<std::string> appliedRevision_;
    std::optional<ResourceSnapshot> appliedSnapshot_;
    std::optional<std::string> taskRootID_;
    std::optional<TaskPresentationRecord> activeTaskPresentation_;
    std::vector<TaskPresentationRecord> recentTaskPresentations_;
    QuixProviderRules::RetrySettings retrySettings_;
    // Set by the host, not part of the chat's state.
    RunDriver runDriver_;
    std::shared_ptr<SessionRunLoop> runLoop_;

    // The components, one per concern (see the file comment).
    SessionQueue lanes_;
    SessionBudget budget_;
    SessionCompaction compaction_;
    SessionDelegation delegation_;
    SessionDisplay display_;
    SessionStreamingReply streaming_;
    SessionStreamingRow streamingRow_;
    SessionObservation observation_;
    SessionRequestContext requestContext_;
    SessionTiming timing_;
    SessionToolCalls toolCalls_;
    // The history loads' component: the shared loads, the fill and the
    // number of fills begun.
    struct SessionHistoryLoads {
        HistoryLoads shared;
        std::optional<HistoryFill> fill;
        std::int64_t fillTokens { 0 };
        std::function<void()> buildStarted;
    };
    SessionHistoryLoads loads_;
    // The installed older-row index.
    struct SessionOlderRows {
        std::shared_ptr<const OlderRows> index;
    };
    SessionOlderRows olderIndex_;
    mutable ProviderInputCache providerInput_;
    SessionSide side_;
};

} // namespace quix
