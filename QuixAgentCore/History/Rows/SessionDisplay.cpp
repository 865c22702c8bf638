#include "History/Rows/SessionDisplay.h"

namespace quix {

void SessionDisplay::invalidate(const std::optional<std::string>& rowID, bool reset)
{
    if (reset)
        cachedPresentationTimeline.reset();
    displayGeneration += 1;
    readModel.invalidate(rowID, reset);
}

} // namespace quix
