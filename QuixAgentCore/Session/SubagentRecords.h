#pragma once

// The records of one delegation as they pass between the subagent
// coordinator and the host's table of runtimes. The coordinator owns their
// rules; the host reads only the few members named here, and keeps the rest
// in the codings the coordinator gives them.

#include "Values/JSON.h"

#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

// One delegation: {"origin", "task", "resultMessageID", "adoptionSeed",
// "forkSeed"}.
struct SubagentPlan {
    JSON coding;

    // The child's origin record: {"link", "description", "model", ...}, whose
    // link names the child session and its budget owner.
    [[nodiscard]] const JSON& origin() const { return JSON::member(coding, "origin"); }
    // The link's "childSessionID"; none when the plan names no child.
    [[nodiscard]] std::optional<std::string> childSessionID() const
    {
        return JSON::stringValue(JSON::member(JSON::member(origin(), "link"), "childSessionID"));
    }
};

// What a child is opened with: the parent it works for and the key its
// requests use.
struct SubagentEnvironment {
    std::shared_ptr<AgentSession> parent;
    std::string apiKey;
};

// One turn of a delegated child, in its family coding.
struct AgentChildTurn {
    // The child's session id.
    std::string childID;
    JSON coding;
};

} // namespace quix
