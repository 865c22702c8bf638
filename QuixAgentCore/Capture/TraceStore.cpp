#include "Capture/TraceStore.h"

#include "Concurrency/WakeSignal.h"

namespace quix {

std::shared_ptr<TraceStore> TraceStore::create(asio::any_io_executor executor, Sink sink)
{
    return std::shared_ptr<TraceStore>(new TraceStore(std::move(executor), std::move(sink)));
}

TraceStore::TraceStore(asio::any_io_executor executor, Sink sink)
    : Actor(std::move(executor))
    , sink_(std::move(sink))
    , idle_(std::make_unique<WakeSignal>())
{
}

TraceStore::~TraceStore() = default;

asio::awaitable<void> TraceStore::enqueue(JSON packet, std::string attempt, Stage stage)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, JSON packet, std::string attempt, Stage stage) -> asio::awaitable<void> {
        if (store->deliveryStopped_)
            co_return;
        std::int64_t byteCount = 0;
        try {
            byteCount = static_cast<std::int64_t>(JSON::encodedData(packet).size());
        } catch (const JSON::EncodingError&) {
            // Counted as empty: the delivery refuses it when its turn comes.
        }
        store->pendingPackets_ += 1;
        store->pendingBytes_ += byteCount;
        store->pendingAttempts_[attempt] += 1;
        store->outbox_.emplace_back(Outgoing { std::move(packet), std::move(attempt), stage, byteCount });
        if (store->draining_)
            co_return;
        store->draining_ = true;
        store->drainTask_ = spawnTask(store->strand(), store->drain(), "capture outbox drain");
    }(this, std::move(packet), std::move(attempt), stage));
}

asio::awaitable<void> TraceStore::drain()
{
    auto self = shared_from_this();
    while (outboxHead_ < outbox_.size()) {
        if (deliveryStopped_)
            break;
        Outgoing outgoing = std::move(*outbox_[outboxHead_]);
        outbox_[outboxHead_].reset();
        outboxHead_ += 1;
        if (outboxHead_ >= 256 && 2 * outboxHead_ >= outbox_.size()) {
            outbox_.erase(outbox_.begin(), outbox_.begin() + static_cast<std::ptrdiff_t>(outboxHead_));
            outboxHead_ = 0;
        }
        (void)co_await sink_(outgoing.packet);
        settleSent(outgoing);
    }
    outbox_.clear();
    outboxHead_ = 0;
    draining_ = false;
    pendingAttempts_.clear();
    pendingPackets_ = 0;
    pendingBytes_ = 0;
    idle_->notifyAll();
}

void TraceStore::settleSent(const Outgoing& outgoing)
{
    pendingPackets_ -= 1;
    pendingBytes_ -= outgoing.byteCount;
    const auto found = pendingAttempts_.find(outgoing.attempt);
    if (found == pendingAttempts_.end())
        return;
    if (found->second <= 1)
        pendingAttempts_.erase(found);
    else
        found->second -= 1;
}

asio::awaitable<TraceStore::PendingCounts> TraceStore::stopDelivery()
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store) -> asio::awaitable<PendingCounts> {
        store->deliveryStopped_ = true;
        co_return PendingCounts { store->pendingPackets_, store->pendingBytes_ };
    }(this));
}

asio::awaitable<void> TraceStore::delivered()
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store) -> asio::awaitable<void> {
        while (store->draining_)
            co_await store->idle_->wait();
    }(this));
}

asio::awaitable<TraceStore::PendingCounts> TraceStore::pending()
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store) -> asio::awaitable<PendingCounts> {
        co_return PendingCounts { store->pendingPackets_, store->pendingBytes_ };
    }(this));
}

} // namespace quix
