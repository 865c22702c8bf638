#pragma once

// One model a parent chat allows its delegated children to use, with the
// settings that go with it. A submission carries the grants of the turn it
// starts; the session keeps the grants the application set.

#include "Values/JSON.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct SubagentModelGrant {
    std::string model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    // The input kinds the model accepts, as the model catalog lists them.
    std::optional<std::vector<std::string>> input;
    // The reasoning levels the model offers, as the model catalog lists them.
    std::optional<std::vector<std::string>> reasoning;

    // Optional fields are written only when present. Never fails.
    [[nodiscard]] JSON jsonValue() const;
    // A missing or null optional member reads as absent; unknown members are
    // ignored. Throws AgentError "invalid_record" "Invalid subagent model
    // grant: <member>" for a missing or mistyped member.
    [[nodiscard]] static SubagentModelGrant decode(const JSON& value);
    // The "subagentModels" parameter of a host command: an array of grants.
    // Throws AgentError "invalid_params" "Invalid subagentModels" for
    // anything else, or an element that is not a grant.
    [[nodiscard]] static std::vector<SubagentModelGrant> decodeList(const JSON& value);

    // The names a grant's `reasoning` list may hold ("default" is not one).
    static constexpr std::array<std::string_view, 7> reasoningCapabilities {
        "off", "minimal", "low", "medium", "high", "xhigh", "max",
    };

    friend bool operator==(const SubagentModelGrant&, const SubagentModelGrant&) = default;
};

} // namespace quix
