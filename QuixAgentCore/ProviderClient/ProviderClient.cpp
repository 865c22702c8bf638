// The model client's entry points and the dispatch of one request: building
// and checking the request, admitting the attempt, opening its trace, and
// starting the exchange. What follows the start is ProviderAttempt's.
//
// Nothing is captured before the attempt is admitted, and nothing is sent
// before it is captured: a request refused while it is built leaves no
// trace, and the accounting learns of an attempt before the capture does.

#include "ProviderClient/ProviderClient.h"

#include "Accounting/RequestContextCount.h"
#include "Capture/TraceStore.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "ProviderClient/ProviderAttempt.h"
#include "Text/Text.h"
#include "Transport/HTTPSessionPool.h"
#include "Values/RandomUUID.h"

#include <chrono>
#include <stdexcept>
#include <set>
#include <utility>

namespace quix {

namespace {

// The request's connection answers with an event stream; the transport
// replaces this time-out with its own idle limit when the exchange starts.
constexpr double requestTimeoutSeconds = 60;

// For each message, its source message ids when it has them, else its own id.
std::vector<std::string> messageIDsOf(const PreparedRequest& request)
{
    std::vector<std::string> ids;
    forEachRequestMessage(request, [&](const ChatMessage& message) {
        if (message.sourceMessageIDs)
            ids.insert(ids.end(), message.sourceMessageIDs->begin(), message.sourceMessageIDs->end());
        else
            ids.push_back(message.id);
    });
    return ids;
}

} // namespace

ProviderClient::ProviderClient(std::shared_ptr<TraceStore> traces)
    : traces_(std::move(traces))
{
}

asio::awaitable<ModelReply> ProviderClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
    std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle, ObservationReceiver observe,
    DeltaReceiver onDelta)
{
    co_return co_await dispatch(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(cacheKey), std::move(turnID), std::move(purpose), std::move(lifecycle), std::move(onDelta),
        std::move(observe));
}

asio::awaitable<ModelReply> ProviderClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
    DeltaReceiver onDelta)
{
    std::string clientRequestID = sessionID;
    co_return co_await dispatch(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(clientRequestID), std::move(turnID), std::move(purpose), nullptr, std::move(onDelta), nullptr);
}

asio::awaitable<ModelReply> ProviderClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
    ObservationReceiver observe, DeltaReceiver onDelta)
{
    std::string clientRequestID = sessionID;
    co_return co_await dispatch(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(clientRequestID), std::move(turnID), std::move(purpose), nullptr, std::move(onDelta),
        std::move(observe));
}

asio::awaitable<ModelReply> ProviderClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
    std::string purpose, ObservationReceiver observe, DeltaReceiver onDelta)
{
    co_return co_await dispatch(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(cacheKey), std::move(turnID), std::move(purpose), nullptr, std::move(onDelta), std::move(observe));
}

asio::awaitable<ModelReply> ProviderClient::dispatch(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string clientRequestID,
    std::string turnID, std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle, DeltaReceiver onDelta,
    ObservationReceiver observe)
{
    // --- Building ---------------------------------------------------------------
    co_await checkCancellation();
    const bool compaction = purpose == "compaction";
    EncodedBody encoded = encodedRequestBody(profile, *request, sessionID, clientRequestID, true, compaction);
    std::string bytes = std::move(encoded.bytes);
    // Refused before a single header is built.
    if (static_cast<std::int64_t>(bytes.size()) > requestBodyLimit)
        throw AgentError("request_limit", "Serialized request exceeds 32 MiB");

    HTTPRequest exchange;
    exchange.method = "POST";
    exchange.url = profile.endpoint;
    exchange.timeout = requestTimeoutSeconds;
    exchange.setHeader("Content-Type", "application/json");
    exchange.setHeader("Accept", "text/event-stream");
    exchange.setHeader("x-session-id", sanitizedIdentifier(sessionID));
    exchange.setHeader("x-turn-id", sanitizedIdentifier(turnID));
    exchange.setHeader("session_id", sanitizedIdentifier(clientRequestID));
    exchange.setHeader("x-client-request-id", sanitizedIdentifier(clientRequestID));
    exchange.setHeader("Authorization", "Bearer " + apiKey);

    // The profile's own headers may replace or remove the content type, the
    // accepted type and the request ids, never a header the transport or
    // the host's identity depends on; the first such name stops the request.
    std::set<std::string> configuredNames;
    for (const auto& member : JSON::objectMembers(JSON::member(profile.raw, "headers"))) {
        if (transportOwnedHeaders().contains(Text::lowercased(member.key)))
            throw AgentError("invalid_header", "Transport-owned header cannot be overridden");
        configuredNames.insert(member.key);
        if (const std::string* value = member.value.stringIfAny())
            exchange.setHeader(member.key, *value);
        else
            exchange.removeHeader(member.key);
    }
    CaptureCredentials credentials(exchange.headers, configuredNames, profile.endpoint, apiKey);

    if (lifecycle) {
        const RequestScope& scope = lifecycle->scope;
        if (scope.sourceSessionID != sessionID || scope.turnID != turnID || scope.purpose != purpose)
            throw AgentError("request_scope", "Request scope does not match the physical request");
    }
    std::string attemptID = randomUUIDText();

    // --- Admitted and captured ---------------------------------------------------
    std::shared_ptr<RequestPermit> permit;
    if (lifecycle) {
        auto admit = lifecycle->admitAttempt;
        permit = co_await admit(attemptID);
    }
    std::vector<std::string> messageIDs = messageIDsOf(*request);
    std::optional<RequestScope> scope;
    if (lifecycle)
        scope = lifecycle->scope;
    // (The request rules call this TraceStore.begin.)
    co_await traces_->beginAttempt(sessionID, turnID, profile, purpose, bytes, exchange.headers, std::move(messageIDs),
        attemptID, std::move(scope));

    std::string fingerprint;
    try {
        fingerprint = RequestContextCount::encodedRequestFingerprint(bytes, profile);
    } catch (...) {
        if (permit)
            permit->clearCancellation();
        throw;
    }
    exchange.body = std::move(bytes);

    ProviderAttempt attempt(ProviderAttempt::Start {
        .profile = profile,
        .attemptID = attemptID,
        .body = std::move(encoded.bindingBody),
        .request = std::move(exchange),
        .credentials = std::move(credentials),
        .traces = traces_,
        .lifecycle = std::move(lifecycle),
        .permit = std::move(permit),
        .onDelta = std::move(onDelta),
        .observe = std::move(observe),
        .observation = RequestObservation::make(sessionID, turnID, attemptID, purpose, std::move(fingerprint), profile),
    });
    co_return co_await attempt.run();
}

