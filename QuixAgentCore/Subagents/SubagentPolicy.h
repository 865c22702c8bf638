#pragma once

// What the host announces about its sub-agent support.

#include <array>
#include <string_view>

namespace quix::SubagentPolicy {

// Appended, in this order, to the capabilities of the host's "ready" frame.
// The application reads "subagents-codex-v4" as the sign that the Codex-style
// agent team tools are offered.
inline constexpr std::array<std::string_view, 4> capabilities {
    "subagents-v1",
    "shared-budget-v1",
    "subagents-steering-v3",
    "subagents-codex-v4",
};

} // namespace quix::SubagentPolicy
