// The outbox of the trace store: packets queued in order, pages that grow
// while they wait, one drain task offering them to the sink, and the
// application's verdicts applied to the attempts' traces.

#include "Capture/TraceStore.h"

#include "Capture/TraceRecordJSON.h"
#include "Concurrency/WakeSignal.h"
#include "Values/Base64.h"

#include <algorithm>

namespace quix {

namespace {

JSON bytesPacket(const std::string& attempt, const TraceStore::Page& page)
{
    return JSON::makeObject({
        { "type", JSON("bytes") },
        { "attemptId", JSON(attempt) },
        { "body", JSON(page.body) },
        { "offset", JSON(page.offset) },
        { "bytes", JSON(base64Encoded(page.bytes)) },
    });
}

} // namespace

std::shared_ptr<TraceStore> TraceStore::create(asio::any_io_executor executor, Sink sink, Limits limits,
    TraceGatewayReport::Maker gatewayReports)
{
    return std::shared_ptr<TraceStore>(
        new TraceStore(std::move(executor), std::move(sink), limits, std::move(gatewayReports)));
}

std::shared_ptr<TraceStore> TraceStore::create(asio::any_io_executor executor, AcceptingSink sink, Limits limits,
    TraceGatewayReport::Maker gatewayReports)
{
    Sink verdicts = [sink = std::move(sink)](JSON packet) -> asio::awaitable<CaptureVerdict> {
        return [](const AcceptingSink& sink, JSON packet) -> asio::awaitable<CaptureVerdict> {
            co_return co_await sink(std::move(packet)) ? CaptureVerdict::accepted : CaptureVerdict::refused;
        }(sink, std::move(packet));
    };
    return create(std::move(executor), std::move(verdicts), limits, std::move(gatewayReports));
}

TraceStore::TraceStore(asio::any_io_executor executor, Sink sink, Limits limits, TraceGatewayReport::Maker gatewayReports)
    : Actor(std::move(executor))
    , sink_(std::move(sink))
    , limits_(limits)
    , gatewayReports_(std::move(gatewayReports))
    , idle_(std::make_unique<WakeSignal>())
{
}

TraceStore::~TraceStore() = default;

asio::awaitable<void> TraceStore::enqueue(JSON packet, std::string attempt, Stage stage)
{
    auto self = shared_from_this();
    co_await onStrand([](TraceStore* store, JSON packet, std::string attempt, Stage stage) -> asio::awaitable<void> {
        store->enqueueOnStrand(std::move(packet), attempt, stage);
        co_return;
    }(this, std::move(packet), std::move(attempt), stage));
}

void TraceStore::enqueueOnStrand(JSON packet, const std::string& attempt, Stage stage, std::optional<Page> page)
{
    if (deliveryStopped_)
        return;
    std::int64_t byteCount = 0;
    if (page) {
        byteCount = static_cast<std::int64_t>(page->bytes.size());
        pendingPageBytes_ += byteCount;
    } else {
        try {
            byteCount = static_cast<std::int64_t>(JSON::encodedData(packet).size());
        } catch (const JSON::EncodingError&) {
            // Counted as empty: the delivery refuses it when its turn comes.
        }
    }
    pendingPackets_ += 1;
    pendingBytes_ += byteCount;
    pendingAttempts_[attempt] += 1;
    const bool isPage = page.has_value();
    outbox_.emplace_back(Outgoing { std::move(packet), attempt, stage, std::move(page), byteCount });
    // Later bytes of the attempt start a new page, so bytes never overtake
    // the packet queued after them.
    if (isPage)
        openPages_[attempt] = outbox_.size() - 1;
    else
        openPages_.erase(attempt);
    if (draining_)
        return;
    draining_ = true;
    drainTask_ = spawnTask(strand(), drain(), "capture outbox drain");
}

void TraceStore::queueLinks(const std::string& attempt, const char* key, const std::vector<std::string>& ids)
{
    for (std::size_t start = 0; start < ids.size(); start += linksPerPacket) {
        const std::size_t end = std::min(ids.size(), start + linksPerPacket);
        JSON::Array run;
        run.reserve(end - start);
        for (std::size_t index = start; index < end; ++index)
            run.emplace_back(ids[index]);
        JSON packet = JSON::makeObject({ { "type", JSON("links") }, { "attemptId", JSON(attempt) } });
        JSON::setMember(packet, key, JSON(std::move(run)));
        enqueueOnStrand(std::move(packet), attempt, Stage::links);
    }
}

void TraceStore::queueBytes(const std::string& attempt, const char* body, std::int64_t offset, std::string_view bytes)
{
    for (std::size_t position = 0; position < bytes.size(); position += pageBytes) {
        if (deliveryStopped_)
            return;
        Delivery& delivery = deliveries_[attempt];
        if (delivery.bytesStopped || delivery.refused || delivery.unsent)
            return;
        const std::string_view piece = bytes.substr(position, pageBytes);
        const std::int64_t pieceOffset = offset + static_cast<std::int64_t>(position);
        // A bounded outbox: bytes beyond the bound are not queued; the
        // application keeps the prefix it got and the host the bodies.
        if (pendingPageBytes_ + static_cast<std::int64_t>(piece.size()) > limits_.outboxBytes) {
            delivery.bytesStopped = true;
            if (const auto found = traces_.find(attempt); found != traces_.end())
                found->second.persistenceError = "Native payload retention stopped; inspect the durable prefix and metrics";
            return;
        }
        if (const auto open = openPages_.find(attempt); open != openPages_.end()) {
            const std::size_t slot = open->second;
            if (slot >= outboxHead_ && slot < outbox_.size() && outbox_[slot] && outbox_[slot]->page) {
                Outgoing& outgoing = *outbox_[slot];
                Page& page = *outgoing.page;
                if (page.body == body && page.offset + static_cast<std::int64_t>(page.bytes.size()) == pieceOffset
                    && page.bytes.size() + piece.size() <= pageBytes) {
                    page.bytes.append(piece);
                    outgoing.byteCount += static_cast<std::int64_t>(piece.size());
                    pendingBytes_ += static_cast<std::int64_t>(piece.size());
                    pendingPageBytes_ += static_cast<std::int64_t>(piece.size());
                    continue;
                }
            }
        }
        enqueueOnStrand(JSON(), attempt, Stage::bytes, Page { body, pieceOffset, std::string(piece) });
    }
}

void TraceStore::queueRecord(const Trace& trace, const char* type, Stage stage)
{
    enqueueOnStrand(JSON::makeObject({ { "type", JSON(type) }, { "metadata", TraceRecordJSON::record(trace, false) } }),
        trace.id, stage);
}

void TraceStore::queueMaskingNotice(const Trace& trace, std::int64_t previousRedactions)
{
    if (previousRedactions == 0 && trace.responseCredentialRedactions >= 1)
        queueRecord(trace, "metadata", Stage::masking);
}

void TraceStore::flushEvents(Trace& trace)
{
    if (trace.mode != "persist")
        return;
    const auto count = static_cast<std::int64_t>(trace.rawEvents.size());
    if (trace.sentEventIndices >= count)
        return;
    const std::int64_t first = trace.sentEventIndices;
    const std::int64_t end = std::min(count, first + static_cast<std::int64_t>(eventsPerPacket));
    JSON::Array events;
    events.reserve(static_cast<std::size_t>(end - first));
    for (std::int64_t index = first; index < end; ++index)
        events.push_back(trace.rawEvents.entry(static_cast<std::size_t>(index)));
    trace.sentEventIndices = end;
    enqueueOnStrand(JSON::makeObject({
                        { "type", JSON("events") },
                        { "attemptId", JSON(trace.id) },
                        { "offset", JSON(first) },
                        { "events", JSON(std::move(events)) },
                    }),
        trace.id, Stage::events);
}

void TraceStore::flushMessageLinks(Trace& trace)
{
    if (!trace.contextLinksPending)
        return;
    trace.contextLinksPending = false;
    queueLinks(trace.id, "messageIds", trace.messageIDs);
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
            for (auto open = openPages_.begin(); open != openPages_.end();) {
                if (open->second < outboxHead_) {
                    open = openPages_.erase(open);
                } else {
                    open->second -= outboxHead_;
                    ++open;
                }
            }
            outboxHead_ = 0;
        }
        if (outgoing.page)
            pendingPageBytes_ -= outgoing.byteCount;

