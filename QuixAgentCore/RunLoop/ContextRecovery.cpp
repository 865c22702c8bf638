#include "RunLoop/ContextRecovery.h"

#include "Concurrency/Cancelled.h"
#include "Provider/ProviderFailureRules.h"
#include "RunLoop/ReasoningRefusal.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <utility>
#include <vector>

namespace quix {

namespace {

// Keeps what the failed request streamed as an unfinished reply under the
// failed attempt, and empties the partial reply for the next request.
void keepUnfinishedReply(AgentSession& session, const AgentError& error)
{
    session.closeRequestLedger("failed");
    std::optional<std::vector<std::string>> attemptIDs;
    if (error.attemptID)
        attemptIDs = std::vector<std::string> { *error.attemptID };
    if (std::optional<ChatMessage> unfinished = session.unfinishedReplyMessage(std::move(attemptIDs)))
        session.recordMessage(std::move(*unfinished), JSON(JSON::Object {}));
    session.emptyPartialReply();
}

// What a failed step of the recovery ends the run with: a refusal of replayed
// reasoning (a compaction sends a model request too) becomes the reasoning
// notice's error, anything else stays as it came.
[[noreturn]] void endWith(AgentSession& session, const std::exception_ptr& failure, bool cancelled)
{
    if (!cancelled) {
        if (const std::optional<AgentError> error = AgentError::held(failure)) {
            if (std::optional<AgentError> reported = reasoningRejectionError(session, *error))
                throw *reported;
        }
    }
    std::rethrow_exception(failure);
}

bool isCompactionSuppressed(const AgentSession& session)
{
    const std::optional<std::string>& suppressed = session.compaction().suppressedCompactionTask;
    return suppressed && session.taskRootID() && *suppressed == *session.taskRootID();
}

} // namespace

RequestRecovery::RequestRecovery(std::shared_ptr<ContextCompactor> compactor)
    : compactor_(std::move(compactor))
{
}

void RequestRecovery::takeOverRetry(const AgentSession& session, bool wasRetrying)
{
    retriedRecoveryConsumed_ = wasRetrying && JSON::boolValue(JSON::member(session.contextRecovery(), "consumed")) == true;
}

void RequestRecovery::beginLogicalRequest()
{
    logicalRequestID_ = randomUUIDText();
}

JSON contextRecoveryData(const std::string& logicalRequestID, const AgentError& error)
{
    std::string failure = "contextOverflow";
    if (error.failure == ProviderFailure::inputContextExceeded || error.failure == ProviderFailure::inputPlusOutputContextExceeded)
        failure = std::string(rawValue(*error.failure));
    return JSON::makeObject({
        { "logicalRequestId", JSON(logicalRequestID) },
        { "consumed", JSON(true) },
        { "failedAttemptId", error.attemptID ? JSON(*error.attemptID) : JSON() },
        // Requests carry no fingerprint of their own yet.
        { "failedFingerprint", JSON() },
        { "failure", JSON(failure) },
    });
}

bool RequestRecovery::mayRecoverContext(const AgentSession& session, const AgentError& error) const
{
    return QuixProviderRules::isContextOverflowFailure(error) && !retriedRecoveryConsumed_ && session.compaction().autoCompaction
        && !contextRecoveryStarted_ && !isCompactionSuppressed(session) && !session.compaction().automaticSummarySpent
        && compactor_ && compactor_->canCompact(session);
}

asio::awaitable<void> RequestRecovery::recoverFailedRequest(std::shared_ptr<AgentSession> session, std::exception_ptr failure)
{
    const std::optional<AgentError> held = AgentError::held(failure);
    // A Stop ends the run whatever the request failed with.
    if (!held || co_await isCancelled())
        std::rethrow_exception(failure);
    const AgentError& error = *held;

    // The provider refused the chat's own reasoning after the user chose to go
    // on without the foreign one: withhold it too and send again.
    if (std::optional<std::vector<std::string>> replies = ownReasoningRefusal(*session, error)) {
        keepUnfinishedReply(*session, error);
        continueWithoutOwnReasoning(*session, *replies);
        co_return;
    }

    if (!mayRecoverContext(*session, error))
        endWith(*session, failure, false);

    contextRecoveryStarted_ = true;
    keepUnfinishedReply(*session, error);
    // Journaled before the compaction, so a chat reopened meanwhile knows
    // the run's one recovery was used.
    JSON data = contextRecoveryData(logicalRequestID_, error);
    if (SessionJournal* journal = session->journal()) {
        journal->append(JSON::makeObject({
                            { "type", JSON("custom") },
                            { "customType", JSON("quix-app.context-recovery.v1") },
                            { "data", data },
                        }),
            randomUUIDText(), SessionJournal::Sync::No);
    }
    session->compaction().contextRecovery = std::move(data);

    std::shared_ptr<ContextCompactor> compactor = compactor_;
    bool compacted = false;
    std::exception_ptr compactionFailure;
    try {
        std::string reason = "context-rejection";
        compacted = co_await compactor->compact(session, std::move(reason));
    } catch (...) {
        compactionFailure = std::current_exception();
    }
    if (compactionFailure)
        endWith(*session, compactionFailure, co_await isCancelled());
    if (!compacted)
        throw error;
    co_await checkCancellation();
    (void)co_await session->deliverSteering();
}

asio::awaitable<void> runHeldCompaction(std::shared_ptr<AgentSession> session, std::shared_ptr<ContextCompactor> compactor)
{
    if (!session->compaction().compactOnResume)
        co_return;
    SessionCompaction& held = session->compaction();
    held.compactOnResume = false;
    held.compactionFocus = session->costPendingCompactionFocus();
    held.manualCompactionInFlight = true;
    held.manualCompactionInFlightFocus = held.compactionFocus;

    std::exception_ptr failure;
    if (compactor) {
        try {
            std::string reason = "manual";
            (void)co_await compactor->compact(session, std::move(reason));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A compaction that cannot make a useful checkpoint is no failure of the
    // run: the held compaction is dropped and the run goes on.
    if (failure) {
        const std::optional<AgentError> error = AgentError::held(failure);
        if (!error || error->code != "compact_unavailable")
            endWith(*session, failure, co_await isCancelled());
    }
    session->finishHeldCompaction();
    (void)session->writeNativeState(true, true);
}

} // namespace quix
