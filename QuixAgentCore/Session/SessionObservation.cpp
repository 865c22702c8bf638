#include "Session/SessionObservation.h"

namespace quix {

namespace {

bool finished(const std::string& phase)
{
    return phase == "final" || phase == "interrupted";
}

} // namespace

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

std::uint64_t SessionObservation::begin(JSON view, JSON estimate)
{
    observationGeneration += 1;
    if (!JSON::isNull(publishedObservation))
        lastRequestObservation = publishedObservation;
    requestObservation.reset();
    observationEstimate = std::move(estimate);
    JSON::setMember(view, "generation", JSON(static_cast<unsigned long long>(observationGeneration)));
    JSON::setMember(view, "estimate", observationEstimate);
    publishedObservation = std::move(view);
    observationRevision += 1;
    return observationGeneration;
}

SessionObservation::Update SessionObservation::accept(const RequestObservation& observation, std::uint64_t generation,
    const std::string& sessionID, const std::string& turnID, const std::string& purpose, double now)
{
    if (generation != observationGeneration || observation.sessionID != sessionID || observation.turnID != turnID
        || observation.purpose != purpose)
        return Update::dropped;
    if (requestObservation) {
        if (requestObservation->attemptID != observation.attemptID)
            return Update::dropped;
        if (requestObservation->eventSequence && observation.eventSequence
            && *observation.eventSequence < *requestObservation->eventSequence)
            return Update::dropped;
        if (finished(requestObservation->phase) && !finished(observation.phase))
            return Update::dropped;
    }
    requestObservation = observation;
    if (observation.phase == "interim" && now - observationPublishedAt < interimPublicationMilliseconds)
        return Update::kept;
    return Update::publish;
}

bool SessionObservation::publish(const std::string& displayEpoch, double now)
{
    if (!requestObservation)
        return false;
    JSON view = requestObservation->jsonValue();
    JSON::setMember(view, "generation", JSON(static_cast<unsigned long long>(observationGeneration)));
    JSON::setMember(view, "contextRevision", JSON(displayEpoch));
    JSON::setMember(view, "runtimeEpoch", JSON(displayEpoch));
    JSON::setMember(view, "replayRevision", JSON::member(publishedObservation, "replayRevision"));
    JSON::setMember(view, "estimate", observationEstimate);
    if (JSON::equals(view, publishedObservation))
        return false;
    publishedObservation = std::move(view);
    observationRevision += 1;
    observationPublishedAt = now;
    return true;
}

} // namespace quix
