#include "ProviderClient/ModelClient.h"

#include "Values/AgentError.h"

#include <utility>

namespace quix {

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
