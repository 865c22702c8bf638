#include "Session/CostPauseClock.h"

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
