// Replies, kept replies, and the change and cost events of sessions.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Cancelled.h"
#include "Protocol/HostProtocol.h"
#include "Session/AgentSession.h"

#include <algorithm>

namespace quix {

namespace {

double uptimeSeconds()
{
    return std::chrono::duration<double>(uptimeNow()).count();
}

} // namespace

JSON NativeHostService::makeReply(const std::string& commandId, Outcome outcome) const
{
    JSON reply = JSON::makeObject({
        { "v", JSON(HostProtocol::protocolVersion) },
        { "kind", JSON("reply") },
        { "hostEpoch", JSON(epoch_) },
        { "commandId", JSON(commandId) },
    });
    if (JSON* value = std::get_if<JSON>(&outcome)) {
        JSON::setMember(reply, "ok", JSON(true));
        JSON::setMember(reply, "result", std::move(*value));
        return reply;
    }
    const JSON error = std::get<AgentError>(outcome).jsonValue();
    JSON::setMember(reply, "ok", JSON(false));
    JSON::setMember(reply, "error", error);
    JSON::setMember(reply, "result", error);
    return reply;
}

HostOutput NativeHostService::encodeReply(const std::string& commandId, Outcome outcome, const Transfer& transfer) const
{
    const bool succeeded = std::holds_alternative<JSON>(outcome);
    JSON reply = makeReply(commandId, std::move(outcome));
    try {
        std::string bytes = JSON::encodedData(reply);
        if (bytes.size() <= HostProtocol::outputFrameLimit)
            return HostOutput::encoded(std::move(bytes));
    } catch (const JSON::EncodingError&) {
        // Falls back below, like a reply too large for a frame.
    }

    Outcome replacement = AgentError("reply_limit", "Result exceeds the IPC frame limit; request a smaller range");
    if (transfer && succeeded) {
        try {
            replacement = transfer(JSON::encodedData(JSON::member(reply, "result")));
        } catch (const AgentError& error) {
            replacement = error;
        } catch (const std::exception&) {
            replacement = AgentError("display_failed", "Could not prepare the complete display result");
        }
    }
    JSON fallback = makeReply(commandId, std::move(replacement));
    try {
        return HostOutput::encoded(JSON::encodedData(fallback));
    } catch (const JSON::EncodingError&) {
        // The writer's own encoding then fails, fatally, as it must.
        return HostOutput::frame(std::move(fallback));
    }
}

void NativeHostService::sendReply(const std::string& commandId, Outcome outcome)
{
    const std::string& echoed = commandId.size() > commandIDByteLimit ? std::string() : commandId;
    output_(encodeReply(echoed, std::move(outcome), Transfer {}));
}

void NativeHostService::finishCommand(const std::string& key, const std::string& commandId, Outcome outcome, bool mutation)
{
    Transfer transfer;
    if (allowsDisplayTransfers_)
        transfer = [this](std::string encodedResult) { return displayTransfers_.store(std::move(encodedResult), uptimeSeconds()); };
    HostOutput reply = encodeReply(commandId, std::move(outcome), transfer);

    tasks_.erase(key);
    cancellableReads_.erase(key);
    if (mutation) {
        // A pushed-out reply's command id stays in the mutation ledger, so a
        // repeat is refused rather than run again.
        for (const std::string& evicted : replies_.keep(key, std::make_shared<const HostOutput>(reply)))
            fingerprints_.erase(evicted);
    } else {
        fingerprints_.erase(key);
    }
    output_(std::move(reply));
}

asio::awaitable<void> NativeHostService::markChanged(std::string sessionId, std::int64_t seq)
{
    auto self = shared_from_this();
    co_await onStrand([](NativeHostService* service, std::string sessionId, std::int64_t seq) -> asio::awaitable<void> {
        service->markChangedOnStrand(sessionId, seq);
        co_return;
    }(this, std::move(sessionId), seq));
}

void NativeHostService::markChangedOnStrand(const std::string& sessionId, std::int64_t seq)
{
    const auto [entry, inserted] = dirty_.try_emplace(sessionId, std::max<std::int64_t>(seq, 0));
    if (!inserted)
        entry->second = std::max(entry->second, seq);
    if (flushTask_)
        return;
    {
        const std::lock_guard guard(forwarded_.lock);
        forwarded_.flushWaiting = true;
    }
    flushTask_ = spawnTask(strand(), flushAfterDelay(weak_from_this(), clock_), "change flush");
}

void NativeHostService::takeForwardedChanges()
{
    std::map<std::string, std::int64_t> taken;
    {
        const std::lock_guard guard(forwarded_.lock);
        taken.swap(forwarded_.changes);
    }
    for (const auto& [sessionId, seq] : taken) {
        const auto [entry, inserted] = dirty_.try_emplace(sessionId, seq);
        if (!inserted)
            entry->second = std::max(entry->second, seq);
    }
}

asio::awaitable<void> NativeHostService::flushAfterDelay(std::weak_ptr<NativeHostService> weakService,
    std::shared_ptr<Clock> clock)
{
    try {
        co_await clock->sleepFor(changeFlushDelay);
    } catch (const Cancelled&) {
        // An interrupted wait still announces what it was waiting to announce.
    }
    if (const std::shared_ptr<NativeHostService> service = weakService.lock())
        service->flushChangesOnStrand();
}

asio::awaitable<void> NativeHostService::flushChanges()
{
    auto self = shared_from_this();
    co_await onStrand([](NativeHostService* service) -> asio::awaitable<void> {
        service->flushChangesOnStrand();
        co_return;
    }(this));
}

void NativeHostService::flushChangesOnStrand()
{
    // From here on a sink's change opens the next window with a task of its
    // own; what was noted before this point goes out now.
    {
        const std::lock_guard guard(forwarded_.lock);
        forwarded_.flushWaiting = false;
    }
    takeForwardedChanges();
    for (const auto& [sessionId, seq] : dirty_) {
        output_(HostOutput::frame(JSON::makeObject({
            { "v", JSON(HostProtocol::protocolVersion) },
            { "kind", JSON("event") },
            { "hostEpoch", JSON(epoch_) },
            { "sessionId", JSON(sessionId) },
            { "seq", JSON(static_cast<double>(seq)) },
            { "type", JSON("session.changed") },
            { "payload", JSON(JSON::Object {}) },
        })));
    }
    dirty_.clear();
    flushTask_.reset();
}

asio::awaitable<void> NativeHostService::emitEvent(std::string sessionId, JSON payload)
{
    auto self = shared_from_this();
    co_await onStrand([](NativeHostService* service, std::string sessionId, JSON payload) -> asio::awaitable<void> {
        service->emitEventOnStrand(sessionId, std::move(payload));
        co_return;
    }(this, std::move(sessionId), std::move(payload)));
}

void NativeHostService::emitEventOnStrand(const std::string& sessionId, JSON payload)
{
    // A frame, never pre-encoded bytes: the writer coalesces the waiting cost
    // events of a session the way it does change events.
    output_(HostOutput::frame(JSON::makeObject({
        { "v", JSON(HostProtocol::protocolVersion) },
        { "kind", JSON("event") },
        { "hostEpoch", JSON(epoch_) },
        { "sessionId", JSON(sessionId) },
        { "type", JSON("session.cost") },
        { "payload", std::move(payload) },
    })));
}

void NativeHostService::forwardChange(const std::weak_ptr<NativeHostService>& weakService, std::string sessionId,
    std::int64_t seq)
{
    const std::shared_ptr<NativeHostService> service = weakService.lock();
    if (!service)
        return;
    {
        // While a flush waits, the change only has to be there when it runs.
        const std::lock_guard guard(service->forwarded_.lock);
        if (service->forwarded_.flushWaiting) {
            const auto [entry, inserted] = service->forwarded_.changes.try_emplace(sessionId, std::max<std::int64_t>(seq, 0));
            if (!inserted)
                entry->second = std::max(entry->second, seq);
            return;
        }
    }
    (void)spawnTask(service->strand(), [](std::weak_ptr<NativeHostService> weak, std::string sessionId, std::int64_t seq) -> asio::awaitable<void> {
        if (const auto service = weak.lock())
            service->markChangedOnStrand(sessionId, seq);
        co_return;
    }(weakService, std::move(sessionId), seq),
        "change forwarding");
}

void NativeHostService::forwardCost(const std::weak_ptr<NativeHostService>& weakService, std::string sessionId, JSON payload)
{
    const std::shared_ptr<NativeHostService> service = weakService.lock();
    if (!service)
        return;
    (void)spawnTask(service->strand(), [](std::weak_ptr<NativeHostService> weak, std::string sessionId, JSON payload) -> asio::awaitable<void> {
        if (const auto service = weak.lock())
            service->emitEventOnStrand(sessionId, std::move(payload));
        co_return;
    }(weakService, std::move(sessionId), std::move(payload)),
        "cost forwarding");
}

std::function<void(const std::string&, std::int64_t)> NativeHostService::changeSink()
{
    return [weak = weak_from_this()](const std::string& sessionId, std::int64_t seq) { forwardChange(weak, sessionId, seq); };
}

asio::awaitable<void> NativeHostService::bindCostEvents(std::shared_ptr<AgentSession> session)
{
    auto self = shared_from_this();
    const std::string epoch = co_await onStrand([](NativeHostService* service) -> asio::awaitable<std::string> {
        co_return service->epoch_;
    }(this));
    // Named before the await: g++ 12 destroys a lambda converted to a
    // std::function argument twice when the conversion happens inside a
    // co_await expression.
    AgentSession::CostEventSink sink = [weak = weak_from_this()](const std::string& sessionId, JSON payload) {
        forwardCost(weak, sessionId, std::move(payload));
    };
    co_await session->setCostEventSinkFromHost(std::move(sink), epoch);
}

} // namespace quix
