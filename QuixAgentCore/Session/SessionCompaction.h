#pragma once

// How the chat's context is compacted and what the last compactions left:
// the fixed policy, whether automatic compaction is on, the execution message
// that shows a running compaction, the manual compaction in flight or held
// for a resume, and the state that keeps a failed or refused compaction from
// being tried again blindly.
//
// The compaction itself belongs to the context module; the run reaches it
// through ContextCompactor, which the host composes into its run loop.

#include "Conversation/ChatMessage.h"
#include "Session/CompactionPolicy.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class AgentSession;

struct SessionCompaction {
    CompactionPolicy compactionPolicy;
    bool autoCompaction { true };
    // The execution message that shows the running compaction.
    std::optional<std::string> compactionPresentationID;
    // The run's one context recovery of its request: the record's data, kept
    // after the run for the request metadata and the journal's readers.
    JSON contextRecovery;
    std::optional<std::string> failedCompactionFingerprint;
    std::optional<std::string> suppressedCompactionTask;
    // The inputs of the last automatic compaction found impossible before it
    // sent anything; not tried again while they stay the same. Never
    // journaled.
    std::optional<JSON> unavailableCompaction;
    // A retry looks at the context size again before its request.
    bool recheckCompactionOnRetry { false };
    bool automaticSummarySpent { false };
    // The state of the last compaction.
    JSON compactionState;
    // The request attempts that compactions made.
    std::vector<std::string> compactionAttemptIDs;
    // The running compaction's summary requests: how many were sent, and
    // whether any was (a failure after one was paid for is remembered).
    std::int64_t compactionPhysicalAttempts { 0 };
    bool compactionDispatched { false };
    // The focus text the next manual compaction summarises towards.
    std::optional<std::string> compactionFocus;
    // A manual compaction is running, with its focus.
    bool manualCompactionInFlight { false };
    std::optional<std::string> manualCompactionInFlightFocus;
    // The run after a Resume starts with the manual compaction that the cost
    // pause held.
    bool compactOnResume { false };
};

// The compaction of a chat's context, as the run asks for it: when a request
// reaches the chat's automatic threshold, once after the provider rejected a
// request as too large for the model's context, and for the manual compaction
// a cost pause held until the Resume.
class ContextCompactor {
public:
    virtual ~ContextCompactor() = default;

    // A compaction would summarise at least one message of the chat's
    // context. On the session's strand; never suspends, never fails.
    [[nodiscard]] virtual bool canCompact(const AgentSession& session) const = 0;

    // Compacts the chat's context into a summary checkpoint; `reason` is
    // "manual", "threshold" or "context-rejection". True when the context
    // was compacted, false when nothing could be shrunk. Starts and ends on
    // the session's strand and may suspend in between. Throws its failures,
    // among them AgentError "compact_unavailable" when no useful checkpoint
    // can be made, and Cancelled.
    virtual asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string reason) = 0;

    // The run's check before it sends a prepared request: when the request
    // (`messages` under `instructions`) has reached the chat's automatic
    // threshold, compacts with the reason "threshold". True when the context
    // was compacted: the run prepares its request again instead of sending
    // this one. On the session's strand; throws what the compaction throws
    // beyond the failures automatic compaction gives up on quietly. A
    // compactor without a threshold never compacts here.
    virtual asio::awaitable<bool> compactAtThreshold(std::shared_ptr<AgentSession> session,
        std::vector<ChatMessage> messages, std::string instructions)
    {
        (void)session;
        (void)messages;
        (void)instructions;
        co_return false;
    }
};

} // namespace quix
