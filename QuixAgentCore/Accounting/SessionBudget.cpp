#include "Accounting/SessionBudget.h"

#include "Concurrency/WakeSignal.h"

namespace quix {

SessionBudget::SessionBudget()
    : costResumeWake(std::make_shared<WakeSignal>())
{
}

void SessionBudget::mirrorStopCount(std::int64_t count)
{
    CostPauseClock::Update update;
    update.stops = count;
    costPauseClock->update(update);
}

void SessionBudget::mirrorCostResumeCount(std::int64_t count)
{
    costResumeCount = count;
    CostPauseClock::Update update;
    update.resumes = count;
    costPauseClock->update(update);
}

void SessionBudget::mirrorCostPauseCount(std::int64_t count)
{
    costPauseCount = count;
    CostPauseClock::Update update;
    update.pauses = count;
    costPauseClock->update(update);
}

void SessionBudget::mirrorCostPaused(bool paused)
{
    costPaused = paused;
    CostPauseClock::Update update;
    update.paused = paused;
    costPauseClock->update(update);
}

} // namespace quix
