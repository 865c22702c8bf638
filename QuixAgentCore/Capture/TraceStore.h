#pragma once

// The host's record of provider request attempts and the ordered queue (the
// outbox) through which their capture packets reach the application.
//
// Every step of an attempt becomes a packet appended to the outbox. One drain
// task at a time offers the packets, in order, to the store's sink (the
// capture delivery), waiting for each verdict before the next; it runs until
// the outbox is empty and then clears its bookkeeping. The counters of packets
// and bytes still queued are what the host reports as lost when it has to stop
// delivery at shutdown.

#include "Concurrency/Actor.h"
#include "Concurrency/Task.h"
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

private:
    TraceStore(asio::any_io_executor executor, Sink sink);

    asio::awaitable<void> drain();
    void settleSent(const Outgoing& outgoing);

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
    TaskHandle drainTask_;
};

} // namespace quix
