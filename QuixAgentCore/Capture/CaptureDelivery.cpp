#include "Capture/CaptureDelivery.h"

#include "Concurrency/WakeSignal.h"
#include "Text/Text.h"
#include "Values/Base64.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <string_view>

namespace quix {

namespace {

JSON sliceFrameBody(const std::string& packetId, std::size_t offset, std::string_view slice, bool final)
{
    return JSON::makeObject({ { "chunk",
        JSON::makeObject({
            { "packetId", JSON(packetId) },
            { "offset", JSON(static_cast<double>(offset)) },
            { "bytes", JSON(base64Encoded(slice)) },
            { "final", JSON(final) },
        }) } });
}

} // namespace

// A suspended sender, resumed once with a verdict. Both the wait and the
// resume run on the delivery's strand, so the verdict is checked before
// waiting and cannot be missed.
struct CaptureDelivery::Resumable {
    WakeSignal signal;
    std::optional<bool> verdict;

    void resume(bool value)
    {
        verdict = value;
        signal.notifyAll();
    }

    asio::awaitable<bool> wait()
    {
        while (!verdict)
            co_await signal.wait();
        co_return *verdict;
    }
};

std::shared_ptr<CaptureDelivery> CaptureDelivery::create(asio::any_io_executor executor, std::string epoch, Emit emit,
    std::shared_ptr<Clock> clock, Clock::Duration ackTimeout)
{
    return std::shared_ptr<CaptureDelivery>(
        new CaptureDelivery(std::move(executor), std::move(epoch), std::move(emit), std::move(clock), ackTimeout));
}

CaptureDelivery::CaptureDelivery(asio::any_io_executor executor, std::string epoch, Emit emit,
    std::shared_ptr<Clock> clock, Clock::Duration ackTimeout)
    : Actor(std::move(executor))
    , epoch_(std::move(epoch))
    , emit_(std::move(emit))
    , clock_(std::move(clock))
    , ackTimeout_(ackTimeout)
{
}

CaptureDelivery::~CaptureDelivery() = default;

asio::awaitable<void> CaptureDelivery::enable()
{
    auto self = shared_from_this();
    co_await onStrand([](CaptureDelivery* delivery) -> asio::awaitable<void> {
        delivery->enabled_ = true;
        co_return;
    }(this));
}

asio::awaitable<void> CaptureDelivery::close()
{
    auto self = shared_from_this();
    co_await onStrand([](CaptureDelivery* delivery) -> asio::awaitable<void> {
        delivery->closed_ = true;
        auto waiters = std::move(delivery->waiters_);
        delivery->waiters_.clear();
        for (const auto& waiter : waiters)
            waiter->resume(false);
        if (delivery->pending_) {
            auto sender = std::move(delivery->pending_->sender);
            delivery->pending_.reset();
            sender->resume(false);
        }
        co_return;
    }(this));
}

asio::awaitable<bool> CaptureDelivery::isEnabled()
{
    auto self = shared_from_this();
    co_return co_await onStrand([](CaptureDelivery* delivery) -> asio::awaitable<bool> { co_return delivery->enabled_; }(this));
}

asio::awaitable<void> CaptureDelivery::acknowledge(std::string transferId, bool accepted)
{
    auto self = shared_from_this();
    co_await onStrand([](CaptureDelivery* delivery, std::string id, bool verdict) -> asio::awaitable<void> {
        delivery->complete(id, verdict);
        co_return;
    }(this, std::move(transferId), accepted));
}

void CaptureDelivery::complete(const std::string& transferId, bool accepted)
{
    if (!pending_ || !Text::canonicallyEqual(pending_->transferId, transferId))
        return;
    auto sender = std::move(pending_->sender);
    pending_.reset();
    sender->resume(accepted);
}

asio::awaitable<bool> CaptureDelivery::send(JSON packet)
{
    co_return co_await deliver(std::move(packet)) != CaptureVerdict::refused;
}

asio::awaitable<CaptureVerdict> CaptureDelivery::deliver(JSON packet)
{
    auto self = shared_from_this();
    co_return co_await onStrand(sendOnStrand(std::move(packet)));
}

asio::awaitable<CaptureVerdict> CaptureDelivery::sendOnStrand(JSON packet)
{
    constexpr auto verdict = [](bool accepted) { return accepted ? CaptureVerdict::accepted : CaptureVerdict::refused; };
    if (!enabled_)
        co_return CaptureVerdict::unsent;
    if (closed_)
        co_return CaptureVerdict::refused;
    if (occupied_) {
        auto waiter = std::make_shared<Resumable>();
        waiters_.push_back(waiter);
        // Resumed with true, the turn has been handed over with `occupied_`
        // still set.
        if (!co_await waiter->wait())
            co_return CaptureVerdict::refused;
    }
    occupied_ = true;

    std::string encoded;
    try {
        encoded = JSON::encodedData(packet);
    } catch (const JSON::EncodingError&) {
        giveUpTurn();
        co_return CaptureVerdict::refused;
    }

    if (encoded.size() <= wholePacketLimit) {
        // Frame bodies are built before the await: g++ 12 miscompiles a braced
        // list inside a co_await expression.
        JSON body = JSON::makeObject({ { "packet", std::move(packet) } });
        const bool accepted = co_await sendFrame(std::move(body));
        giveUpTurn();
        co_return verdict(accepted);
    }

    const std::string packetId = randomUUIDText();
    bool accepted = true;
    for (std::size_t offset = 0; offset < encoded.size() && accepted; offset += sliceBytes) {
        const std::size_t end = std::min(offset + sliceBytes, encoded.size());
        JSON body = sliceFrameBody(packetId, offset, std::string_view(encoded).substr(offset, end - offset),
            end == encoded.size());
        accepted = co_await sendFrame(std::move(body));
    }
    giveUpTurn();
    co_return verdict(accepted);
}

asio::awaitable<bool> CaptureDelivery::sendFrame(JSON body)
{
    if (closed_)
        co_return false;
    auto sender = std::make_shared<Resumable>();
    std::string transferId = randomUUIDText();
    pending_ = Pending { transferId, sender };
    JSON frame = JSON::isObject(body) ? std::move(body) : JSON(JSON::Object {});
    JSON::setMember(frame, "v", JSON(1));
    JSON::setMember(frame, "kind", JSON("capture"));
    JSON::setMember(frame, "hostEpoch", JSON(epoch_));
    JSON::setMember(frame, "transferId", JSON(transferId));
    emit_(std::move(frame));
    if (!clock_)
        co_return co_await sender->wait();
    try {
        co_return co_await withTimeout(*clock_, ackTimeout_, sender->wait());
    } catch (const TimedOut&) {
        // The frame counts as refused; its late answer finds nothing pending.
        complete(transferId, false);
        co_return false;
    }
}

void CaptureDelivery::giveUpTurn()
{
    if (waiters_.empty()) {
        occupied_ = false;
        return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->resume(true);
}

} // namespace quix
