// The subagent coordinator's ways into the host's table of runtimes.
//
// Delegated children run as sessions of their own. The coordinator decides
// when a child starts, is retired or has settled; the host keeps the table of
// loaded runtimes. The coordinator reaches the table only through the four
// callbacks made here, each holding the service weakly.
//
// Opening, retiring and unloading a settled child change which runtimes are
// loaded, so they run under the runtime gate, which is not re-entrant. Two
// rules keep the gate from ever waiting for itself:
//  - The settled callback never makes its caller wait for the gate: it starts
//    the unload as a task of its own and returns. The coordinator reports a
//    settled child from wherever it notices it, including from within calls
//    the host makes while it holds the gate (a release handed on to the
//    coordinator, a child opened or retired through the steering
//    coordinator), and those calls finish before the gate is free.
//  - Registering takes no gate: the host's own openChild registers the child
//    it opened while holding the gate.
// The open and retire callbacks do take the gate; the coordinator calls them
// only from its own work, never from within a call the host made.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Session/SubagentCoordinator.h"
#include "Session/SubagentRecords.h"

#include <exception>
#include <utility>

namespace quix {

namespace {

const char* const recoveryMessage
    = "The parent and child journals disagree. No delegated task was restarted; inspect their saved history before continuing.";

// A child's journal may predate the reasoning levels of its model grant: a
// grant without them takes the plan's before the origins are compared member
// by member.
bool originsAgree(JSON childOrigin, const JSON& planOrigin)
{
    if (!JSON::isObject(childOrigin))
        return false;
    const JSON& childModel = JSON::member(childOrigin, "model");
    const JSON& planReasoning = JSON::member(JSON::member(planOrigin, "model"), "reasoning");
    if (JSON::isObject(childModel) && JSON::isNull(JSON::member(childModel, "reasoning")) && !JSON::isNull(planReasoning)) {
        JSON model = childModel;
        JSON::setMember(model, "reasoning", planReasoning);
        JSON::setMember(childOrigin, "model", std::move(model));
    }
    return childOrigin == planOrigin;
}

} // namespace

asio::awaitable<void> NativeHostService::ensureSubagentCoordinator(std::shared_ptr<AgentSession> session)
{
    if (!subagentCoordinator_ && makeSubagentCoordinator_)
        subagentCoordinator_ = makeSubagentCoordinator_(coordinatorCallbacks());
    if (!subagentCoordinator_)
        co_return;
    // Named first: a closure that is a temporary of the awaited expression
    // is destroyed twice by this compiler.
    auto attach = [coordinator = subagentCoordinator_](AgentSession& s) { s.setSubagentCoordinator(coordinator); };
    co_await session->perform(std::move(attach));
}

SubagentCoordinatorCallbacks NativeHostService::coordinatorCallbacks()
{
    // The callbacks are plain functions that start coroutines taking
    // everything by value: a coroutine lambda would read its captures from a
    // closure the caller may already have dropped.
    using Weak = std::weak_ptr<NativeHostService>;
    const Weak weakService = weak_from_this();
    SubagentCoordinatorCallbacks callbacks;
    callbacks.registerChild = [weakService](std::shared_ptr<AgentSession> child, Profile profile, std::string key,
                                  std::shared_ptr<AgentSession> parent) {
        return [](Weak weakService, std::shared_ptr<AgentSession> child, Profile profile, std::string key,
                   std::shared_ptr<AgentSession> parent) -> asio::awaitable<void> {
            const std::shared_ptr<NativeHostService> service = weakService.lock();
            if (!service)
                throw AgentError("workspace_closed", "The helper is closing");
            co_await service->onStrand(service->registerChild(std::move(child), std::move(profile), std::move(key), std::move(parent)));
        }(weakService, std::move(child), std::move(profile), std::move(key), std::move(parent));
    };
    callbacks.settled = [weakService](std::shared_ptr<AgentSession> child) {
        return [](Weak weakService, std::shared_ptr<AgentSession> child) -> asio::awaitable<void> {
            const std::shared_ptr<NativeHostService> service = weakService.lock();
            if (!service)
                co_return;
            (void)spawnTask(service->strand(), [](std::shared_ptr<NativeHostService> service, std::shared_ptr<AgentSession> child) -> asio::awaitable<void> {
                co_await service->childSettled(std::move(child));
            }(service, std::move(child)),
                "unload settled child");
        }(weakService, std::move(child));
    };
    callbacks.open = [weakService](SubagentEnvironment environment, SubagentPlan plan) {
        return [](Weak weakService, SubagentEnvironment environment, SubagentPlan plan) -> asio::awaitable<std::shared_ptr<AgentSession>> {
            const std::shared_ptr<NativeHostService> service = weakService.lock();
            if (!service)
                throw AgentError("workspace_closed", "Helper closed");
            co_return co_await service->onStrand(service->openChild(std::move(environment), std::move(plan)));
        }(weakService, std::move(environment), std::move(plan));
    };
    callbacks.retire = [weakService](std::shared_ptr<AgentSession> parent, SubagentPlan plan, AgentChildTurn turn) {
        return [](Weak weakService, std::shared_ptr<AgentSession> parent, SubagentPlan plan, AgentChildTurn turn) -> asio::awaitable<void> {
            const std::shared_ptr<NativeHostService> service = weakService.lock();
            if (!service)
                throw AgentError("workspace_closed", "Helper closed");
            co_await service->onStrand(service->retireChild(std::move(parent), std::move(plan), std::move(turn)));
        }(weakService, std::move(parent), std::move(plan), std::move(turn));
    };
    return callbacks;
}

asio::awaitable<void> NativeHostService::registerChild(std::shared_ptr<AgentSession> child, Profile profile,
    std::string key, std::shared_ptr<AgentSession> parent)
{
    const AgentError outOfScope("subagent_scope", "The child no longer belongs to this open workspace and parent");
    const std::string childId = child->id();
    const auto loadedParent = sessions_.find(parent->id());
    if (closing_ || quiesced_ || loadedParent == sessions_.end() || loadedParent->second != parent)
        throw outOfScope;
    if (!directory_ || child->directory() != *directory_ || !cwd_ || child->cwd() != *cwd_)
        throw outOfScope;
    if (sessions_.contains(childId))
        throw outOfScope;
    sessions_[childId] = child;
    profiles_.insert_or_assign(childId, std::pair { std::move(profile), std::move(key) });
    co_await bindCostEvents(child);
    co_await child->setRetrySettingsFromHost(retrySettings_);
}

asio::awaitable<std::shared_ptr<AgentSession>> NativeHostService::openChild(SubagentEnvironment environment, SubagentPlan plan)
{
    // Named before the await (see the note on lambdas in Concurrency.h).
    std::function<asio::awaitable<std::shared_ptr<AgentSession>>()> gated = [&]() -> asio::awaitable<std::shared_ptr<AgentSession>> {
        const std::string childId = plan.childSessionID().value_or("");
        if (const auto loaded = sessions_.find(childId); loaded != sessions_.end()) {
            const std::shared_ptr<AgentSession> previous = loaded->second;
            if (!co_await previous->releaseRuntime())
                throw AgentError("session_busy", "Child is still settling");
            co_await unloadSession(previous);
        }
        const std::shared_ptr<AgentSteeringCoordinator> steering
            = co_await environment.parent->perform([](AgentSession& s) { return s.agentCoordinator(); });
        if (!steering)
            throw AgentError("subagent_scope", "The child no longer belongs to this open workspace and parent");
        const std::shared_ptr<AgentSession> child = co_await steering->openChild(plan, environment);
        const Profile profile = co_await child->perform([](AgentSession& s) { return s.profile(); });
        std::exception_ptr failure;
        try {
            co_await registerChild(child, profile, environment.apiKey, environment.parent);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Nothing of the child may stay behind in the host; the
            // registration's error is the one to report.
            co_await child->close();
            std::rethrow_exception(failure);
        }
        co_return child;
    };
    co_return co_await withRuntimeGate<std::shared_ptr<AgentSession>>(std::move(gated));
}

asio::awaitable<void> NativeHostService::retireChild(std::shared_ptr<AgentSession> parent, SubagentPlan plan, AgentChildTurn turn)
{
    // Named before the await (see the note on lambdas in Concurrency.h).
    std::function<asio::awaitable<void>()> gated = [&]() -> asio::awaitable<void> {
        const auto loadedParent = sessions_.find(parent->id());
        if (loadedParent == sessions_.end() || loadedParent->second != parent)
            throw AgentError("subagent_scope", "The parent runtime changed");
        const std::shared_ptr<AgentSteeringCoordinator> steering
            = co_await parent->perform([](AgentSession& s) { return s.agentCoordinator(); });
        if (!steering)
            throw AgentError("subagent_scope", "The parent runtime changed");
        if (const auto loaded = sessions_.find(turn.childID); loaded != sessions_.end()) {
            const std::shared_ptr<AgentSession> child = loaded->second;
            const JSON origin = co_await child->perform([](AgentSession& s) { return s.subagents().origin(); });
            if (!originsAgree(origin, plan.origin()))
                throw AgentError("subagent_recovery", recoveryMessage);
            co_await steering->retireChildTurn(child, std::move(turn));
            co_return;
        }
        if (hooks_.beforeChildTerminalMirror)
            hooks_.beforeChildTerminalMirror();
        co_await steering->recordRetiredTurn(std::move(turn), std::move(plan), parent->directory());
    };
    co_await withRuntimeGate<void>(std::move(gated));
}

asio::awaitable<void> NativeHostService::childSettled(std::shared_ptr<AgentSession> child)
{
    try {
        // Named before the await (see the note on lambdas in Concurrency.h).
        std::function<asio::awaitable<void>()> gated = [&]() -> asio::awaitable<void> {
            const std::string childId = child->id();
            const auto loaded = sessions_.find(childId);
            if (loaded == sessions_.end() || loaded->second != child || subagentReaders_.contains(childId))
                co_return;
            if (co_await child->releaseRuntime())
                co_await unloadSession(child);
        };
        co_await withRuntimeGate<void>(std::move(gated));
    } catch (...) {
        // A settled report has no one to answer to; a failed wait for the
        // gate (the host shutting down) leaves the child to the shutdown.
    }
}

} // namespace quix