        const auto found = deliveries_.find(outgoing.attempt);
        const Delivery delivery = found == deliveries_.end() ? Delivery {} : found->second;
        const bool skipped = delivery.refused || delivery.unsent
            || (outgoing.stage == Stage::links && delivery.linksStopped)
            || (outgoing.stage == Stage::events && delivery.eventsStopped)
            || (outgoing.stage == Stage::bytes && delivery.bytesStopped);
        if (!skipped) {
            JSON packet = outgoing.page ? bytesPacket(outgoing.attempt, *outgoing.page) : std::move(outgoing.packet);
            const CaptureVerdict verdict = co_await sink_(std::move(packet));
            applyDeliveryResult(outgoing.stage, verdict, outgoing.attempt);
        }
        settleSent(outgoing);
    }
    outbox_.clear();
    outboxHead_ = 0;
    draining_ = false;
    openPages_.clear();
    pendingAttempts_.clear();
    pendingPackets_ = 0;
    pendingBytes_ = 0;
    pendingPageBytes_ = 0;
    resumeClearWaiters();
    idle_->notifyAll();
}

void TraceStore::settleSent(const Outgoing& outgoing)
{
    pendingPackets_ -= 1;
    pendingBytes_ -= outgoing.byteCount;
    if (const auto found = pendingAttempts_.find(outgoing.attempt); found != pendingAttempts_.end()) {
        if (found->second <= 1)
            pendingAttempts_.erase(found);
        else
            found->second -= 1;
    }
    resumeClearWaiters();
}

void TraceStore::resumeClearWaiters()
{
    std::erase_if(clearWaiters_, [this](const std::shared_ptr<ClearWaiter>& waiter) {
        for (const auto& attempt : waiter->attempts) {
            if (pendingAttempts_.contains(attempt))
                return false;
        }
        waiter->resumed = true;
        waiter->signal.notifyAll();
        return true;
    });
}

