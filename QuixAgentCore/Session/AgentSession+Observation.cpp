#include "Session/AgentSession.h"

#include "Concurrency/Clock.h"

#include <chrono>

namespace quix {

namespace {

double uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

} // namespace

std::uint64_t AgentSession::beginRequestObservation(const std::optional<Profile>& profile)
{
    const Profile& used = profile ? *profile : profile_;
    JSON::Object view;
    view.set("sessionID", JSON(id_));
    view.set("turnID", JSON(currentTurnID_));
    view.set("purpose", JSON(titleTask_ ? utilityPurpose_ : std::string("turn")));
    view.set("runtimeEpoch", JSON(displayEpoch_));
    view.set("replayRevision", JSON(static_cast<unsigned long long>(requestContext_.contextMutation)));
    view.set("phase", JSON("preparing"));
    view.set("requestedModel", JSON(used.model));
    view.set("contextWindow", JSON(static_cast<long long>(used.contextWindow)));
    view.set("attemptID", JSON());
    view.set("requestFingerprint", JSON());
    const std::uint64_t generation = observation_.begin(
        JSON(std::move(view)), requestContext_.currentContextCount.value_or(JSON()));
    publishEvent("request.usage");
    return generation;
}

void AgentSession::acceptRequestObservation(const RequestObservation& observation, std::uint64_t generation)
{
    if (closed_)
        return;
    const std::string purpose = titleTask_ ? utilityPurpose_ : std::string("turn");
    if (observation_.accept(observation, generation, id_, currentTurnID_, purpose, uptimeMilliseconds())
        == SessionObservation::Update::publish)
        publishRequestObservation();
}

void AgentSession::publishRequestObservation()
{
    if (observation_.publish(displayEpoch_, uptimeMilliseconds()))
        publishEvent("request.usage");
}

} // namespace quix
