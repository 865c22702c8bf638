#include "Session/AgentSession.h"

#include "Values/ISOTime.h"
#include "Values/RandomUUID.h"

namespace quix {

void AgentSession::finishHeldCompaction() noexcept
{
    compaction_.manualCompactionInFlight = false;
    compaction_.manualCompactionInFlightFocus.reset();
    budget_.costPendingCompaction = false;
    budget_.costPendingCompactionFocus.reset();
}

void AgentSession::emptyPartialReply()
{
    streaming_.partialTimeline.finish("interrupted");
    streaming_.forget();
    streaming_.partialTimeline = ResponseTimeline();
    streaming_.partialGeneration += 1;
    setModelActive(false);
}

void AgentSession::recordReasoningWithheld(const std::string& rejection, const std::string& route,
    const std::vector<std::string>& replies, bool own, const std::optional<std::string>& rule)
{
    JSON data = JSON::makeObject({
        { "rejection", JSON(rejection) },
        { "route", JSON(route) },
        { "replies", JSON(JSON::Array(replies.begin(), replies.end())) },
        { "own", JSON(own) },
        { "at", JSON(ISOTime::now()) },
    });
    if (rule)
        JSON::setMember(data, "rule", JSON(*rule));
    if (journal_) {
        journal_->append(JSON::makeObject({
                             { "type", JSON("custom") },
                             { "customType", JSON("quix-app.reasoning-withheld.v1") },
                             { "data", std::move(data) },
                         }),
            randomUUIDText(), runTask_ ? SessionJournal::Sync::No : SessionJournal::Sync::Yes);
    }
    requestContext_.reasoningWithheld[route].insert(replies.begin(), replies.end());
    markContextChanged("reasoning-withheld");
}

} // namespace quix
