#include "Session/SessionDisplay.h"

namespace quix {

void SessionDisplay::invalidate(const std::optional<std::string>& id, bool reset)
{
    displayGeneration += 1;
    if (reset) {
        cachedPresentationTimeline.reset();
        sentVersions.clear();
        return;
    }
    if (id)
        sentVersions.erase(*id);
}

} // namespace quix
