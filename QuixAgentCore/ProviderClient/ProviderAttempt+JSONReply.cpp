// A gateway may answer a streaming request with one JSON document instead of
// an event stream. It is taken whole at the end of the body and gives the
// same results a stream would: trace records, the part deltas and one text
// delta with the whole text, the reply, and the successful ending. Thinking
// and tool calls reach the caller only in the returned reply.

#include "ProviderClient/ProviderAttempt.h"

#include "Values/CumulativeUsage.h"

namespace quix {

asio::awaitable<ModelReply> ProviderAttempt::wholeJSONReply()
{
    const double at = lastChunkAt_.value_or(uptimeMilliseconds());
    const JSON object = JSON::parse(jsonBody_);
    // Nothing is published for it here; the close publishes.
    if (profile_.api == "openai-responses")
        (void)observation_.observe(object, false, credentials_, at);
    co_await traces_->observeResponseValue(attemptID_, object, false);

    // (The request rules call this ProviderAccumulator.absorbResponse.)
    accumulator_.acceptTerminal(object);
    JSON usage = CumulativeUsage::normalize(JSON::member(accumulator_.root(), "usage"), profile_.api);
    co_await traces_->recordUsage(attemptID_, std::move(usage));
    for (ResponsePartEvent& part : decoder_.decode(object, at, true)) {
        StreamDelta delta = StreamDelta::part(std::move(part));
        co_await deliver(std::move(delta));
    }

    const ModelReply built = accumulator_.finish();
    const bool providerItems = built.message.providerItems && !built.message.providerItems->empty();
    if (!built.message.thinkingText().empty() || !built.calls.empty() || providerItems)
        co_await traces_->markBodyContent(attemptID_, TraceStore::Content::other, at);
    std::string text = built.message.text();
    if (!text.empty()) {
        co_await traces_->markBodyContent(attemptID_, TraceStore::Content::text, at);
        StreamDelta delta = StreamDelta::text(std::move(text));
        co_await deliver(std::move(delta));
    }
    co_await traces_->markCompleted(attemptID_, at);
    ModelReply reply = accumulator_.finish();
    co_return co_await completeReply(std::move(reply));
}

} // namespace quix
