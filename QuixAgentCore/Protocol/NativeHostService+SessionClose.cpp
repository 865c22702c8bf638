// "session.configure" changes a loaded chat's settings: the models its
// delegated children may use, its cost limit, and its connection profile with
// the key. "session.close" unloads a chat's runtime.
//
// Configure decides every refusal before it changes anything: the grants are
// checked first (against the chat's profile, and against the new profile
// when one is given), and they are stored, with their "context.inputs-changed"
// event, only together with the rest of the command, once nothing can refuse
// it any more.

#include "Protocol/NativeHostService.h"

#include "Accounting/CostLimit.h"
#include "Provider/ProfileFiles.h"
#include "Session/AgentSession.h"
#include "Session/SubagentModelGrant.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace quix {

asio::awaitable<JSON> NativeHostService::configureSession(const CommandRequest& request)
{
    const std::shared_ptr<AgentSession> session = request.session;
    const JSON& params = request.params;
    const auto accepted = [](bool applied) {
        return JSON::makeObject({ { "accepted", JSON(true) }, { "applied", JSON(applied) } });
    };

    std::optional<std::vector<SubagentModelGrant>> grants;
    if (const JSON& models = JSON::member(params, "subagentModels"); !JSON::isNull(models)) {
        grants = SubagentModelGrant::decodeList(models);
        co_await session->perform([&grants](AgentSession& s) { s.checkSubagentModelGrants(*grants); });
    }
    const JSON& profileValue = JSON::member(params, "profile");
    const JSON& costLimitValue = JSON::member(params, "costLimit");
    if (grants && JSON::isNull(profileValue) && JSON::isNull(costLimitValue)) {
        co_await session->perform([&grants](AgentSession& s) { s.applySubagentModelGrants(std::move(*grants)); });
        co_return accepted(true);
    }

    const std::optional<CostLimitChange> costLimit = parseCostLimit(costLimitValue);
    if (costLimit && JSON::isNull(profileValue)) {
        co_await session->perform([&grants, &costLimit](AgentSession& s) {
            if (grants)
                s.applySubagentModelGrants(std::move(*grants));
            s.applyCostLimit(costLimit->limitUSD);
        });
        co_return accepted(true);
    }

    const Profile profile = Profile::parse(profileValue);
    ProfileFiles::VaultConfiguration vault
        = ProfileFiles::vaultConfiguration(profile, JSON::stringValue(JSON::member(params, "apiKey")));
    const bool applied = co_await session->perform([&grants, &costLimit, &vault](AgentSession& s) {
        if (grants)
            s.checkSubagentModelGrants(*grants, vault.profile);
        const bool installed = s.configure(vault.profile, vault.apiKey);
        if (grants)
            s.applySubagentModelGrants(std::move(*grants));
        if (costLimit)
            s.applyCostLimit(costLimit->limitUSD);
        return installed;
    });
    profiles_.insert_or_assign(request.sessionId, std::pair { std::move(vault.profile), std::move(vault.apiKey) });
    co_return accepted(applied);
}

asio::awaitable<JSON> NativeHostService::closeSessionCommand(const CommandRequest& request)
{
    // Named before the await (see the note on lambdas in Concurrency.h).
    std::function<asio::awaitable<void>()> gated = [&]() -> asio::awaitable<void> {
        co_await closeSession(request.sessionId, request.session);
    };
    co_await withRuntimeGate<void>(std::move(gated));
    co_return JSON::makeObject({ { "accepted", JSON(true) } });
}

asio::awaitable<void> NativeHostService::closeSession(std::string sessionId, std::shared_ptr<AgentSession> session)
{
    if (const auto loaded = sessions_.find(sessionId); loaded == sessions_.end() || loaded->second != session)
        throw AgentError("session_missing", "Session runtime is not loaded");

    // A budget owner stays while a loaded side conversation spends from its
    // budget, or while a member it pays for still works.
    const std::map<std::string, std::shared_ptr<AgentSession>> loaded = sessions_;
    for (const auto& [id, other] : loaded) {
        if (other == session)
            continue;
        const bool holdsOwner = co_await other->perform([&sessionId](AgentSession& s) {
            const std::vector<std::string> chain = s.sideBudgetIDs();
            if (std::ranges::find(chain, sessionId) != chain.end())
                return true;
            const std::optional<std::string> owner = s.subagents().budgetOwnerSessionID();
            return owner == sessionId && s.hasBudgetWork();
        });
        if (holdsOwner)
            throw AgentError("session_busy", "Wait for managed work and close loaded side sessions before unloading their budget owner");
    }

    if (!co_await session->releaseRuntime())
        throw AgentError("session_busy", "Stop work and close/keep side chats before unloading");
    if (hooks_.afterSessionUnload)
        co_await hooks_.afterSessionUnload();
    co_await unloadSession(session);
}

} // namespace quix
