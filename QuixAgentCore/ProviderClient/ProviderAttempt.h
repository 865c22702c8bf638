#pragma once

// The state of one provider request attempt from the moment its stream
// exists, and the steps that read its answer and end it. Only
// ProviderClient::dispatch makes one; it lives in that call's frame and is
// never shared.
//
// The answer is read one part at a time, and each part is handled completely
// (for an event stream: every event of the chunk, with every delta awaited by
// the caller) before the next one is asked for. A chunk's bytes are released
// to the transport only then, so the transport never buffers more unread
// answer than its limit.
//
// Every failure, wherever it is thrown from the first check before dispatch
// to the last step of the reply, reaches failureEnding(), which records the
// outcome in the trace, settles the attempt and chooses the one error the
// caller sees. A coroutine may not await inside a catch block, so run()
// catches the error, leaves the block, and ends the attempt after it.

#include "Accounting/RequestLifecycle.h"
#include "Accounting/RequestPermit.h"
#include "Capture/CaptureCredentials.h"
#include "Capture/TraceStore.h"
#include "ProviderValues/Profile.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ProviderAccumulator.h"
#include "ProviderClient/ResponsePartDecoder.h"
#include "Transport/HTTPPartSequence.h"
#include "Transport/HTTPRequest.h"
#include "Transport/HTTPStream.h"
#include "Transport/SSEParser.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class ProviderAttempt {
public:
    // What the dispatch built and admitted: everything the attempt needs
    // from the moment its trace exists.
    struct Start {
        Profile profile {};
        std::string attemptID {};
        // The body as the usage binding reads it (ProviderClient::
        // encodedRequestBody's bindingBody); the request carries its bytes.
        JSON body {};
        HTTPRequest request {};
        CaptureCredentials credentials {};
        std::shared_ptr<TraceStore> traces {};
        std::shared_ptr<const RequestLifecycle> lifecycle {};
        std::shared_ptr<RequestPermit> permit {};
        ModelClient::DeltaReceiver onDelta {};
        ModelClient::ObservationReceiver observe {};
        RequestObservation observation {};
    };

    explicit ProviderAttempt(Start start);

    ProviderAttempt(const ProviderAttempt&) = delete;
    ProviderAttempt& operator=(const ProviderAttempt&) = delete;

    // From the capture to the end: publishes the prepared observation, ties
    // the stream to the permit, makes the last checks, starts the exchange,
    // reads the answer and ends the attempt. Returns the reply or throws the
    // error the failure ending chose.
    asio::awaitable<ModelReply> run();

private:
    // --- Answer (ProviderAttempt+Response.cpp) --------------------------------
    asio::awaitable<ModelReply> readAnswer();
    asio::awaitable<void> takeHead(const HTTPPart::Head& head);
    asio::awaitable<void> takeChunk(const HTTPPart::Bytes& chunk);
    [[nodiscard]] AgentError httpFailure() const;

    // --- Event stream (ProviderAttempt+Stream.cpp) ----------------------------
    asio::awaitable<void> consumeEvent(const SSEEvent& event, double chunkArrival);
    asio::awaitable<void> deliver(StreamDelta delta);
    // Hands the deltas gathered from the current read to the caller as one
    // batch.
    asio::awaitable<void> deliverRead();

    // --- Whole JSON answer (ProviderAttempt+JSONReply.cpp) ---------------------
    asio::awaitable<ModelReply> wholeJSONReply();

    // --- Ending (ProviderAttempt+Ending.cpp) -----------------------------------
    asio::awaitable<ModelReply> completeReply(ModelReply reply);
    asio::awaitable<ModelReply> successfulClose(ModelReply reply);
    // Always throws.
    asio::awaitable<void> failureEnding(std::exception_ptr error);
    // The error the caller sees for a failure, by the failure rules.
    [[nodiscard]] std::exception_ptr chosenError(std::exception_ptr error, bool cancelled, bool unexplained,
        const std::optional<AgentError>& incomplete, bool terminated) const;
    // A cancellation of the task or of the exchange.
    [[nodiscard]] static bool isCancellation(const std::exception_ptr& error);

    // Makes the trace changes gathered so far (traceSteps_) in one visit to
    // the store.
    asio::awaitable<void> applyTraceSteps();

    // Hands a copy of the observation to the caller's receiver, if any.
    asio::awaitable<void> publish();
    // Refreshes the observation's monitoring from the trace, then publishes.
    asio::awaitable<void> refreshAndPublish();

    // Milliseconds of system uptime, and seconds since 1970.
    [[nodiscard]] static double uptimeMilliseconds();
    [[nodiscard]] static double wallSeconds();

    // --- Given by the dispatch ------------------------------------------------
    Profile profile_;
    std::string attemptID_;
    JSON body_;
    HTTPRequest request_;
    CaptureCredentials credentials_;
    std::shared_ptr<TraceStore> traces_;
    std::shared_ptr<const RequestLifecycle> lifecycle_;
    std::shared_ptr<RequestPermit> permit_;
    ModelClient::DeltaReceiver onDelta_;
    ModelClient::ObservationReceiver observe_;
    RequestObservation observation_;

    // --- Reading state ----------------------------------------------------------
    std::shared_ptr<HTTPStream> stream_;
    ProviderAccumulator accumulator_;
    ResponsePartDecoder decoder_;
    SSEParser parser_;
    // The deltas of the events read so far from the current chunk, not yet
    // handed to the caller.
    std::vector<StreamDelta> readDeltas_;
    std::optional<HTTPPartSequence> parts_;
    // The request went out to the transport.
    bool dispatched_ { false };
    // A status line arrived.
    bool headReceived_ { false };
    std::int64_t status_ { 0 };
    bool jsonMode_ { false };
    std::int64_t totalResponseBytes_ { 0 };
    std::string errorBody_;
    std::string jsonBody_;
    // The arrival time of the last body chunk.
    std::optional<double> lastChunkAt_;
    // The bytes of the chunk being handled, released by the failure ending
    // when a failure interrupts it.
    std::int64_t chunkInWork_ { 0 };
    // Trace changes of the chunk in work, not yet made.
    TraceStore::Steps traceSteps_;
    // Set by a provider error event; thrown at the end of the body.
    std::optional<AgentError> pendingFailure_;
};

} // namespace quix
