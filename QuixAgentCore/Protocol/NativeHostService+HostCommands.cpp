// The commands of the host group that need no workspace: what the host is,
// its clocks, and the retry settings of provider requests.

#include "Protocol/NativeHostService.h"

#include "Protocol/HostProtocol.h"
#include "Session/AgentSession.h"
#include "Values/ISOTime.h"

#include <chrono>
#include <vector>

namespace quix {

namespace {

double uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

} // namespace

asio::awaitable<JSON> NativeHostService::runtimeInfo(const CommandRequest&)
{
    co_return JSON::makeObject({
        { "engine", JSON(HostProtocol::engineName) },
        { "engineVersion", JSON(HostProtocol::engineVersion) },
        { "quixBehaviorReference", JSON(HostProtocol::behaviorReference) },
        { "bundledNode", JSON(false) },
        { "protocolMajor", JSON(HostProtocol::protocolVersion) },
        { "protocolMinor", JSON(HostProtocol::protocolMinorVersion) },
        { "retry", retrySettings_.json() },
    });
}

asio::awaitable<JSON> NativeHostService::clockSync(const CommandRequest&)
{
    // Three readings, one after another, so the application can see how long
    // the reading itself took.
    const double monotonic = uptimeMilliseconds();
    const double monotonicMs = uptimeMilliseconds();
    const double hostMonotonicMs = uptimeMilliseconds();
    co_return JSON::makeObject({
        { "monotonic", JSON(monotonic) },
        { "monotonicMs", JSON(monotonicMs) },
        { "hostMonotonicMs", JSON(hostMonotonicMs) },
        { "wallTime", JSON(ISOTime::now()) },
    });
}

asio::awaitable<JSON> NativeHostService::configureRetry(const CommandRequest& request)
{
    const QuixProviderRules::RetrySettings settings = QuixProviderRules::RetrySettings::parse(request.params);
    retrySettings_ = settings;
    // The sessions loaded now; one loaded while this runs takes the service's
    // settings as it is built.
    std::vector<std::shared_ptr<AgentSession>> loaded;
    for (const auto& [id, session] : sessions_)
        loaded.push_back(session);
    for (const auto& session : loaded)
        co_await session->setRetrySettingsFromHost(settings);
    co_return JSON::makeObject({
        { "applied", JSON(true) },
        { "retry", settings.json() },
    });
}

} // namespace quix
