#include "Session/SessionDisplay.h"

namespace quix {

void SessionDisplay::invalidate(bool reset)
{
    if (reset)
        cachedPresentationTimeline.reset();
    displayGeneration += 1;
}

} // namespace quix
