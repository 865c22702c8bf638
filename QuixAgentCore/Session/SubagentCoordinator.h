#pragma once

// The coordinator of a chat's delegated children, as a session and the host
// call it, and the host's ways into its table of runtimes that the
// coordinator is made with.

#include "ProviderValues/Profile.h"
#include "Session/SubagentRecords.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace quix {

class AgentSession;

// The host's operations the coordinator is made with. Each holds the host
// weakly; what each does once the host is gone is given with it.
struct SubagentCoordinatorCallbacks {
    // Puts a child runtime the coordinator opened into the host's table
    // (child, its profile, its key, the parent). Throws AgentError
    // "subagent_scope" "The child no longer belongs to this open workspace
    // and parent", and "workspace_closed" "The helper is closing" once the
    // host is gone.
    std::function<asio::awaitable<void>(std::shared_ptr<AgentSession>, Profile, std::string,
        std::shared_ptr<AgentSession>)>
        registerChild;
    // Reports that a child has settled; the host unloads it unless the
    // application opened it. Never fails and never makes its caller wait
    // for the host's other runtime changes.
    std::function<asio::awaitable<void>(std::shared_ptr<AgentSession>)> settled;
    // Opens the child the plan describes, replacing a settled runtime of
    // it, and registers it. Throws "session_busy" "Child is still
    // settling", the opening's and the registration's errors, and
    // "workspace_closed" "Helper closed" once the host is gone. Waits for
    // the host's runtime gate, so it must never be called from within the
    // host's own calls of the steering coordinator, which hold it.
    std::function<asio::awaitable<std::shared_ptr<AgentSession>>(SubagentEnvironment, SubagentPlan)> open;
    // Records a retired child turn in the child's journal, loaded or not
    // (parent, plan, turn). Throws "subagent_scope" "The parent runtime
    // changed", "subagent_recovery" and "workspace_closed" "Helper closed".
    // Waits for the runtime gate, as open does.
    std::function<asio::awaitable<void>(std::shared_ptr<AgentSession>, SubagentPlan, AgentChildTurn)> retire;
};

class SubagentCoordinator {
public:
    virtual ~SubagentCoordinator() = default;

    // Drops the coordinator's records of the given parent session. Never fails.
    virtual asio::awaitable<void> forgetParent(std::string parentID, std::string displayEpoch) = 0;
};

} // namespace quix
