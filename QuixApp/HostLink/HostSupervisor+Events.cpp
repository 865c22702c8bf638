// Events of the host and the loss of a connection.
//
// Every event reaches the supervisor through the inbox of the connection it
// belongs to, and is first checked against the current connection id: the
// deliveries of an earlier connection, or of one whose exit was handled,
// change nothing. A frame must speak protocol version 1; apart from "ready",
// it must carry the accepted host epoch (none before the handshake). Replies
// to outstanding commands go to the command table; everything else goes to
// the owner unchanged.
//
// A loss fails everything that waits on the connection with the same
// sentence the status shows, and tells the owner once per connection. It
// sends nothing and resends nothing: the texts say so.

#include "HostLink/HostSupervisor.h"

#include "HostLink/HostInbox.h"

#include "Platform/Base/WorkspaceLock.h"

namespace quix::app {

namespace {

constexpr const char* incompatibleMessage = "Incompatible host protocol";

std::string exitMessage(std::int32_t status)
{
    if (status == 0)
        return "Runtime stopped";
    return "Runtime interrupted (" + std::to_string(status) + "). No request was replayed.";
}

} // namespace

void HostSupervisor::handleFrame(const TransportEvent& event, const std::string& connectionID)
{
    if (!connectionID_ || *connectionID_ != connectionID)
        return;
    if (const auto* exited = std::get_if<TransportEvent::Exited>(&event.value)) {
        connectionID_.reset();
        failConnection(exitMessage(exited->status));
        transport_.reset();
        inbox_.reset();
        ownership_.reset();
        epoch_.reset();
        closing_ = false;
        resumeExitWaiters();
        return;
    }
    if (const auto* failed = std::get_if<TransportEvent::Failed>(&event.value)) {
        if (closing_)
            return;
        failConnection(failed->message);
        stop();
        return;
    }
    const auto& frame = std::get<TransportEvent::Frame>(event.value).object;
    if (closing_ || !transport_)
        return;
    const auto* version = frame.find("v");
    if (!version || !version->numberIfAny() || *version->numberIfAny() != 1) {
        failConnection(incompatibleMessage);
        stop();
        return;
    }
    const auto* kind = textMember(frame, "kind");
    if (kind && *kind == "ready") {
        handleReady(frame);
        return;
    }
    const auto* frameEpoch = textMember(frame, "hostEpoch");
    if (frameEpoch ? (!epoch_ || *epoch_ != *frameEpoch) : epoch_.has_value())
        return;
    if (kind && *kind == "reply") {
        if (const auto* commandID = textMember(frame, "commandId"); commandID && outstandingCommands_.erase(*commandID)) {
            handleReply(*commandID, frame);
            return;
        }
    }
    if (onEvent) {
        // A copy: the owner may replace its handler while it runs.
        auto handler = onEvent;
        handler(frame);
    }
}

void HostSupervisor::failConnection(const std::string& message)
{
    status = message;
    isReady = false;
    isBusy = false;
    handshakeWatchdog_.cancel();
    handshakeWatchdog_ = TaskHandle();
    const auto failure = std::make_exception_ptr(HostError::failure(message));

    auto readyWaiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : readyWaiters)
        waiter.fail(failure);

    auto replies = std::move(replies_);
    replies_.clear();
    for (auto& [id, reply] : replies)
        reply.fail(failure);

    outstandingCommands_.clear();
    dispatchedReads_.clear();
    supportsReadCancellation_ = false;
    supportsCodexAgents_ = false;

    auto settlements = std::move(commandSettlements_);
    commandSettlements_.clear();
    for (auto& [id, waiters] : settlements) {
        for (auto& waiter : waiters)
            waiter.resume(Nothing {});
    }

    auto queued = std::move(queuedRequests_);
    queuedRequests_.clear();
    for (auto& request : queued)
        request.continuation.fail(failure);

    stopAcknowledgments();

    if (!lossReported_) {
        lossReported_ = true;
        if (onLoss) {
            auto handler = onLoss;
            handler();
        }
    }
}

} // namespace quix::app
