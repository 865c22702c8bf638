#include "SubagentViews/DiscoveredSubagent.h"

namespace quix::app {

std::optional<std::string> normalizedSubagentTaskName(const std::optional<std::string>& name)
{
    if (!name)
        return std::nullopt;
    std::string result = *name;
    if (result == "/root")
        result = "main";
    else if (result.starts_with("/root/"))
        result.erase(0, 6);
    if (result.empty() || result.size() > 64)
        return std::nullopt;
    for (const char c : result)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return std::nullopt;
    return result;
}

} // namespace quix::app
