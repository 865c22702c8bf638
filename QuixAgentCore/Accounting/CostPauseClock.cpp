#include "Accounting/CostPauseClock.h"

namespace quix {

JSON SidePauseIntent::jsonValue() const
{
    return JSON::makeObject({ { "id", JSON(id) }, { "paused", JSON(paused) } });
}

std::optional<SidePauseIntent> SidePauseIntent::decode(const JSON& value)
{
    const std::optional<std::string> id = JSON::stringValue(JSON::member(value, "id"));
    const std::optional<bool> paused = JSON::boolValue(JSON::member(value, "paused"));
    if (!id || id->empty() || !paused)
        return std::nullopt;
    return SidePauseIntent { *id, *paused };
}

void CostPauseClock::update(const Update& update)
{
    const std::lock_guard lock(mutex_);
    if (update.pauses)
        pauses_ = *update.pauses;
    if (update.resumes)
        resumes_ = *update.resumes;
    if (update.stops)
        stops_ = *update.stops;
    if (update.paused)
        paused_ = *update.paused;
}

CostPauseGeneration CostPauseClock::generation() const
{
    const std::lock_guard lock(mutex_);
    return CostPauseGeneration { this, pauses_, resumes_, stops_, paused_ };
}

bool CostPauseGeneration::isCurrent(bool ignoringPauses) const
{
    if (!clock)
        return false;
    const std::lock_guard lock(clock->mutex_);
    return clock->live_ && clock->resumes_ == resumes && (ignoringPauses || clock->pauses_ == pauses);
}

bool CostPauseGeneration::isCurrentStop() const
{
    if (!clock)
        return false;
    const std::lock_guard lock(clock->mutex_);
    return isCurrent(false) && clock->stops_ == stops;
}

bool CostPauseGeneration::pausedIfCurrent() const
{
    if (!clock)
        return false;
    const std::lock_guard lock(clock->mutex_);
    return clock->live_ && clock->pauses_ == pauses && clock->paused_;
}

bool CostPauseGeneration::performIfCurrent(bool ignoringPauses, bool matchingPaused, const std::function<void()>& body) const
{
    if (!clock)
        return false;
    const std::lock_guard lock(clock->mutex_);
    if (!isCurrent(ignoringPauses) || (matchingPaused && clock->paused_ != paused))
        return false;
    body();
    return true;
}

void CostPauseClock::withBothLocked(const CostPauseClock& first, const CostPauseClock& second, const std::function<void()>& body)
{
    const std::lock_guard outer(first.mutex_);
    const std::lock_guard inner(second.mutex_);
    body();
}

bool CostPauseClock::isPaused() const
{
    const std::lock_guard lock(mutex_);
    return paused_;
}

bool CostPauseClock::acceptsWork() const
{
    const std::lock_guard lock(mutex_);
    return live_ && !closing_ && accepting_;
}

bool CostPauseClock::isLive() const
{
    const std::lock_guard lock(mutex_);
    return live_;
}

void CostPauseClock::setLive(bool live)
{
    const std::lock_guard lock(mutex_);
    live_ = live;
}

bool CostPauseClock::isClosing() const
{
    const std::lock_guard lock(mutex_);
    return closing_;
}

void CostPauseClock::setClosing(bool closing)
{
    const std::lock_guard lock(mutex_);
    closing_ = closing;
}

bool CostPauseClock::isAccepting() const
{
    const std::lock_guard lock(mutex_);
    return accepting_;
}

void CostPauseClock::setAccepting(bool accepting)
{
    const std::lock_guard lock(mutex_);
    accepting_ = accepting;
}

} // namespace quix
