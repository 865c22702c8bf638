#pragma once

// One tool offered to the model: the name it calls, the description it reads
// and the JSON Schema of its arguments.

#include "Values/JSON.h"

#include <string>

namespace quix {

struct ToolDefinition {
    std::string name;
    std::string description;
    JSON schema;

    // Equal when all three fields are; schemas compare structurally.
    friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

} // namespace quix
