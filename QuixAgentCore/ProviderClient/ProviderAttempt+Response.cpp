// Reading the answer: the head, the body chunks, and what the end of the
// body means.
//
// Every chunk reaches the capture before any limit applies to it, so a
// capture of an oversized answer holds the chunk that crossed the limit. A
// successful event stream is cut into events as it comes and released chunk
// by chunk; only a JSON answer (16 MiB at most) and the first 64 KiB of an
// error answer are ever held whole. A later head replaces the status and the
// mode for the chunks that follow it.

#include "ProviderClient/ProviderAttempt.h"

#include "Concurrency/Cancelled.h"
#include "Provider/ProviderErrorMessages.h"
#include "ProviderClient/GatewayFailureExplanation.h"
#include "ProviderClient/ProviderClient.h"
#include "ProviderClient/ProviderFailureClassification.h"

#include <algorithm>
#include <exception>

namespace quix {

namespace {

bool isSuccess(std::int64_t status)
{
    return status >= 200 && status <= 299;
}

} // namespace

asio::awaitable<ModelReply> ProviderAttempt::readAnswer()
{
    while (true) {
        std::optional<HTTPPart> part = co_await parts_->next();
        if (!part)
            break;
        co_await checkCancellation();
        if (const HTTPPart::Head* head = part->head())
            co_await takeHead(*head);
        else
            co_await takeChunk(*part->bytes());
    }

    if (!isSuccess(status_))
        throw httpFailure();
    if (pendingFailure_)
        throw *pendingFailure_;
    if (jsonMode_)
        co_return co_await wholeJSONReply();
    // (The request rules call this ProviderAccumulator.reply.)
    ModelReply reply = accumulator_.finish();
    co_return co_await completeReply(std::move(reply));
}

asio::awaitable<void> ProviderAttempt::takeHead(const HTTPPart::Head& head)
{
    const auto contentType = head.headers.find("content-type");
    jsonMode_ = ProviderClient::isJSONContentType(
        contentType != head.headers.end() ? std::optional<std::string>(contentType->second) : std::nullopt);
    status_ = head.status;
    headReceived_ = true;
    co_await traces_->recordResponseHead(attemptID_, head.status, head.headers);
    co_await refreshAndPublish();
}

asio::awaitable<void> ProviderAttempt::takeChunk(const HTTPPart::Bytes& chunk)
{
    const auto size = static_cast<std::int64_t>(chunk.data.size());
    lastChunkAt_ = chunk.at;
    chunkInWork_ = size;
    traceSteps_.appendResponse(chunk.data);
    totalResponseBytes_ += size;
    if (totalResponseBytes_ > ProviderClient::responseLimit)
        throw AgentError("response_limit", "Response exceeded the 64 MiB safety limit; capture is explicitly partial");

    if (!isSuccess(status_)) {
        const auto room = std::max<std::int64_t>(0, ProviderClient::errorBodyLimit - static_cast<std::int64_t>(errorBody_.size()));
        errorBody_.append(chunk.data, 0, static_cast<std::size_t>(std::min(room, size)));
    } else if (jsonMode_) {
        jsonBody_ += chunk.data;
        if (static_cast<std::int64_t>(jsonBody_.size()) > ProviderClient::jsonBodyLimit)
            throw AgentError("response_limit", "JSON response exceeds 16 MiB");
    } else {
        // The events are consumed before the chunk is released, so the
        // transport counts the chunk until every event of it is handed on.
        const std::vector<SSEEvent> events = parser_.feed(chunk.data);
        std::exception_ptr failure;
        try {
            for (const SSEEvent& event : events)
                co_await consumeEvent(event, chunk.at);
        } catch (...) {
            failure = std::current_exception();
        }
        // What the events before a failing one gave still reaches the caller.
        co_await deliverRead();
        if (failure)
            std::rethrow_exception(failure);
    }
    co_await applyTraceSteps();
    chunkInWork_ = 0;
    stream_->consume(size);
}

AgentError ProviderAttempt::httpFailure() const
{
    std::optional<JSON> parsed;
    try {
        parsed = JSON::parse(errorBody_);
    } catch (const AgentError&) {
        // A body that is not JSON names no provider message.
    }
    const std::optional<std::string> detail = providerErrorMessage(parsed);
    // (The request rules call gatewayStatusExplanation ProviderClient.httpFailureDetail.)
    AgentError error("provider_http",
        "Provider returned HTTP " + std::to_string(status_) + ". " + gatewayStatusExplanation(status_, detail, attemptID_));
    error.failure = classifyProviderFailureBody(errorBody_, status_);
    error.providerMessage = QuixProviderRules::httpErrorMessage(status_, errorBody_);
    return error;
}

} // namespace quix