void TraceStore::applyDeliveryResult(Stage stage, CaptureVerdict verdict, const std::string& attempt)
{
    const auto found = deliveries_.find(attempt);
    Delivery delivery = found == deliveries_.end() ? Delivery {} : found->second;
    const auto held = traces_.find(attempt);
    Trace* trace = held == traces_.end() ? nullptr : &held->second;
    const auto fail = [trace](const char* reason) {
        if (trace)
            trace->persistenceError = reason;
    };

    if (verdict == CaptureVerdict::unsent) {
        // The application does not take capture packets: nothing of the
        // attempt is stored there, so nothing counts as saved, and the rest of
        // the attempt is not sent should delivery be switched on meanwhile
        // (the application would get an attempt without its beginning).
        if (stage == Stage::begin)
            delivery.unsent = true;
    } else if (verdict == CaptureVerdict::refused) {
        switch (stage) {
        case Stage::begin:
            fail("Native request recorder was unavailable at dispatch");
            delivery.refused = true;
            break;
        case Stage::update:
            break;
        case Stage::links:
            if (trace && !trace->persistenceError)
                fail("Native message/request links were not durably acknowledged");
            delivery.linksStopped = true;
            break;
        case Stage::bytes:
            fail("Native payload retention stopped; inspect the durable prefix and metrics");
            delivery.bytesStopped = true;
            break;
        case Stage::masking:
            fail("Native recorder could not acknowledge response credential masking; body retention stopped");
            delivery.bytesStopped = true;
            break;
        case Stage::events:
            delivery.eventsStopped = true;
            if (trace)
                trace->eventIndexError = true;
            break;
        case Stage::operation:
            fail("Native recorder could not acknowledge compaction outcome metadata");
            break;
        case Stage::finish:
            fail("Native request finalization was unavailable; durable request remains interrupted");
            break;
        }
    } else if (stage == Stage::finish && trace) {
        settleFinished(*trace, !delivery.bytesStopped && !delivery.linksStopped && !delivery.eventsStopped);
    }

    if (traces_.contains(attempt))
        deliveries_[attempt] = delivery;
    else
        deliveries_.erase(attempt);
}

void TraceStore::settleFinished(Trace& trace, bool complete)
{
    trace.finishSaved = true;
    if (trace.mode == "memory")
        return;
    if (trace.mode == "persist" && complete) {
        retainedBytes_ -= static_cast<std::int64_t>(trace.request.size() + trace.response.size());
        trace.request = {};
        trace.response = {};
        trace.rawEvents.clear();
        trace.savedToLog = true;
    }
    std::vector<std::string> evicted;
    for (const auto& attemptID : order_) {
        if (attemptID == trace.id)
            continue;
        const auto found = traces_.find(attemptID);
        if (found == traces_.end() || found->second.session != trace.session)
            continue;
        const Trace& other = found->second;
        if (other.finishSaved && (other.savedToLog || other.mode == "off"))
            evicted.push_back(attemptID);
    }
    for (const auto& attemptID : evicted)
        removeTrace(attemptID);
}

void TraceStore::removeTrace(const std::string& attemptID)
{
    const auto found = traces_.find(attemptID);
    if (found == traces_.end())
        return;
    retainedBytes_ -= static_cast<std::int64_t>(found->second.request.size() + found->second.response.size());
    traces_.erase(found);
    deliveries_.erase(attemptID);
    std::erase(order_, attemptID);
}

void TraceStore::evictOverLimits()
{
    const auto finishedCount = [this] {
        return static_cast<std::size_t>(std::count_if(traces_.begin(), traces_.end(),
            [](const auto& entry) { return entry.second.outcome != "running"; }));
    };
    // Cheap tests first: this runs after every batch of a streaming reply.
    if (retainedBytes_ <= limits_.retainedBytes
        && (traces_.size() <= limits_.traces || finishedCount() <= limits_.traces))
        return;
    std::size_t finished = finishedCount();
    // Oldest first. A running attempt is never evicted under its caller, nor
    // one with packets still queued: their verdicts still apply to it (a
    // refused begin must keep the rest of the attempt from going out).
    std::vector<std::string> oldestFirst = order_;
    for (const auto& attemptID : oldestFirst) {
        if (retainedBytes_ <= limits_.retainedBytes && finished <= limits_.traces)
            break;
        const auto found = traces_.find(attemptID);
        if (found == traces_.end() || found->second.outcome == "running" || pendingAttempts_.contains(attemptID))
            continue;
        evicted_[found->second.session] += 1;
        removeTrace(attemptID);
        finished -= 1;
    }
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

asio::awaitable<TraceStore::Delivery> TraceStore::delivery(std::string attemptID)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](TraceStore* store, std::string attemptID) -> asio::awaitable<Delivery> {
        const auto found = store->deliveries_.find(attemptID);
        co_return found == store->deliveries_.end() ? Delivery {} : found->second;
    }(this, std::move(attemptID)));
}

} // namespace quix
