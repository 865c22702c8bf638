#include "RunLoop/TurnRunLoop.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Provider/ProviderFailureRules.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ModelReply.h"
#include "ProviderClient/UnexplainedIncompleteCancellation.h"
#include "RunLoop/ReasoningRefusal.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quix {

namespace {

std::string outputLimitText(const std::string& name)
{
    return "Tool call \"" + name
        + "\" was not executed: the response hit the output token limit, so its arguments may be truncated. "
          "Re-issue the tool call with complete arguments.";
}

// A result for a call that never ran, so the context never holds a call
// without its result.
void recordNotExecuted(AgentSession& session, const ToolCall& call, const std::string& text)
{
    ChatMessage result("toolResult", { textContentPart(text) });
    result.toolCallId = call.id;
    result.toolName = call.name;
    result.isError = true;
    result.toolStats = JSON::makeObject({ { "outcome", JSON("not_executed") } });
    session.recordMessage(std::move(result), JSON(JSON::Object {}));
}

std::string utilityLabel(const std::string& purpose)
{
    if (purpose == "webhook")
        return "The webhook's mini model request";
    if (purpose == "chat-brief")
        return "The chat brief's mini model request";
    if (purpose == "chat-ask")
        return "The Ask mini model request";
    return "Title generation";
}

bool waitingSteering(const AgentSession& session)
{
    return !session.steering().empty() && !session.queueEdit();
}

} // namespace

TurnRunLoop::TurnRunLoop(std::shared_ptr<Clock> clock, std::shared_ptr<RequestPreparation> preparation,
    std::shared_ptr<ToolCallExecution> tools, std::shared_ptr<ContextCompactor> compactor)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>())
    , preparation_(preparation ? std::move(preparation) : std::make_shared<ContextOnlyPreparation>())
    , tools_(std::move(tools))
    , compactor_(std::move(compactor))
{
}

asio::awaitable<void> TurnRunLoop::run(std::shared_ptr<AgentSession> session)
{
    co_await checkCancellation();
    // A run a Resume started completes the resume before it sends anything.
    co_await AgentSession::completeCostResume(session);
    session->setRunState(SessionState::running, RunStatus::running);
    (void)session->writeNativeState(true);
    session->publishEvent("state");

    // The input of the run: steering and a retry go out at the first step's
    // safe point; otherwise the next follow-up opens the turn.
    const bool wasRetrying = session->takeRetrying();
    bool deliveredFollowUp = false;
    if (session->steering().empty() && !wasRetrying && !session->queue().empty() && !session->queueEdit()) {
        session->costLimitReachedError();
        deliveredFollowUp = co_await session->deliverFollowUps();
    }
    co_await runHeldCompaction(session, compactor_);
    co_await runHeldCalls(session);
    RequestRecovery recovery(compactor_);
    recovery.takeOverRetry(*session, wasRetrying);

    for (std::int64_t step = 1;; ++step) {
        session->checkNotCostPaused();
        session->costLimitReachedError();
        // The first step of a retry sends the same context again.
        bool deliveredSteering = false;
        if (!(step == 1 && wasRetrying))
            deliveredSteering = co_await session->deliverSteering();
        if (deliveredSteering)
            recovery.noteDelivery();
        if (step == 1 && !deliveredSteering && !deliveredFollowUp && !wasRetrying) {
            session->setRunState(SessionState::idle, RunStatus::idle);
            session->setRunError(std::nullopt, std::nullopt);
            co_await settleQuietly(session);
            co_return;
        }

        PreparedRequest request = co_await prepareRequest(session);
        co_await checkCancellation();
        // A request at the chat's automatic threshold goes out from the
        // compacted context instead.
        if (compactor_ && co_await compactor_->compactAtThreshold(session, request.messages, request.instructions))
            request = co_await prepareRequest(session);
        session->beginModelRequest();
        recovery.beginLogicalRequest();
        ModelReply reply = co_await sendRecovering(session, std::move(request), recovery);
        if (co_await completeReply(session, std::move(reply)) == AfterReply::finished)
            co_return;
        co_await checkCancellation();
    }
}

asio::awaitable<void> TurnRunLoop::runHeldCalls(std::shared_ptr<AgentSession> session)
{
    // The calls the cost pause held before they began run first, so the
    // request after them carries their results. They leave the held list as
    // they start; one the budget holds again goes back to it.
    if (!tools_ || session->costPendingCalls().empty())
        co_return;
    AgentSession::CallsToResume held = session->pendingCallsToResume();
    session->setCostPendingCalls({});
    (void)session->writeNativeState(true);
    if (!held.calls.empty())
        co_await tools_->executeToolCalls(session, std::move(held.calls));
}

asio::awaitable<PreparedRequest> TurnRunLoop::prepareRequest(std::shared_ptr<AgentSession> session)
{
    PreparedRequest request = preparation_->prepare(*session);
    // The tools offered are the ones this run can execute, asked for
    // afresh at every step: the chat's tool mode may have changed.
    if (tools_) {
        std::vector<ToolDefinition> offered = co_await tools_->definitionsForRequest(session);
        request.definitions.insert(request.definitions.end(), std::make_move_iterator(offered.begin()),
            std::make_move_iterator(offered.end()));
    }
    preparation_->completeWithTools(request);
    // A preparation that leaves the messages to the run sends the chat's
    // context as it stands, carried by the encoded input of the session's
    // cache rather than a copy of the history.
    if (!request.input && request.messages.empty())
        attachContextInput(*session, request);
    co_return request;
}

