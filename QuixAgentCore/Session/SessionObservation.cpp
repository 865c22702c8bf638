#include "Session/SessionObservation.h"

namespace quix {

void SessionObservation::reset()
{
    if (!JSON::isNull(publishedObservation))
        lastRequestObservation = publishedObservation;
    requestObservation.reset();
    publishedObservation = JSON();
    observationEstimate = JSON();
    observationGeneration += 1;
    observationRevision += 1;
}

} // namespace quix
