#pragma once

// The host's record of provider request attempts and the ordered queue (the
// outbox) through which their capture packets reach the application.
//
// The provider client drives one trace per attempt: beginAttempt before the
// request is sent (the request's headers and body are kept masked), then the
// dispatch marks, the response head, every piece of the response body, every
// stream event and the content marks while the reply streams, the transport
// record and the usage when it ends, and finishAttempt last. Operations that
// name an attempt the store holds no trace of do nothing.
//
// Every step of an attempt becomes a packet appended to the outbox. One drain
// task at a time offers the packets, in order, to the store's sink (the
// capture delivery), waiting for each verdict before the next; it runs until
// the outbox is empty and then clears its bookkeeping. The counters of packets
// and bytes still queued are what the host reports as lost when it has to stop
// delivery at shutdown.

#include "Capture/Trace.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Task.h"
#include "Shared/RequestScope.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

class WakeSignal;
struct Profile;

class TraceStore : public Actor, public std::enable_shared_from_this<TraceStore> {
public:
    // Where packets go: true when the packet needs no further effort.
    using Sink = std::function<asio::awaitable<bool>(JSON packet)>;

    // The kind of step a packet reports, in the order of an attempt's life.
    enum class Stage { begin, update, links, bytes, masking, events, operation, finish };

    struct Outgoing {
        JSON packet;
        std::string attempt;
        Stage stage { Stage::begin };
        std::int64_t byteCount { 0 };
    };

    struct PendingCounts {
        std::int64_t packets { 0 };
        std::int64_t bytes { 0 };
    };

    [[nodiscard]] static std::shared_ptr<TraceStore> create(asio::any_io_executor executor, Sink sink);
    ~TraceStore() override;

    // Appends a packet to the outbox and starts the drain when none runs.
    // Ignored once delivery has been stopped.
    asio::awaitable<void> enqueue(JSON packet, std::string attempt, Stage stage);

    // Stops all further delivery and returns what was still queued at that
    // moment. The drain leaves its loop before the next packet.
    asio::awaitable<PendingCounts> stopDelivery();

    // Returns at once when no drain runs, else when it ends (the outbox
    // delivered, or delivery stopped).
    asio::awaitable<void> delivered();

    [[nodiscard]] asio::awaitable<PendingCounts> pending();

    // --- Attempts -----------------------------------------------------------

    // Whether a content mark is for visible text.
    enum class Content { text, other };

    // Opens the trace of an attempt (replacing one of the same id): the
    // credentials of the request headers and the profile's configured header
    // names, the masked request headers and body, the routing identity of the
    // profile's model, API and routing contract. Never fails. (The request
    // rules call this TraceStore.begin.)
    asio::awaitable<void> beginAttempt(std::string sessionID, std::string turnID, Profile profile,
        std::string purpose, std::string body, CaptureCredentials::HeaderFields requestHeaders,
        std::vector<std::string> messageIDs, std::string attemptID, std::optional<RequestScope> scope);

    // Sets the dispatch marks: uptime milliseconds and wall-clock seconds.
    // (The request rules call this TraceStore.recordDispatch.)
    asio::awaitable<void> markDispatched(std::string attemptID, double dispatch, double wallTimestamp);

    // Stores the status and the masked headers (lower-case names); the
    // routing identity reads the headers. (TraceStore.recordHead.)
    asio::awaitable<void> recordResponseHead(std::string attemptID, std::int64_t status,
        std::map<std::string, std::string> headers);

    // One piece of the response body, masked as it streams.
    // (TraceStore.recordResponseBytes.)
    asio::awaitable<void> appendResponse(std::string attemptID, std::string bytes);

    // Adds one stream event to the raw event index: its name (masked, cut to
    // 128 bytes), its byte range in the body and the time of capture.
    // (TraceStore.captureEvent.)
    asio::awaitable<void> recordEvent(std::string attemptID, std::string name, std::int64_t start,
        std::int64_t end);

    // Hands one parsed stream event, or a whole response body, to the routing
    // identity. (TraceStore.observeEvent.)
    asio::awaitable<void> observeResponseValue(std::string attemptID, JSON value, bool streamed);

    // The routing identity's masked summary, or none. (TraceStore.routingIdentity.)
    [[nodiscard]] asio::awaitable<std::optional<JSON>> identityReport(std::string attemptID);

    // {"identity": {"status", "effectiveModel"}, "gateway": {"version": 1,
    // "cost": {"status", "usd"}}, "outcome", "dispatch", "firstContent",
    // "modelComplete", "httpEnd", "dispatchWall"}, unknown values null; the
    // empty object without a trace. (TraceStore.monitoring.)
    [[nodiscard]] asio::awaitable<JSON> outcomeSummary(std::string attemptID);