asio::awaitable<ModelReply> TurnRunLoop::sendRecovering(std::shared_ptr<AgentSession> session, PreparedRequest request,
    RequestRecovery& recovery)
{
    for (;;) {
        std::exception_ptr failure;
        try {
            co_return co_await sendRequestWithRetries(session, std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await recovery.recoverFailedRequest(session, failure);
        request = co_await prepareRequest(session);
        co_await checkCancellation();
        session->beginModelRequest();
    }
}

asio::awaitable<ModelReply> TurnRunLoop::sendRequestWithRetries(std::shared_ptr<AgentSession> session, PreparedRequest request)
{
    const QuixProviderRules::RetrySettings settings = session->retrySettings();
    const std::int64_t attempts = settings.enabled ? std::max<std::int64_t>(settings.maxRetries, 0) + 1 : 1;
    const std::string purpose = session->titleTask() ? session->utilityPurpose() : std::string("turn");
    // Every attempt sends this one request; none copies its history.
    const auto prepared = std::make_shared<const PreparedRequest>(std::move(request));

    for (std::int64_t attempt = 1;; ++attempt) {
        session->checkNotCostPaused();
        session->costLimitReachedError();
        session->setModelActive(true);

        const std::shared_ptr<ModelClient> client = session->modelClient();
        if (!client)
            throw AgentError("model_unavailable", "This chat has no model connection");
        // The receivers and arguments are locals: g++ 12 mishandles
        // temporaries that live across an awaited call.
        // Each attempt is a request of its own to the application's view.
        auto beginObservation = [](AgentSession& s) { return s.beginRequestObservation(std::nullopt); };
        const std::uint64_t generation = co_await session->perform(std::move(beginObservation));
        ModelClient::ObservationReceiver observe = [session, generation](RequestObservation observation) -> asio::awaitable<void> {
            co_await session->perform([&](AgentSession& s) {
                s.acceptRequestObservation(observation, generation);
                s.noteRequestObservation(observation);
            });
        };
        // The deltas of one read come as a batch and take one hop onto the
        // session; each is applied in order as if it had come alone.
        ModelClient::DeltaReceiver onDelta = ModelClient::DeltaReceiver::batched(
            [session](std::vector<StreamDelta> deltas) -> asio::awaitable<void> {
                co_await session->perform([&](AgentSession& s) {
                    // The batch is ours: each part moves into the session.
                    for (StreamDelta& delta : deltas) {
                        if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value))
                            s.appendPartialText(text->text);
                        else if (const auto* thinking = std::get_if<StreamDelta::Thinking>(&delta.value))
                            s.appendPartialThinking(thinking->text);
                        else if (auto* part = std::get_if<ResponsePartEvent>(&delta.value))
                            s.applyPartialPart(std::move(*part));
                    }
                });
            });
        Profile profile = effectiveProfile(*session);
        std::string apiKey = session->apiKey();
        std::shared_ptr<const PreparedRequest> attemptRequest = prepared;
        std::string sessionID = session->id();
        // A side conversation's requests share its parent's prompt cache.
        std::string cacheKey = session->cacheSessionID();
        std::string turnID = session->currentTurnID();
        std::string requestPurpose = purpose;
        // A chat in a family budget has every attempt admitted and settled on
        // its budget owner; any other chat gets no lifecycle.
        auto makeLifecycle = [&purpose](AgentSession& s) { return s.makeRequestLifecycle(s.currentTurnID(), purpose); };
        std::shared_ptr<const RequestLifecycle> lifecycle = co_await session->perform(std::move(makeLifecycle));
        std::optional<AgentError> failure;
        try {
            ModelReply reply = co_await client->complete(std::move(profile), std::move(apiKey),
                std::move(attemptRequest), std::move(sessionID), std::move(cacheKey), std::move(turnID),
                std::move(requestPurpose), std::move(lifecycle),
                std::move(observe), std::move(onDelta));
            co_return reply;
        } catch (const UnexplainedIncompleteCancellation&) {
            // The attempt ended incomplete because the run was being
            // stopped: its output is not a reply, and the run ends cancelled.
            session->setModelActive(false);
            session->discardPartialReply();
            throw Cancelled();
        } catch (const AgentError& error) {
            failure = error;
        }

        session->setModelActive(false);
        AgentError error = std::move(*failure);
        if (error.code == "provider_incomplete_unexplained" || error.discardIncompleteReply)
            session->discardPartialReply();
        const bool cancelled = co_await isCancelled();
        if (attempt < attempts && QuixProviderRules::isRetryableFailure(error) && !cancelled) {
            // What the failed attempt streamed stays as its own message; the
            // next attempt streams into a fresh reply, with a ledger row of
            // its own.
            session->closeRequestLedger("failed");
            std::optional<std::vector<std::string>> attemptIDs;
            if (error.attemptID)
                attemptIDs = std::vector<std::string> { *error.attemptID };
            else
                attemptIDs = session->partialAttemptIDs();
            if (std::optional<ChatMessage> unfinished = session->unfinishedReplyMessage(std::move(attemptIDs)))
                session->recordMessage(std::move(*unfinished), JSON(JSON::Object {}));
            session->beginModelRequest();

            session->setRunState(session->state(), RunStatus::retrying);
            session->publishEvent("retry", JSON::makeObject({
                { "attempt", JSON(attempt + 1) },
                { "of", JSON(attempts) },
                { "reason", JSON(error.message) },
            }));
            co_await clock_->sleepFor(settings.delayBeforeRetry(attempt));
            session->setRunState(session->state(), RunStatus::running);
            session->publishEvent("state");
            session->checkNotCostPaused();
            continue;
        }
        if (attempt > 1) {
            error.message = "Failed after " + std::to_string(attempt) + " attempts. " + error.message;
            error.discardIncompleteReply = false;
        }
        throw error;
    }
}

