// How an attempt ends: with a reply, or with exactly one error chosen by
// fixed rules, and in both cases with the trace and the accounting told
// first.
//
// The trace always receives the transport's observation and the outcomes
// before the caller sees anything, also for cancellations; the attempt's
// trace is finished at most once and settled at most once. The error rules,
// the first that applies winning:
//
//   1. an accounting error passes unchanged (marked for discarding the
//      partial reply when the attempt had stopped incomplete without a
//      reason), because it decides about the budget, not about this request;
//   2. a cancellation stays a cancellation; after an unexplained incomplete
//      response it is UnexplainedIncompleteCancellation, so that the run
//      loop does not retry what the provider may have cut short;
//   3. an incomplete response wins over whatever failure followed it, then
//      any other AgentError; both carry the attempt id and show the
//      provider's words only masked and cut;
//   4. anything else failed on the way: "provider_transport", with a
//      sentence chosen by the transport's error.

#include "ProviderClient/ProviderAttempt.h"

#include "Accounting/RequestContextCount.h"
#include "Concurrency/Cancelled.h"
#include "Provider/ProviderErrorMessages.h"
#include "ProviderClient/GatewayFailureExplanation.h"
#include "ProviderClient/ProviderClient.h"
#include "ProviderClient/UnexplainedIncompleteCancellation.h"
#include "Transport/URLError.h"

namespace quix {

namespace {

bool isTimeout(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError& urlError) {
        return urlError.code() == URLError::Code::timedOut;
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<ModelReply> ProviderAttempt::completeReply(ModelReply reply)
{
    ChatMessage& message = reply.message;
    message.responseTimeline = decoder_.timeline();
    message.requestAttemptIDs = std::vector<std::string> { attemptID_ };
    // The reply's own usage travels with its message: the chat's totals, its
    // row and its journal record read it there. The provider's raw usage is
    // free-form and may echo a credential, so it is stored as captured.
    reply.usage = credentials_.redactJSON(reply.usage, true);
    message.usage = reply.usage;
    // (The request rules call this TraceStore.routingIdentity.)
    message.providerIdentity = co_await traces_->identityReport(attemptID_);
    message.contextUsageBinding = RequestContextCount::usageBinding(body_, profile_);
    message.providerBinding = profile_.routingBinding();
    co_await traces_->recordUsage(attemptID_, reply.usage);
    if (profile_.reasoning == Profile::ReasoningReplay::send)
        message.reasoningReplay = true;
    co_return reply;
}

asio::awaitable<ModelReply> ProviderAttempt::successfulClose(ModelReply reply)
{
    JSON transport = co_await stream_->endObservation();
    co_await traces_->recordTransport(attemptID_, std::move(transport));
    const std::string outcome = reply.truncated ? "truncated" : "completed";
    co_await traces_->finishAttempt(attemptID_, outcome, outcome);
    co_await refreshAndPublish();
    if (!lifecycle_)
        co_return reply;

    std::exception_ptr settlementFailure;
    try {
        auto settle = lifecycle_->settleAttempt;
        AttemptSettlement settlement { lifecycle_->scope, observation_, true };
        co_await settle(std::move(settlement));
    } catch (...) {
        settlementFailure = std::current_exception();
    }
    if (permit_)
        permit_->clearCancellation();
    if (!settlementFailure)
        co_return reply;

    // The reply is dropped; the trace keeps its outcome.
    stream_->cancel();
    const std::optional<AgentError> incomplete = accumulator_.incompleteFailure();
    const bool unexplained = incomplete && incomplete->code == "provider_incomplete_unexplained";
    const bool cancelled = (co_await quix::isCancelled()) || isCancellation(settlementFailure);
    std::rethrow_exception(chosenError(settlementFailure, cancelled, unexplained, incomplete, true));
}

asio::awaitable<void> ProviderAttempt::failureEnding(std::exception_ptr error)
{
    // What the interrupted read had gathered for the trace still reaches it.
    co_await applyTraceSteps();
    if (chunkInWork_ > 0) {
        stream_->consume(chunkInWork_);
        chunkInWork_ = 0;
    }
    stream_->cancel();
    const std::optional<AgentError> incomplete = accumulator_.incompleteFailure();
    const bool unexplained = incomplete && incomplete->code == "provider_incomplete_unexplained";
    if (observation_.phase != "final") {
        observation_.phase = "interrupted";
        observation_.sourceEvent = "transport.interrupted";
        observation_.receivedAt = uptimeMilliseconds();
    }
    const bool cancelled = (co_await quix::isCancelled()) || isCancellation(error);

    JSON transport = co_await stream_->endObservation();
    co_await traces_->recordTransport(attemptID_, std::move(transport));
    std::string outcome = cancelled ? "cancelled" : "failed";
    std::string modelOutcome = pendingFailure_ ? "failed" : "interrupted";
    co_await traces_->finishAttempt(attemptID_, std::move(outcome), std::move(modelOutcome));
    co_await refreshAndPublish();

    if (lifecycle_) {
        std::exception_ptr settlementFailure;
        try {
            auto settle = lifecycle_->settleAttempt;
            AttemptSettlement settlement { lifecycle_->scope, observation_, dispatched_ };
            co_await settle(std::move(settlement));
        } catch (...) {
            settlementFailure = std::current_exception();
        }
        if (settlementFailure) {
            if (permit_)
                permit_->clearCancellation();
            try {
                std::rethrow_exception(settlementFailure);
            } catch (AgentError& settlementError) {
                settlementError.discardIncompleteReply = settlementError.discardIncompleteReply || unexplained;
                throw;
            }
        }
    }

    const std::exception_ptr chosen = chosenError(error, cancelled, unexplained, incomplete, headReceived_);
    if (permit_)
        permit_->clearCancellation();
    std::rethrow_exception(chosen);
}

std::exception_ptr ProviderAttempt::chosenError(std::exception_ptr error, bool cancelled, bool unexplained,
    const std::optional<AgentError>& incomplete, bool terminated) const
{
    std::optional<AgentError> agentError;
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& caught) {
        agentError = caught;
    } catch (...) {
        // Not an AgentError: the rules below decide.
    }

    if (agentError && agentError->code.starts_with("accounting_")) {
        agentError->discardIncompleteReply = agentError->discardIncompleteReply || unexplained;
        return std::make_exception_ptr(*agentError);
    }
    if (cancelled) {
        if (unexplained)
            return std::make_exception_ptr(UnexplainedIncompleteCancellation(attemptID_));
        return std::make_exception_ptr(Cancelled());
    }
    if (incomplete || agentError) {
        AgentError shown = incomplete ? *incomplete : *agentError;
        shown.attemptID = attemptID_;
        return std::make_exception_ptr(ProviderClient::displayErrorDetails(std::move(shown), credentials_));
    }
    // (The request rules call transportFailureExplanation
    // ProviderClient.transportFailureMessage.)
    AgentError transport("provider_transport", transportFailureExplanation(error, attemptID_));
    transport.failure = ProviderFailure::transientTransport;
    transport.attemptID = attemptID_;
    transport.providerMessage = QuixProviderRules::transportErrorMessage(isTimeout(error), terminated);
    return std::make_exception_ptr(std::move(transport));
}

bool ProviderAttempt::isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const URLError& urlError) {
        return urlError.isCancellation();
    } catch (...) {
        return false;
    }
}

} // namespace quix
