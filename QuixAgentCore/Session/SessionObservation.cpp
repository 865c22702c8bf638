#include "Session/SessionObservation.h"

namespace quix {

void SessionObservation::reset()
{
    lastRequestObservation = publishedObservation;
    requestObservation.reset();
    publishedObservation = JSON();
    observationEstimate = JSON();
    observationGeneration += 1;
    observationRevision += 1;
}

} // namespace quix