asio::awaitable<TurnRunLoop::AfterReply> TurnRunLoop::completeReply(std::shared_ptr<AgentSession> session, ModelReply reply)
{
    const bool incomplete = reply.terminal && reply.terminal->status == "incomplete";
    const std::optional<std::string> reason = reply.terminal ? reply.terminal->incompleteReason : std::nullopt;
    // Only the output limit is a reply that may be kept; any other reason
    // fails the run and leaves the partial reply to its ending.
    if (incomplete && reason && *reason != "max_output_tokens")
        throw AgentError::providerIncomplete(JSON(*reason));
    const bool outputLimited = incomplete;

    session->recordReply(std::move(reply.message), incomplete,
        outputLimited ? std::optional<std::string>("length") : std::nullopt);

    const std::vector<ToolCall>& calls = reply.calls;
    if (session->titleTask() && !calls.empty())
        throw AgentError("title_tool_call",
            utilityLabel(session->utilityPurpose()) + " returned a tool call. No tool ran and no extra model request was made.");
    if (outputLimited) {
        for (const ToolCall& call : calls)
            recordNotExecuted(*session, call, outputLimitText(call.name));
    } else if (!calls.empty()) {
        if (co_await isCancelled()) {
            for (const ToolCall& call : calls)
                recordNotExecuted(*session, call, std::string(cancelledBeforeInvocation));
            throw Cancelled();
        }
        if (!tools_) {
            for (const ToolCall& call : calls)
                recordNotExecuted(*session, call, std::string(toolsUnavailableMessage));
            throw AgentError("tools_unavailable", std::string(toolsUnavailableMessage));
        }
        co_await tools_->executeToolCalls(session, calls);
    }

    // The turn's end.
    session->markTurnBoundary();
    session->setRunState(session->state(), RunStatus::running);
    (void)session->writeNativeState(true);
    session->publishEvent("turn_end");
    if (waitingSteering(*session) || !calls.empty())
        co_return AfterReply::nextStep;

    if (outputLimited)
        session->publishEvent("output_limit");
    session->writeTaskTerminal(outputLimited ? "output-limited" : "completed", std::nullopt, std::nullopt);
    if (const std::optional<Submission>& active = session->activeSubmission()) {
        session->recordCommandStatus(*active, "completed");
        session->setActiveSubmission(std::nullopt);
    }
    if (!session->queue().empty() && !session->queueEdit())
        session->costLimitReachedError();
    if (co_await session->deliverFollowUps())
        co_return AfterReply::nextStep;

    session->setRunState(SessionState::idle, RunStatus::idle);
    session->setRunError(std::nullopt, std::nullopt);
    co_await settleQuietly(session);
    co_return AfterReply::finished;
}

asio::awaitable<void> TurnRunLoop::settleQuietly(std::shared_ptr<AgentSession> session)
{
    co_await runEnding(std::move(session), nullptr, false);
}

asio::awaitable<void> TurnRunLoop::endRun(std::shared_ptr<AgentSession> session, std::exception_ptr error)
{
    bool cancelled = co_await isCancelled();
    if (!cancelled && error) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (...) {
        }
    }
    co_await runEnding(std::move(session), std::move(error), cancelled);
}

asio::awaitable<void> TurnRunLoop::runEnding(std::shared_ptr<AgentSession> session, std::exception_ptr error, bool cancelled)
{
    // The ending is a task of its own on the session's strand: a Stop
    // cancels the run task, never the steps that settle the chat, and the run
    // task is over only when they are.
    const TaskHandle ending = spawnTask(session->strand(),
        [](std::shared_ptr<AgentSession> session, std::exception_ptr error, bool cancelled) -> asio::awaitable<void> {
            if (error)
                session->endRunAfterError(error, cancelled);
            // The trace store learns which messages each request produced
            // before the chat settles.
            co_await session->flushPendingRequestLinks();
            session->settleRun();
        }(session, std::move(error), cancelled),
        "run ending");
    co_await ending.join();
}

} // namespace quix
