#include "Session/SessionTiming.h"

namespace quix {

void SessionTiming::beginTurn(double now)
{
    begin = now;
    end.reset();
    turnModelMs = 0;
    turnToolMs = 0;
}

void SessionTiming::beginRun(double now)
{
    beginTurn(now);
    modelRequestsMs = 0;
    modelReplyMs = 0;
}

JSON SessionTiming::turnMetrics(double now) const
{
    const auto optionalNumber = [](const std::optional<double>& value) { return value ? JSON(*value) : JSON(); };
    JSON duration;
    if (begin)
        duration = JSON((end ? *end : now) - *begin);
    return JSON::makeObject({
        { "startedAt", optionalNumber(begin) },
        { "endedAt", optionalNumber(end) },
        { "durationMs", duration },
        { "elapsedMs", duration },
        { "modelMs", JSON(turnModelMs) },
        { "toolMs", JSON(turnToolMs) },
        { "sessionModelMs", optionalNumber(cumulativeModelMs) },
        { "sessionToolMs", optionalNumber(cumulativeToolMs) },
    });
}

} // namespace quix
