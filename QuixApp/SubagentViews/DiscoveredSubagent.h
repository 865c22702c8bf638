#pragma once

// A sub-agent found in a parent chat's history, as far as saving it as a
// chat of its own needs it, and the rule of its task name.

#include "Chats/ChatRecords.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quix::app {

// The model settings the parent granted the sub-agent.
struct SubagentModelGrant {
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
};

struct SubagentHeader {
    SubagentLink link;
    // The new chat's title.
    std::string description;
    SubagentModelGrant model;
    // The "read-only" tool mode.
    bool readOnly { false };
    std::optional<std::string> taskName;
};

struct DiscoveredSubagent {
    SubagentHeader header;
    // The sub-agent's journal.
    std::string path;
    std::string task;
    std::optional<std::string> issue;
    std::optional<std::int64_t> number;
};

// "/root" is "main", a leading "/root/" goes; the rest only when it is 1 to
// 64 bytes of lower-case letters, digits and underscores.
[[nodiscard]] std::optional<std::string> normalizedSubagentTaskName(const std::optional<std::string>& name);

} // namespace quix::app
