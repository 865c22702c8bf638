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
// Each chat has a capture mode: "off" keeps metadata only, "memory" (the
// default) keeps the masked bodies and the raw event index in memory, and
// "persist" sends them to the application as well and releases them once the
// application holds the whole attempt. A managed child follows its capture
// owner's mode.
//
// Every step of an attempt becomes a packet appended to the outbox. One drain
// task at a time offers the packets, in order, to the store's sink (the
// capture delivery), waiting for each verdict before the next; it runs until
// the outbox is empty and then clears its bookkeeping. Body bytes travel in
// pages of at most 32,768 bytes, and a page still waiting grows with the next
// contiguous bytes of the same body. A refusal stops that kind of packet for
// the attempt and is written into its trace; a packet that was never sent
// (the application does not take capture packets) counts as handled but not
// as stored, so such an attempt keeps its bodies. The counters of packets and
// bytes still queued are what the host reports as lost when it has to stop
// delivery at shutdown.
//
// Memory is bounded: finished traces beyond a count or a total body size are
// evicted oldest first (the eviction count shows in "debug.list"), and body
// pages beyond the outbox's byte bound are not queued (the attempt then
// reports its bodies as not saved and keeps them).

#include "Capture/CaptureVerdict.h"
#include "Capture/Trace.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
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
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix {

struct Profile;

// The bounds on what a trace store holds.
struct TraceStoreLimits {
    // Finished traces kept, all chats together.
    std::size_t traces { 512 };
    // Body bytes kept by all traces, all chats together; only finished
    // traces are evicted for it.
    std::int64_t retainedBytes { 512LL << 20 };
    // Body bytes waiting in the outbox.
    std::int64_t outboxBytes { 64LL << 20 };
};

class TraceStore : public Actor, public std::enable_shared_from_this<TraceStore> {
public:
    // Where packets go, and what became of each.
    using Sink = std::function<asio::awaitable<CaptureVerdict>(JSON packet)>;

    // The kind of step a packet reports, in the order of an attempt's life.
    enum class Stage { begin, update, links, bytes, masking, events, operation, finish };

    // A piece of a body, sent as a "bytes" packet built when it is taken.
    struct Page {
        // "request" or "response".
        std::string body;
        // Offset of the first byte within the masked body.
        std::int64_t offset { 0 };
        std::string bytes;
    };

    struct Outgoing {
        // Null for a page.
        JSON packet;
        std::string attempt;
        Stage stage { Stage::begin };
        std::optional<Page> page;
        std::int64_t byteCount { 0 };
    };

    // The application's verdicts on one attempt's packets; flags only go
    // from false to true.
    struct Delivery {
        // The begin packet was refused: nothing more of the attempt is sent.
        bool refused { false };
        // The begin packet was never sent: nothing more of the attempt is.
        bool unsent { false };
        bool bytesStopped { false };
        bool linksStopped { false };
        bool eventsStopped { false };
    };

    using Limits = TraceStoreLimits;

    static constexpr std::size_t pageBytes = 32'768;
    static constexpr std::size_t linksPerPacket = 512;
    static constexpr std::size_t eventsPerPacket = 128;

    struct PendingCounts {
        std::int64_t packets { 0 };
        std::int64_t bytes { 0 };
    };

    // With a maker of gateway reports, every trace gets one from its profile.
    [[nodiscard]] static std::shared_ptr<TraceStore> create(asio::any_io_executor executor, Sink sink,
        Limits limits = {}, TraceGatewayReport::Maker gatewayReports = {});
    // A sink that only accepts or refuses: every packet reaches it.
    using AcceptingSink = std::function<asio::awaitable<bool>(JSON packet)>;
    [[nodiscard]] static std::shared_ptr<TraceStore> create(asio::any_io_executor executor, AcceptingSink sink,
        Limits limits = {}, TraceGatewayReport::Maker gatewayReports = {});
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

    // --- Capture modes ------------------------------------------------------

    // Binds a managed child's captures to its owner: the child's own mode is
    // dropped and it follows the owner's from now on. Binding again to the
    // same owner is allowed. Throws "subagent_scope" "Invalid capture owner"
    // when child and owner are the same, the owner is bound itself, or the
    // child is bound to another owner; then nothing changes.
    asio::awaitable<void> linkSubagent(std::string childSessionID, std::string ownerSessionID);

    // --- Commands ------------------------------------------------------------

    // One "debug." command of the inspector for the chat: "debug.mode",
    // "debug.clear", "debug.list", "debug.attempt", "debug.raw-events" and
    // "debug.body" (TraceStore+Commands.cpp). Throws AgentError with the
    // inspector's codes; a failed command changes nothing. Only "debug.clear"
    // waits: until none of the chat's attempts has packets queued.
    asio::awaitable<JSON> command(std::string method, std::string sessionID, JSON params);

    // The trace record without links of the chat's newest trace, or none.
    [[nodiscard]] asio::awaitable<std::optional<JSON>> latestAttempt(std::string sessionID);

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

    // Stores the usage, with every secret in it, in values and keys,
    // replaced by its fingerprint: the whole object is provider output and
    // may echo a credential anywhere, not only in its "raw" member.
    asio::awaitable<void> recordUsage(std::string attemptID, JSON usage);

    // Stores the run loop's metadata about the attempt (a compaction's
    // outcome), masked like the usage; a finished attempt sends it on.
    asio::awaitable<void> recordOperation(std::string attemptID, JSON operation);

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

    // Closes the trace: the input links and the rest of the event index are
    // queued, the response masking is flushed, the outcomes set and the
    // finish packet queued. (TraceStore.finish.)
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

    // The application's verdicts on an attempt's packets (all false when
    // none was refused).
    [[nodiscard]] asio::awaitable<Delivery> delivery(std::string attemptID);

private:
    // A "debug.clear" waiting until none of its attempts has packets queued.
    struct ClearWaiter {
        std::set<std::string> attempts;
        bool resumed { false };
        WakeSignal signal;
    };

    TraceStore(asio::any_io_executor executor, Sink sink, Limits limits, TraceGatewayReport::Maker gatewayReports);

    // TraceStore.cpp: the outbox. Run on the strand, none of them suspends.
    void enqueueOnStrand(JSON packet, const std::string& attempt, Stage stage, std::optional<Page> page = {});
    void queueLinks(const std::string& attempt, const char* key, const std::vector<std::string>& ids);
    void queueBytes(const std::string& attempt, const char* body, std::int64_t offset, std::string_view bytes);
    void queueMaskingNotice(const Trace& trace, std::int64_t previousRedactions);
    void flushEvents(Trace& trace);
    void flushMessageLinks(Trace& trace);
    void queueRecord(const Trace& trace, const char* type, Stage stage);
    asio::awaitable<void> drain();
    void settleSent(const Outgoing& outgoing);
    void resumeClearWaiters();
    void applyDeliveryResult(Stage stage, CaptureVerdict verdict, const std::string& attempt);
    void settleFinished(Trace& trace, bool complete);
    // Removes a trace from the tables, its bodies from the retained total
    // and its delivery verdicts.
    void removeTrace(const std::string& attemptID);
    // Evicts finished traces, oldest first, while the store holds more than
    // its bounds allow.
    void evictOverLimits();

    // Runs `change` on the strand with the attempt's trace, when there is one.
    asio::awaitable<void> withTrace(std::string attemptID, std::function<void(Trace&)> change);
    asio::awaitable<void> changeOnStrand(std::string attemptID, std::function<void(Trace&)> change);
    [[nodiscard]] std::string captureMode(const std::string& sessionID) const;
    asio::awaitable<JSON> commandOnStrand(std::string method, std::string sessionID, JSON params);
    void finishResponseMasking(Trace& trace);
    void keepResponse(Trace& trace, const std::string& masked);

    Sink sink_;
    const Limits limits_;
    const TraceGatewayReport::Maker gatewayReports_;
    // Taken packets leave empty slots; the front is cut away only once at
    // least 256 slots are spent and they make up half of the list.
    std::vector<std::optional<Outgoing>> outbox_;
    std::size_t outboxHead_ { 0 };
    bool draining_ { false };
    // The slot of each attempt's last queued page, while no other packet of
    // the attempt was queued after it: later contiguous bytes join it.
    std::map<std::string, std::size_t> openPages_;
    std::map<std::string, Delivery> deliveries_;
    std::unique_ptr<WakeSignal> idle_;
    bool deliveryStopped_ { false };
    std::int64_t pendingPackets_ { 0 };
    std::int64_t pendingBytes_ { 0 };
    // Page bytes waiting in the outbox: what its byte bound counts.
    std::int64_t pendingPageBytes_ { 0 };
    std::map<std::string, std::int64_t> pendingAttempts_;
    std::vector<std::shared_ptr<ClearWaiter>> clearWaiters_;
    // Traces by attempt id, and the attempt ids in the order they began.
    std::map<std::string, Trace> traces_;
    std::vector<std::string> order_;
    std::int64_t retainedBytes_ { 0 };
    // Explicit capture modes by chat; a chat without one uses "memory".
    std::map<std::string, std::string> modes_;
    // Managed children and the chat whose capture mode they follow.
    std::map<std::string, std::string> captureOwners_;
    // Traces of each chat evicted for the store's bounds, since its last clear.
    std::map<std::string, std::int64_t> evicted_;
    TaskHandle drainTask_;
};

} // namespace quix
