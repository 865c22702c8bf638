#pragma once

#include "Values/JSON.h"

#include <optional>
#include <string>

namespace quix {

// One call the model asked for.
struct ToolCall {
    // The provider's call id, paired with the result sent back.
    std::string id;
    std::string name;
    // The parsed argument value.
    JSON arguments;
    // Attached for the call's execution by the run loop and the tools; a call
    // read from a reply has neither.
    std::optional<JSON> mcpPolicy;
    std::optional<std::string> outputSessionID;

    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

} // namespace quix
