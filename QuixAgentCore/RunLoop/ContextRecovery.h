#pragma once

// What a run does with a model request that failed after its attempts, and
// with the manual compaction a cost pause held for the Resume.
//
// A failed request is not always the run's end. A provider that refuses the
// chat's own replayed reasoning on a route the user already went on without
// foreign reasoning gets the request again with that reasoning withheld too.
// A provider that rejects the request as too large for the model's context
// gets it again once per run, after the chat's context was compacted: the
// recovery is journaled first ("quix-app.context-recovery.v1"), so a reopened
// chat knows the run's one recovery was used. Every other failure, and every
// recovery that cannot go ahead (no compaction service, automatic compaction
// off, the task's compaction suppressed, nothing to summarise, a Stop), ends
// the run with its error; a first refusal of replayed reasoning ends it with
// the "reasoning_rejected" error and a notice for the user to confirm.
//
// Before a re-issue the failed request's output is kept as an unfinished
// reply and the partial reply is emptied, so the re-issued request streams
// into a fresh reply (its own id and start time) that a Stop keeps.

#include "Session/SessionCompaction.h"

#include <asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentError;
class AgentSession;

// One per run: the run makes at most one context recovery.
class RequestRecovery {
public:
    // Without a compactor no context recovery is made.
    explicit RequestRecovery(std::shared_ptr<ContextCompactor> compactor);

    // A retry of a failed turn sends the request that already had its
    // recovery (the chat's recovery record says "consumed"): it gets none
    // again until the run delivers new messages.
    void takeOverRetry(const AgentSession& session, bool wasRetrying);
    // Messages joined the context at a step's safe point: the retried
    // request's spent recovery no longer holds back the run's own.
    void noteDelivery() noexcept { retriedRecoveryConsumed_ = false; }

    // A new logical request of the run begins; its re-issues keep its id.
    void beginLogicalRequest();

    // Runs on the session's strand after the request threw `failure`.
    // Returns when the request is to be sent again: the unfinished reply is
    // kept, the partial reply emptied, the refused reasoning withheld or the
    // context compacted and what waited for the safe point delivered; the
    // run then prepares the request afresh and begins a fresh partial reply.
    // Otherwise throws what ends the run: the failure itself, the
    // "reasoning_rejected" error in its place, or the error of the recovery
    // step that failed (nothing is sent again then).
    asio::awaitable<void> recoverFailedRequest(std::shared_ptr<AgentSession> session, std::exception_ptr failure);

    [[nodiscard]] bool contextRecoveryStarted() const noexcept { return contextRecoveryStarted_; }

private:
    [[nodiscard]] bool mayRecoverContext(const AgentSession& session, const AgentError& error) const;

    std::shared_ptr<ContextCompactor> compactor_;
    std::string logicalRequestID_;
    bool contextRecoveryStarted_ { false };
    bool retriedRecoveryConsumed_ { false };
};

// The data of the context-recovery record for a rejected request.
[[nodiscard]] JSON contextRecoveryData(const std::string& logicalRequestID, const AgentError& error);

// The run's first step after a Resume from the cost pause: the manual
// compaction the pause held, when `compactOnResume` is set. A refusal with
// "compact_unavailable", or no compaction service, drops the held compaction
// and the run goes on as after a completed one; any other failure ends the
// run. Runs on the session's strand; throws the compaction's other errors and
// the state record's.
asio::awaitable<void> runHeldCompaction(std::shared_ptr<AgentSession> session, std::shared_ptr<ContextCompactor> compactor);

} // namespace quix
