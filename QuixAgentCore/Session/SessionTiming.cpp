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

} // namespace quix
