#pragma once

// Carries capture packets from the host to the application over the host's
// output stream, one packet at a time, each frame held until the application
// acknowledges it.
//
// A packet is one JSON value. One whose canonical encoding fits travels whole
// in a frame {"packet": ...}; a larger one is cut into slices of 32,768 bytes,
// each in a frame {"chunk": {"packetId", "offset", "bytes" (base64), "final"}}.
// Every frame carries a fresh "transferId"; the application answers it with a
// "capture.ack" naming that id and whether it took the frame. A sender keeps
// the turn from its first frame to its last, so packets never interleave, and
// a released turn passes straight to the oldest waiting sender.
//
// The delivery starts switched off: until the workspace enables it, a packet
// counts as handled without being sent (and without being stored). An
// application that never answers a frame would hold every later packet and
// let the outbox grow, so with a clock a frame unanswered for ackTimeout
// counts as refused; a late answer to it is ignored like any stale one. The
// host's shutdown bounds the wait as a whole by closing the delivery, which
// answers every waiting sender with false.

#include "Capture/CaptureVerdict.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Clock.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class CaptureDelivery : public Actor, public std::enable_shared_from_this<CaptureDelivery> {
public:
    // Encodings up to this size travel whole: the output frame limit less 512
    // bytes for the envelope.
    static constexpr std::size_t wholePacketLimit = 1'048'064;
    static constexpr std::size_t sliceBytes = 32'768;

    using Emit = std::function<void(JSON frame)>;

    static constexpr Clock::Duration defaultAckTimeout = std::chrono::seconds(30);

    // Without a clock no frame ever times out.
    [[nodiscard]] static std::shared_ptr<CaptureDelivery> create(asio::any_io_executor executor, std::string epoch,
        Emit emit, std::shared_ptr<Clock> clock = nullptr, Clock::Duration ackTimeout = defaultAckTimeout);
    ~CaptureDelivery() override;

    // Switches delivery on; it is never switched off.
    asio::awaitable<void> enable();

    // Finishes delivery: every waiting sender, the one whose frame is pending
    // included, gets false, and so does every later frame. Harmless when
    // repeated.
    asio::awaitable<void> close();

    // Sends one packet; true when it needs no further effort (delivery off, or
    // every frame accepted), false when it was not delivered (delivery closed,
    // a frame refused, or a packet that cannot be encoded). Never throws.
    asio::awaitable<bool> send(JSON packet);

    // As send, telling a packet the application accepted from one that was
    // not sent at all because delivery is off.
    asio::awaitable<CaptureVerdict> deliver(JSON packet);

    // Completes the pending frame when its transfer id is this one; any other
    // id is ignored.
    asio::awaitable<void> acknowledge(std::string transferId, bool accepted);

    [[nodiscard]] asio::awaitable<bool> isEnabled();

private:
    struct Resumable;

    CaptureDelivery(asio::any_io_executor executor, std::string epoch, Emit emit, std::shared_ptr<Clock> clock,
        Clock::Duration ackTimeout);

    asio::awaitable<CaptureVerdict> sendOnStrand(JSON packet);
    asio::awaitable<bool> sendFrame(JSON body);
    // Resumes the sender of the frame pending under `transferId`, if any.
    void complete(const std::string& transferId, bool accepted);
    void giveUpTurn();

    std::string epoch_;
    Emit emit_;
    const std::shared_ptr<Clock> clock_;
    const Clock::Duration ackTimeout_;
    bool occupied_ { false };
    std::deque<std::shared_ptr<Resumable>> waiters_;
    bool enabled_ { false };
    bool closed_ { false };
    struct Pending {
        std::string transferId;
        std::shared_ptr<Resumable> sender;
    };
    std::optional<Pending> pending_;
};

} // namespace quix
