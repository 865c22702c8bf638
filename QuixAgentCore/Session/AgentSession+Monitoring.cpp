#include "Session/AgentSession.h"

#include "Session/SessionTime.h"

namespace quix {

void AgentSession::recordMonitoring(const RequestObservation& observation)
{
    observation_.monitoring.recordObservation(observation, uptimeMilliseconds());
    publishEvent("monitoring");
}

} // namespace quix
