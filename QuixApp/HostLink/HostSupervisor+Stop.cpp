// Stopping the host, calibrating the clock against it, and reading large
// display results in chunks.

#include "HostLink/HostSupervisor.h"

#include "HostLink/CapturePacketReader.h"

#include "Concurrency/Cancelled.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/RandomUUID.h"

#include <cmath>
#include <limits>

namespace quix::app {

namespace {

constexpr const char* stoppedQueuedMessage = "Host stopped before this queued command was dispatched.";
// Neutral on purpose: closing a project, switching its connection and
// pausing for an update all wait here, and quitting ignores it.
constexpr const char* didNotExitMessage = "The project host did not exit in time.";
constexpr const char* helperChangedMessage = "The helper changed while loading the conversation. Reload it to continue.";
constexpr const char* invalidTransferMessage = "Invalid display transfer. Reload the conversation.";
constexpr const char* incompleteTransferMessage = "The display transfer is incomplete. Reload the conversation.";
constexpr const char* boundaryTransferMessage = "The display transfer has an invalid boundary. Reload the conversation.";

// The host keeps at most this much for display results, and sends chunks of
// at most this many decoded bytes.
constexpr std::int64_t transferBudget = 134'217'728;
constexpr std::int64_t transferChunkLimit = 196'608;

} // namespace

void HostSupervisor::stop()
{
    ++stopCount_;
    closing_ = true;
    isReady = false;
    handshakeWatchdog_.cancel();
    handshakeWatchdog_ = TaskHandle();
    auto queued = std::move(queuedRequests_);
    queuedRequests_.clear();
    const auto failure = std::make_exception_ptr(HostError::failure(stoppedQueuedMessage));
    for (auto& request : queued)
        request.continuation.fail(failure);
    // Commands already written fail when the exit is handled.
    if (transport_)
        transport_->stop();
    else
        closing_ = false;
}

asio::awaitable<void> HostSupervisor::stopAndWait()
{
    auto self = shared_from_this();
    ++stopsAwaited_;
    stop();
    for (int polls = 0; transport_; ++polls) {
        if (polls == stopPollLimit) {
            --stopsAwaited_;
            throw HostError::failure(didNotExitMessage);
        }
        try {
            co_await environment_.clock->sleepFor(stopPollInterval);
        } catch (const Cancelled&) {
            --stopsAwaited_;
            throw;
        }
    }
    --stopsAwaited_;
}

asio::awaitable<void> HostSupervisor::syncClock()
{
    auto self = shared_from_this();
    double best = std::numeric_limits<double>::infinity();
    for (int exchange = 0; exchange < 5; ++exchange) {
        const double t0 = environment_.uptimeSeconds();
        // Locals, not temporaries of the co_await expression (g++ 12
        // destroys those twice when the awaited coroutine throws).
        std::string method = "clock.sync";
        std::string commandID = randomUUIDText();
        WireObject params;
        const WireValue result = co_await request(std::move(method), std::nullopt, std::move(params), std::move(commandID));
        const double t1 = environment_.uptimeSeconds();
        const auto* object = result.objectIfAny();
        const auto* monotonic = object ? object->find("monotonic") : nullptr;
        if (!monotonic || !monotonic->numberIfAny())
            continue;
        const double rtt = t1 * 1000 - t0 * 1000;
        if (rtt < best) {
            clockOffset_ = (t1 * 1000 + t0 * 1000) * 0.5 - *monotonic->numberIfAny();
            best = rtt;
        }
    }
    if (environment_.recordMetric)
        environment_.recordMetric("clockCalibrationUncertaintyMs", best * 0.5);
}

asio::awaitable<WireValue> HostSupervisor::readDisplayChunk(std::string id, std::int64_t offset,
    std::optional<std::string> expectedConnection)
{
    auto self = shared_from_this();
    if (connectionID_ != expectedConnection)
        throw HostError::failure(helperChangedMessage);
    WireObject params {
        { "id", WireValue(std::move(id)) },
        { "offset", WireValue(static_cast<double>(offset)) },
    };
    std::string method = "display.result.read";
    std::string commandID = randomUUIDText();
    co_return co_await requestFrame(std::move(method), std::nullopt, std::move(params), std::move(commandID));
}

// Reads the chunks of a result too large for one reply, in order from
// offset 0, each continuing exactly where the last ended, and decodes the
// joined text. The descriptor names the size, which bounds the reading.
asio::awaitable<WireValue> HostSupervisor::readDisplayTransfer(WireValue descriptor,
    std::optional<std::string> connection)
{
    auto self = shared_from_this();
    const auto* object = descriptor.objectIfAny();
    const auto* id = object ? textMember(*object, "id") : nullptr;
    const auto* bytesValue = object ? object->find("bytes") : nullptr;
    const auto total = bytesValue ? nonNegativeIntValue(*bytesValue) : std::nullopt;
    if (!object || object->size() != 3 || !id || !isUUIDText(*id) || !total || *total > transferBudget)
        throw HostError::failure(invalidTransferMessage);
    const std::string transferID = *id;
    std::string joined;
    std::int64_t offset = 0;
    while (offset < *total) {
        const WireValue chunk = co_await readDisplayChunk(transferID, offset, connection);
        const auto* members = chunk.objectIfAny();
        if (!members)
            throw HostError::failure(invalidTransferMessage);
        const auto* chunkOffset = members->find("offset");
        const auto* chunkTotal = members->find("totalBytes");
        const auto* data = textMember(*members, "data");
        const auto* next = members->find("next");
        if (!chunkOffset || nonNegativeIntValue(*chunkOffset) != offset || !chunkTotal
            || nonNegativeIntValue(*chunkTotal) != *total || !data)
            throw HostError::failure(invalidTransferMessage);
        const auto decoded = base64Decoded(*data);
        if (!decoded || decoded->empty() || static_cast<std::int64_t>(decoded->size()) > transferChunkLimit)
            throw HostError::failure(invalidTransferMessage);
        const std::int64_t end = offset + static_cast<std::int64_t>(decoded->size());
        if (end > *total)
            throw HostError::failure(boundaryTransferMessage);
        joined += *decoded;
        if (!next || JSON::isNull(*next)) {
            if (end != *total)
                throw HostError::failure(incompleteTransferMessage);
            offset = end;
            break;
        }
        if (nonNegativeIntValue(*next) != end)
            throw HostError::failure(boundaryTransferMessage);
        offset = end;
    }
    if (offset != *total)
        throw HostError::failure(incompleteTransferMessage);
    try {
        co_return JSON::parse(joined);
    } catch (const AgentError&) {
        throw HostError::failure(invalidTransferMessage);
    }
}

} // namespace quix::app