    // Timing marks in uptime milliseconds. A mark that is set stays; the last
    // content only moves forward, only before the model completed and only
    // for finite times.
    asio::awaitable<void> markFirstContent(std::string attemptID, double at);
    asio::awaitable<void> markContent(std::string attemptID, Content content, double at);
    // As markContent, but the last content is set only while unset.
    // (TraceStore.markReplyContent.)
    asio::awaitable<void> markBodyContent(std::string attemptID, Content content, double at);
    // (TraceStore.markItemDone.)
    asio::awaitable<void> markLastContent(std::string attemptID, double at);
    asio::awaitable<void> markCompleted(std::string attemptID, double at);

    // Copies the stream's timing object (none counts as empty): the dispatch
    // and transport marks, the bytes observed and the transport outcome
    // ("unobserved" when it names none).
    asio::awaitable<void> recordTransport(std::string attemptID, std::optional<JSON> timing);

    // Stores the usage; its "raw" member with every secret, in values and
    // keys, replaced by its fingerprint.
    asio::awaitable<void> recordUsage(std::string attemptID, JSON usage);

    // The chat messages an attempt's reply produced: added to the trace when
    // the store holds it, and sent on as "links" packets of at most 512 ids
    // either way. Never fails.
    asio::awaitable<void> linkOutputMessages(std::string attemptID, std::vector<std::string> messageIDs);

    // Changes to one attempt's trace, gathered where they happen and made by
    // one apply() in the order they were added: a streamed reply reaches the
    // store once per read of the stream, not several times for every event.
    // Each change is the one of the operation of the same name.
    class Steps {
    public:
        void appendResponse(std::string bytes);
        void recordEvent(std::string name, std::int64_t start, std::int64_t end);
        // Shared, not copied: a streamed reply hands over every event it parsed.
        void observeResponseValue(std::shared_ptr<const JSON> value, bool streamed);
        void recordUsage(JSON usage);
        void markFirstContent(double at);
        void markContent(Content content, double at);
        void markBodyContent(Content content, double at);
        void markLastContent(double at);
        void markCompleted(double at);

        [[nodiscard]] bool empty() const noexcept { return changes_.empty(); }

    private:
        friend class TraceStore;
        std::vector<std::function<void(TraceStore&, Trace&)>> changes_;
    };

    // Makes the steps' changes, in order, when the store holds the attempt's
    // trace. Steps without a change do not visit the store.
    asio::awaitable<void> apply(std::string attemptID, Steps steps);

    // Closes the trace: the response masking is flushed and the outcomes set.
    // (TraceStore.finish.)
    asio::awaitable<void> finishAttempt(std::string attemptID, std::string outcome, std::string modelOutcome);

    // A copy of the trace of an attempt, or none.
    [[nodiscard]] asio::awaitable<std::optional<Trace>> trace(std::string attemptID);

    // The size of the request and response bodies all traces hold.
    [[nodiscard]] asio::awaitable<std::int64_t> retainedBytes();

    // The capture mode in force for the chat: its capture owner's for a
    // managed child, "memory" when none was set. Never fails.
    [[nodiscard]] asio::awaitable<std::string> sessionCaptureMode(std::string sessionID);

    // Drops every trace of the chat's attempts: a forgotten chat leaves no
    // captured request behind. Packets already in the outbox still go out.
    // Never fails.
    asio::awaitable<void> clearSession(std::string sessionID);

private:
    TraceStore(asio::any_io_executor executor, Sink sink);

    asio::awaitable<void> drain();
    void settleSent(const Outgoing& outgoing);

    // Runs `change` on the strand with the attempt's trace, when there is one.
    asio::awaitable<void> withTrace(std::string attemptID, std::function<void(Trace&)> change);
    asio::awaitable<void> changeOnStrand(std::string attemptID, std::function<void(Trace&)> change);
    [[nodiscard]] std::string captureMode(const std::string& sessionID) const;
    void finishResponseMasking(Trace& trace);
    void keepResponse(Trace& trace, const std::string& masked);

    Sink sink_;
    // Taken packets leave empty slots; the front is cut away only once at
    // least 256 slots are spent and they make up half of the list.
    std::vector<std::optional<Outgoing>> outbox_;
    std::size_t outboxHead_ { 0 };
    bool draining_ { false };
    std::unique_ptr<WakeSignal> idle_;
    bool deliveryStopped_ { false };
    std::int64_t pendingPackets_ { 0 };
    std::int64_t pendingBytes_ { 0 };
    std::map<std::string, std::int64_t> pendingAttempts_;
    // Traces by attempt id, and the attempt ids in the order they began.
    std::map<std::string, Trace> traces_;
    std::vector<std::string> order_;
    std::int64_t retainedBytes_ { 0 };
    TaskHandle drainTask_;
};

} // namespace quix
