#include "ProviderClient/ModelClient.h"

#include "Values/AgentError.h"

#include <utility>

namespace quix {

DeltaReceiver DeltaReceiver::batched(Batch batch)
{
    DeltaReceiver receiver;
    receiver.batch_ = std::move(batch);
    return receiver;
}

asio::awaitable<void> DeltaReceiver::operator()(StreamDelta delta) const
{
    if (one_) {
        co_await one_(std::move(delta));
    } else if (batch_) {
        std::vector<StreamDelta> deltas;
        deltas.push_back(std::move(delta));
        co_await batch_(std::move(deltas));
    }
}

asio::awaitable<void> DeltaReceiver::operator()(std::vector<StreamDelta> deltas) const
{
    if (deltas.empty())
        co_return;
    if (batch_) {
        co_await batch_(std::move(deltas));
    } else if (one_) {
        for (StreamDelta& delta : deltas)
            co_await one_(std::move(delta));
    }
}

asio::awaitable<ModelReply> ModelClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string cacheKey, std::string turnID,
    std::string purpose, std::shared_ptr<const RequestLifecycle> lifecycle, ObservationReceiver observe,
    DeltaReceiver onDelta)
{
    if (lifecycle)
        throw AgentError("request_scope_unsupported", "This model client cannot perform accounted family requests");
    co_return co_await complete(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(cacheKey), std::move(turnID), std::move(purpose), std::move(observe), std::move(onDelta));
}

asio::awaitable<ModelReply> ModelClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
    ObservationReceiver, DeltaReceiver onDelta)
{
    co_return co_await complete(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(turnID), std::move(purpose), std::move(onDelta));
}

asio::awaitable<ModelReply> ModelClient::complete(Profile profile, std::string apiKey,
    std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string, std::string turnID,
    std::string purpose, ObservationReceiver observe, DeltaReceiver onDelta)
{
    co_return co_await complete(std::move(profile), std::move(apiKey), std::move(request), std::move(sessionID),
        std::move(turnID), std::move(purpose), std::move(observe), std::move(onDelta));
}

} // namespace quix
