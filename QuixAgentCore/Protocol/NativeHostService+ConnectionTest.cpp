// "connection.test": one small request through the gateway with the profile
// and key the user is about to save, answered by the connection probe.
//
// The test counts as a command in its counted phase from its start to its
// end, so a quiesce for an update does not complete while it waits for the
// gateway.

#include "Protocol/NativeHostService.h"

#include "Provider/ProfileFiles.h"
#include "ProviderClient/ConnectionProbe.h"
#include "Values/ParameterChecks.h"

#include <chrono>

namespace quix {

namespace {

constexpr Clock::Duration connectionTestTimeLimit = std::chrono::seconds(25);

} // namespace

asio::awaitable<JSON> NativeHostService::testConnection(const CommandRequest& request)
{
    if (quiesced_)
        throw AgentError("quiesced", "Workspace is quiesced for update");
    // Undone however the test ends, before its outcome goes anywhere.
    commandAdmissions_ += 1;
    std::optional<JSON> result;
    try {
        const JSON& params = request.params;
        std::string sessionId = validateIdentity(
            request.frameSessionId ? JSON(*request.frameSessionId) : JSON::member(params, "sessionId"));
        Profile profile = Profile::parse(JSON::member(params, "profile"));
        const std::string* key = JSON::member(params, "apiKey").stringIfAny();
        ProfileFiles::VaultConfiguration vault
            = ProfileFiles::vaultConfiguration(std::move(profile), key ? std::optional<std::string>(*key) : std::nullopt);
        result = co_await ConnectionProbe::run(std::move(vault.profile), std::move(vault.apiKey), std::move(sessionId),
            modelClient_, connectionTestTimeLimit, clock_.get());
    } catch (...) {
        commandAdmissions_ -= 1;
        throw;
    }
    commandAdmissions_ -= 1;
    co_return std::move(*result);
}

} // namespace quix
