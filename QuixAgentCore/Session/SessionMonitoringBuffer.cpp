#include "Session/SessionMonitoringBuffer.h"

#include "Accounting/RequestObservation.h"

namespace quix {

namespace {

std::int64_t seqOf(const JSON& record)
{
    return JSON::integerValue(JSON::member(record, "seq")).value_or(0);
}

} // namespace

void SessionMonitoringBuffer::append(JSON record, double observedAt)
{
    sequence_ += 1;
    if (!record.objectIfAny())
        record = JSON(JSON::Object {});
    JSON::setMember(record, "seq", JSON(static_cast<double>(sequence_)));
    JSON::setMember(record, "observedAt", JSON(observedAt));
    records_.push_back(std::move(record));
    while (records_.size() > recordLimit)
        records_.pop_front();
}

bool SessionMonitoringBuffer::notePhase(std::string phase, double observedAt)
{
    if (phase_ == phase)
        return false;
    phase_ = phase;
    append(JSON::makeObject({ { "kind", JSON("phase") }, { "phase", JSON(std::move(phase)) } }), observedAt);
    return true;
}

void SessionMonitoringBuffer::recordObservation(const RequestObservation& observation, double observedAt)
{
    if (attempt_ != observation.attemptID) {
        generation_ += 1;
        attempt_ = observation.attemptID;
    }
    append(JSON::makeObject({
               { "kind", JSON("request") },
               { "generation", JSON(static_cast<double>(generation_)) },
               { "attemptID", JSON(observation.attemptID) },
               { "purpose", JSON(observation.purpose) },
               { "requestedModel", JSON(observation.requestedModel) },
               { "usage", observation.fields },
               { "status", observation.fieldStatus },
               { "fieldPhase", observation.fieldPhase },
               { "phase", JSON(observation.phase) },
               { "sourceEvent", JSON(observation.sourceEvent) },
               { "receivedAt", JSON(observation.receivedAt) },
               { "eventSequence", observation.eventSequence ? JSON(static_cast<double>(*observation.eventSequence)) : JSON() },
               { "telemetry", observation.monitoring },
           }),
        observedAt);
}

JSON SessionMonitoringBuffer::page(std::optional<std::int64_t> cursor, const std::optional<std::string>& epoch,
    std::string_view currentEpoch) const
{
    const std::int64_t after = cursor && epoch && *epoch == currentEpoch ? *cursor : 0;
    const std::int64_t first = records_.empty() ? 1 : JSON::integerValue(JSON::member(records_.front(), "seq")).value_or(1);
    // `first - 1` is only formed once `after < first` holds, so it cannot
    // overflow.
    const bool gap = after < first && after != first - 1;

    JSON::Array events;
    for (const JSON& record : records_)
        if (seqOf(record) > after)
            events.push_back(record);
    return JSON::makeObject({
        { "epoch", JSON(currentEpoch) },
        { "cursor", JSON(static_cast<double>(sequence_)) },
        { "gap", JSON(gap) },
        { "events", JSON(std::move(events)) },
    });
}

} // namespace quix
