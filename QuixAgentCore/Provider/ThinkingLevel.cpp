#include "Provider/ThinkingLevel.h"

#include <algorithm>

namespace quix::QuixProviderRules {

namespace {

bool isUnsupported(const JSON::Object& map, std::string_view level)
{
    const JSON* value = map.find(level);
    return value && JSON::isNull(*value);
}

} // namespace

std::string resolveThinkingLevel(std::string_view level, const JSON& levelMap)
{
    const auto found = std::find(thinkingLevels.begin(), thinkingLevels.end(), level);
    const JSON::Object* map = levelMap.objectIfAny();
    if (found == thinkingLevels.end() || !map || !isUnsupported(*map, level))
        return std::string(level);
    for (auto above = found + 1; above != thinkingLevels.end(); ++above) {
        if (!isUnsupported(*map, *above))
            return std::string(*above);
    }
    for (auto below = found; below != thinkingLevels.begin();) {
        --below;
        if (!isUnsupported(*map, *below))
            return std::string(*below);
    }
    return "off";
}

} // namespace quix::QuixProviderRules
