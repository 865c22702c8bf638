#include "History/SessionSnapshot.h"

#include "Concurrency/Clock.h"
#include "Session/AgentSession.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace quix {

namespace {

JSON optionalText(const std::optional<std::string>& text)
{
    return text ? JSON(*text) : JSON();
}

JSON optionalNumber(const std::optional<double>& number)
{
    return number ? JSON(*number) : JSON();
}

// The compaction operation as the application reads it: the stored object
// without the ids of the messages it replaced.
JSON compactionJSON(const JSON& compaction)
{
    if (!JSON::isObject(compaction))
        return JSON(JSON::Object {});
    return JSON::membersExcluding(compaction, { "sourceIDs" });
}

JSON queueItems(const AgentSession& session)
{
    JSON::Array items;
    for (const Submission& submission : session.queue()) {
        JSON row = submission.queueRow();
        JSON::setMember(row, "kind", JSON("follow-up"));
        items.push_back(std::move(row));
    }
    for (const Submission& submission : session.steering()) {
        JSON row = submission.queueRow();
        JSON::setMember(row, "kind", JSON("steering"));
        JSON::setMember(row, "text", JSON("[Steering] " + JSON::stringValue(JSON::member(row, "text")).value_or("")));
        items.push_back(std::move(row));
    }
    return JSON(std::move(items));
}

JSON steeringItems(const AgentSession& session)
{
    JSON::Array items;
    for (const Submission& submission : session.steering())
        items.push_back(submission.queueRow());
    return JSON(std::move(items));
}

JSON turnMetrics(const AgentSession& session)
{
    const SessionTiming& timing = session.timing();
    JSON duration;
    if (timing.begin) {
        const double end = timing.end ? *timing.end : std::chrono::duration<double, std::milli>(uptimeNow()).count();
        duration = JSON(end - *timing.begin);
    }
    return JSON::makeObject({
        { "startedAt", optionalNumber(timing.begin) },
        { "endedAt", optionalNumber(timing.end) },
        { "durationMs", duration },
        { "elapsedMs", duration },
        { "modelMs", JSON(timing.turnModelMs) },
        { "toolMs", JSON(timing.turnToolMs) },
        { "sessionModelMs", optionalNumber(timing.cumulativeModelMs) },
        { "sessionToolMs", optionalNumber(timing.cumulativeToolMs) },
    });
}

JSON activity(const AgentSession& session)
{
    return JSON::makeObject({
        { "version", JSON(2) },
        { "phase", JSON(session.monitoringPhase()) },
        { "model", JSON(session.profile().model) },
        { "modelActive", JSON(session.modelActive()) },
        { "pendingFollowUps", JSON(session.queue().size()) },
        { "pendingSteering", JSON(session.steering().size()) },
        { "queuePaused", JSON(session.queuePaused()) },
        { "queueEditHeld", JSON(session.queueEdit().has_value()) },
    });
}

JSON latestSuccessfulCompaction(const AgentSession& session)
{
    const std::vector<ChatMessage>& context = session.context();
    const auto found = std::find_if(context.rbegin(), context.rend(),
        [](const ChatMessage& message) { return message.kind == "compaction"; });
    if (found == context.rend())
        return JSON();
    return JSON::makeObject({
        { "id", JSON(found->id) },
        { "detail", optionalText(found->detail) },
        { "operation", compactionJSON(found->compaction.value_or(JSON())) },
    });
}

// "output-limit" when an idle chat's newest task ended at the reply limit.
bool stoppedAtOutputLimit(const AgentSession& session)
{
    const std::vector<TaskPresentationRecord>& recent = session.recentTaskPresentations();
    return session.state() == SessionState::idle && !recent.empty() && recent.back().outcome == "output-limited";
}

} // namespace

JSON sessionSnapshot(const AgentSession& session)
{
    const std::size_t queueCount = session.queue().size() + session.steering().size();
    JSON result = JSON::makeObject({
        { "sessionId", JSON(session.id()) },
        { "seq", JSON(session.sequence()) },
        { "state", JSON(sessionStateName(session.state())) },
        { "runStatus", JSON(runStatusName(session.runStatus())) },
        { "settingsPending", JSON(session.hasPendingConfiguration()) },
        { "preflightError", optionalText(session.errorMessage()) },
        { "cost", session.costPayload() },
        { "side", session.parentInfo() },
        { "ephemeral", JSON(session.ephemeral()) },
        { "keeping", JSON(false) },
        { "keepRequested", JSON(false) },
        { "keepError", JSON() },
        { "queue", queueItems(session) },
        { "steering", steeringItems(session) },
        { "queueCount", JSON(queueCount) },
        { "queuePaused", JSON(session.queuePaused()) },
        { "continuable", JSON(session.hasContinuableWork()) },
        { "queueEdit", session.heldEditProjection() },
        { "queueEditRevision", JSON(session.queueEdits().revision) },
        { "path", optionalText(session.journalPath()) },
        { "total", JSON(session.visible().size()) },
        { "profileId", JSON(session.profile().id) },
        { "toolMode", JSON(session.readOnly() ? "read-only" : "editing") },
        { "turnMetrics", turnMetrics(session) },
        { "assistantMessageCount", JSON(session.assistantMessageCount()) },
        { "latestAssistantMessageId", optionalText(session.latestAssistantMessageID()) },
        { "activity", activity(session) },
        { "resumeToken", JSON(session.resumeToken()) },
        { "compaction", compactionJSON(session.compactionState()) },
        { "latestSuccessfulCompaction", latestSuccessfulCompaction(session) },
    });
    if (stoppedAtOutputLimit(session))
        JSON::setMember(result, "stoppedEarly", JSON("output-limit"));
    if (session.costPaused())
        JSON::setMember(result, "costPaused", JSON(true));
    if (session.errorCode() && session.errorMessage()) {
        if (*session.errorCode() != "skill_updated" || session.hasSkillUpdatedMessage()) {
            JSON::setMember(result, "errorCode", JSON(*session.errorCode()));
        } else {
            JSON::setMember(result, "preflightError",
                JSON("The run stopped for a queued message whose skill had changed, and that message is no longer "
                     "waiting. Retry request finishes the stopped turn."));
        }
        if (*session.errorCode() == "reasoning_rejected" && session.reasoningRejection()) {
            const JSON& rejection = *session.reasoningRejection();
            JSON::setMember(result, "reasoningRejection",
                JSON::isObject(rejection) ? JSON::membersExcluding(rejection, { "replies" }) : JSON(JSON::Object {}));
        }
    }
    JSON::setMember(result, "commands", JSON(session.commands()));
    JSON::setMember(result, "commandsRevision",
        JSON(session.displayEpoch() + ":" + std::to_string(session.commandsGeneration())));
    return result;
}

} // namespace quix
