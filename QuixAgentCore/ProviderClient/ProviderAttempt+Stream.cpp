// One event of a successful event stream, in a fixed order of effects:
// raw capture, observation, trace evidence, (an error event: the completed
// mark and the pending failure), usage, the first-content mark, the part
// deltas, the accumulator's deltas with their marks, the item-done mark, the
// reply marks with the completed mark, and the observation's publication.
//
// Every event is timed by the arrival of the chunk that held its last byte.
// A provider error event is no failure of the loop: it becomes the pending
// failure, thrown when the body ends; until then later events are still
// captured and observed, but nothing of them reaches the reply or the caller.
// The deltas of one read reach the caller as one batch, in order, after the
// last event of the chunk (or before an observation is published, or before
// a failure of the read passes on, so nothing the caller sees overtakes
// them): a caller that hops onto a session per call hops once per read. The
// caller awaits each batch before anything else happens, so it never gets
// two at once.
//
// The trace's part of these effects is gathered in `traceSteps_` and reaches
// the store in one visit per read of the stream (at the end of the chunk,
// before anything reads the trace back, and in the failure ending), in the
// same order: each visit is a hop onto the store's strand, and several per
// event were most of what a streamed delta cost.

#include "ProviderClient/ProviderAttempt.h"

#include "Provider/ProviderErrorMessages.h"
#include "Provider/ProviderFailureRules.h"
#include "ProviderClient/ProviderErrorEvents.h"
#include "Values/CumulativeUsage.h"

#include <memory>

namespace quix {

asio::awaitable<void> ProviderAttempt::deliver(StreamDelta delta)
{
    if (onDelta_)
        co_await onDelta_(std::move(delta));
}

asio::awaitable<void> ProviderAttempt::deliverRead()
{
    if (readDeltas_.empty())
        co_return;
    std::vector<StreamDelta> deltas = std::move(readDeltas_);
    readDeltas_.clear();
    if (onDelta_)
        co_await onDelta_(std::move(deltas));
}

asio::awaitable<void> ProviderAttempt::consumeEvent(const SSEEvent& event, double chunkArrival)
{
    // (The request rules call receiveTime HTTPStream.arrivalTime.)
    const double at = stream_->receiveTime(event.end, chunkArrival);
    // (TraceStore.captureEvent.)
    traceSteps_.recordEvent(event.event, event.start, event.end);
    if (event.data == "[DONE]")
        co_return;

    const auto parsed = std::make_shared<const JSON>(JSON::parse(event.data));
    const JSON& object = *parsed;
    const bool changed = profile_.api == "openai-responses" && observation_.observe(object, true, credentials_, at);
    // (TraceStore.observeEvent.)
    traceSteps_.observeResponseValue(parsed, true);

    // (The request rules call isProviderErrorEvent ProviderAccumulator.isErrorEvent.)
    if (isProviderErrorEvent(object)) {
        traceSteps_.markCompleted(at);
        pendingFailure_ = QuixProviderRules::withProviderMessage(
            providerFailedError(object, "Provider reported an error without a message."),
            QuixProviderRules::streamErrorMessage(object), false);
    } else if (!pendingFailure_) {
        // (ProviderAccumulator.apply.)
        std::vector<StreamDelta> deltas = accumulator_.consume(object);
        if (accumulator_.isTerminal()) {
            JSON usage = CumulativeUsage::normalize(JSON::member(accumulator_.root(), "usage"), profile_.api);
            traceSteps_.recordUsage(std::move(usage));
        }
        if (accumulator_.isItemStart(object))
            traceSteps_.markFirstContent(at);

        for (ResponsePartEvent& part : decoder_.decode(object, at, false))
            readDeltas_.push_back(StreamDelta::part(std::move(part)));
        for (StreamDelta& delta : deltas) {
            bool marked = false;
            TraceStore::Content content = TraceStore::Content::other;
            if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value)) {
                marked = !text->text.empty();
                content = TraceStore::Content::text;
            } else if (const auto* thinking = std::get_if<StreamDelta::Thinking>(&delta.value)) {
                marked = !thinking->text.empty();
            } else if (const auto* tool = std::get_if<StreamDelta::Tool>(&delta.value)) {
                marked = !tool->name.empty() || !tool->arguments.empty();
            }
            if (marked)
                traceSteps_.markContent(content, at);
            readDeltas_.push_back(std::move(delta));
        }

        // (ProviderAccumulator.isItemDone; TraceStore.markItemDone.)
        if (accumulator_.isItemEnd(object))
            traceSteps_.markLastContent(at);
        if (accumulator_.isTerminal()) {
            std::optional<ModelReply> trial;
            try {
                trial = accumulator_.finish();
            } catch (...) {
                // The reply the request returns is built again at the end of
                // the body; a trial that cannot be built only sets no marks.
            }
            // (TraceStore.markReplyContent.)
            if (trial && (!trial->message.thinkingText().empty() || !trial->calls.empty()))
                traceSteps_.markBodyContent(TraceStore::Content::other, at);
            if (trial && !trial->message.text().empty())
                traceSteps_.markBodyContent(TraceStore::Content::text, at);
            traceSteps_.markCompleted(at);
        }
    }

    if (changed) {
        co_await deliverRead();
        co_await refreshAndPublish();
    }
}

} // namespace quix