// --- ProviderAttempt: from the last checks to the first part ---------------------

ProviderAttempt::ProviderAttempt(Start start)
    : profile_(std::move(start.profile))
    , attemptID_(std::move(start.attemptID))
    , body_(std::move(start.body))
    , request_(std::move(start.request))
    , credentials_(std::move(start.credentials))
    , traces_(std::move(start.traces))
    , lifecycle_(std::move(start.lifecycle))
    , permit_(std::move(start.permit))
    , onDelta_(std::move(start.onDelta))
    , observe_(std::move(start.observe))
    , observation_(std::move(start.observation))
    , stream_(std::make_shared<HTTPStream>(ProviderClient::streamBufferLimit))
    , accumulator_(profile_.api)
    , decoder_(profile_.api, attemptID_)
{
}

asio::awaitable<ModelReply> ProviderAttempt::run()
{
    observation_.phase = "preparing";
    observation_.sourceEvent = "capture.ready";
    co_await publish();
    if (permit_) {
        // The permit stops the stream without keeping it alive.
        permit_->setCancellation([weak = std::weak_ptr<HTTPStream>(stream_)] {
            if (const auto stream = weak.lock())
                stream->cancel();
        });
    }

    // From here on every failure takes the failure ending, so that the trace,
    // the observation and the lifecycle learn how an attempt whose stream
    // exists ended.
    std::exception_ptr failure;
    std::optional<ModelReply> reply;
    try {
        co_await checkCancellation();
        if (permit_)
            co_await permit_->checkCancelled();
        if (lifecycle_) {
            auto willDispatch = lifecycle_->willDispatch;
            co_await willDispatch(attemptID_);
        }

        // Requests that differ only in their per-request headers share
        // pooled connections.
        std::string key = HTTPSessionPool::key(request_, ProviderClient::perRequestHeaders());
        parts_.emplace(stream_->open(request_, HTTPSessionPool::shared(), std::move(key)));
        dispatched_ = true;
        observation_.phase = "awaiting";
        observation_.sourceEvent = "dispatch";

        const JSON timing = stream_->observed();
        const double dispatchAt = JSON::numberValue(JSON::member(timing, "dispatch")).value_or(uptimeMilliseconds());
        const double wallAt = JSON::numberValue(JSON::member(timing, "dispatchWallTimestamp")).value_or(wallSeconds());
        // (The request rules call this TraceStore.recordDispatch.)
        co_await traces_->markDispatched(attemptID_, dispatchAt, wallAt);
        observation_.receivedAt
            = JSON::numberValue(JSON::member(stream_->observed(), "dispatch")).value_or(uptimeMilliseconds());
        co_await refreshAndPublish();

        reply = co_await readAnswer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await failureEnding(failure);
        throw std::logic_error("the failure ending returned");
    }
    co_return co_await successfulClose(std::move(*reply));
}

asio::awaitable<void> ProviderAttempt::publish()
{
    if (!observe_)
        co_return;
    try {
        co_await observe_(observation_);
    } catch (...) {
        // An observer must not fail; one that does anyway (a receiver cut
        // short by cancellation, say) must not change how the attempt ends.
    }
}

asio::awaitable<void> ProviderAttempt::applyTraceSteps()
{
    if (traceSteps_.empty())
        co_return;
    TraceStore::Steps steps = std::exchange(traceSteps_, {});
    std::string attemptID = attemptID_;
    co_await traces_->apply(std::move(attemptID), std::move(steps));
}

asio::awaitable<void> ProviderAttempt::refreshAndPublish()
{
    co_await applyTraceSteps();
    // (The request rules call outcomeSummary TraceStore.monitoring.)
    observation_.monitoring = co_await traces_->outcomeSummary(attemptID_);
    co_await publish();
}

double ProviderAttempt::uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

double ProviderAttempt::wallSeconds()
{
    return std::chrono::duration<double>(wallTimeNow().time_since_epoch()).count();
}

} // namespace quix
