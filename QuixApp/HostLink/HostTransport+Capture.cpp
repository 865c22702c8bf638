// Capture packets: the host's records of its model requests, reassembled on
// the transport's queue and handed to the capture consumer one at a time.
//
// Every capture frame is acknowledged, and the acknowledgment of a packet's
// last frame waits until the consumer has stored the packet, so a host that
// waits for each acknowledgment never runs ahead of the application's
// storage. While a packet is with the consumer, other capture frames are
// refused. When the host ends, the consumer hears an "interrupted" event,
// after the packet it may still be storing, and only then is the exit
// reported.

#include "HostLink/HostTransport.h"

#include "Platform/Foundation/ProcessLauncher.h"

#include "Concurrency/Cancelled.h"
#include "Values/AgentError.h"

namespace quix::app {

void HostTransport::handleCaptureFrame(const WireObject& frame)
{
    const auto* version = frame.find("v");
    if (!version || !version->numberIfAny() || *version->numberIfAny() != 1)
        return;
    const auto* epoch = textMember(frame, "hostEpoch");
    if (epoch ? (!hostEpoch_ || *hostEpoch_ != *epoch) : hostEpoch_.has_value())
        return;
    const auto* transferID = textMember(frame, "transferId");
    if (!transferID || !isUUIDText(*transferID))
        return;
    const WireValue epochValue = epoch ? WireValue(*epoch) : WireValue();
    const WireValue transferValue(*transferID);
    if (!capture_ || capturePending_) {
        sendCaptureAck(transferValue, epochValue, false);
        return;
    }
    std::optional<WireObject> packet;
    try {
        packet = capturePackets_.accept(frame);
    } catch (const WireFailure&) {
        capturePackets_.reset();
        sendCaptureAck(transferValue, epochValue, false);
        return;
    } catch (const AgentError&) {
        capturePackets_.reset();
        sendCaptureAck(transferValue, epochValue, false);
        return;
    }
    if (!packet) {
        sendCaptureAck(transferValue, epochValue, true);
        return;
    }
    if (auto* metadata = packet->find("metadata"); metadata && metadata->objectIfAny())
        metadata->objectIfAny()->set("hostEpoch", epochValue);
    capturePending_ = true;
    captureTask_ = spawnTask(queue_.strand(),
        storePacket(weak_from_this(), std::move(*packet), transferValue, epochValue), "HostTransport.storePacket");
}

asio::awaitable<void> HostTransport::storePacket(std::weak_ptr<HostTransport> weak, WireObject packet,
    WireValue transferID, WireValue hostEpoch)
{
    CaptureConsumer consumer;
    if (auto self = weak.lock())
        consumer = self->capture_;
    if (!consumer)
        co_return;
    bool stored = false;
    try {
        co_await consumer(std::move(packet));
        stored = true;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // The consumer could not store it: the host hears "not accepted".
    }
    auto self = weak.lock();
    if (!self)
        co_return;
    self->capturePending_ = false;
    self->captureTask_ = TaskHandle();
    // No acknowledgment for a packet whose host has already gone.
    if (self->process_ && !self->process_->hasExited())
        self->sendCaptureAck(std::move(transferID), std::move(hostEpoch), stored);
}

asio::awaitable<void> HostTransport::finishCapture(std::shared_ptr<HostTransport> self, std::int32_t status)
{
    co_await self->captureTask_.join();
    bool finalized = true;
    try {
        WireObject interrupted {
            { "type", WireValue("interrupted") },
            { "hostEpoch", self->hostEpoch_ ? WireValue(*self->hostEpoch_) : WireValue() },
        };
        co_await self->capture_(std::move(interrupted));
    } catch (...) {
        finalized = false;
    }
    if (!finalized)
        self->report(TransportEvent::failed(captureNotFinalizedMessage));
    self->report(TransportEvent::exited(status));
}

void HostTransport::sendCaptureAck(WireValue transferID, WireValue hostEpoch, bool accepted)
{
    WireObject ack {
        { "v", WireValue(1) },
        { "kind", WireValue("capture.ack") },
        { "hostEpoch", std::move(hostEpoch) },
        { "transferId", std::move(transferID) },
        { "accepted", WireValue(accepted) },
    };
    send(WireValue(std::move(ack)));
}

} // namespace quix::app
