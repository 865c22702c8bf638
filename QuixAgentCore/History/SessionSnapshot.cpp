#include "History/SessionSnapshot.h"

#include "Concurrency/Clock.h"
#include "History/Rows/ToolCallStates.h"
#include "Session/AgentSession.h"
#include "Session/SessionTime.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>
#include <string>

namespace quix {

namespace {

JSON optionalText(const std::optional<std::string>& text)
{
    return text ? JSON(*text) : JSON();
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


// The tools running now, each name once, in order, at most 16.
JSON runningToolNames(const AgentSession& session)
{
    std::set<std::string> names;
    for (const auto& [callID, state] : session.toolCalls().states) {
        if (JSON::stringValue(JSON::member(state, "state")) != "running")
            continue;
        if (std::optional<std::string> name = JSON::stringValue(JSON::member(state, "name")))
            names.insert(std::move(*name));
    }
    JSON::Array list;
    for (const std::string& name : names) {
        if (list.size() == 16)
            break;
        list.emplace_back(name);
    }
    return JSON(std::move(list));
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
        { "toolNames", runningToolNames(session) },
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

std::optional<std::string> stringParam(const JSON& params, std::string_view key)
{
    return JSON::stringValue(JSON::member(params, key));
}

bool boolParam(const JSON& params, std::string_view key, bool fallback)
{
    return JSON::boolValue(JSON::member(params, key)).value_or(fallback);
}

// The markers that place the shown rows in the chat's history.
void addHistoryMarkers(JSON& result, const AgentSession& session, const DisplayProjection& projection,
    const std::string& lineage)
{
    const std::vector<ChatMessage>& visible = session.visible();
    const auto count = static_cast<std::int64_t>(visible.size());
    const std::int64_t start = projection.start;
    JSON older;
    if ((start > 0 || session.olderRows() > 0) && start < count) {
        older = JSON::makeObject({
            { "incarnation", JSON(session.displayEpoch()) },
            { "lineage", JSON(lineage) },
            { "entry", JSON(visible[static_cast<std::size_t>(start)].id) },
        });
    }
    JSON follows;
    if (start > 0 && start <= count)
        follows = JSON(visible[static_cast<std::size_t>(start - 1)].id);
    JSON::setMember(result, "before", start > 0 ? JSON(start) : JSON());
    JSON::setMember(result, "historyIncarnation", JSON(session.displayEpoch()));
    JSON::setMember(result, "historyLineage", JSON(lineage));
    JSON::setMember(result, "historyOlder", std::move(older));
    JSON::setMember(result, "historyFollows", std::move(follows));
}

// The reply being streamed, as its own row with its tracked size.
std::optional<StreamingRow> streamingRowOf(AgentSession& session)
{
    if (const std::optional<std::string>& partial = session.partialID())
        return session.streamingRow(*partial);
    return std::nullopt;
}

} // namespace

JSON sessionDisplayRow(const AgentSession& session, const ChatMessage& message)
{
    const std::map<std::string, std::map<std::string, std::size_t>>& recorded = session.toolHistory().results;
    const auto positions = recorded.find(message.id);
    const ToolCallSources sources {
        .liveStates = &session.toolCalls().states,
        .liveOwners = &session.toolCalls().stateOwners,
        .recordedPositions = positions == recorded.end() ? nullptr : &positions->second,
        .history = &session.history(),
        .results = nullptr,
        .costPendingCalls = &session.costPendingCalls(),
        .reportsUnknownToolOutcomes = session.reportsUnknownToolOutcomes(),
    };
    return messageDisplayRow(message, sources, rowVersions(message, session.versions()));
}

JSON sessionSnapshot(AgentSession& session, const JSON& params)
{
    const JSON noParams = JSON(JSON::Object {});
    const JSON& given = JSON::isObject(params) ? params : noParams;
    const std::string revision = session.displayRevision();
    const std::optional<std::string> clientRevision = stringParam(given, "displayRevision");
    const bool rowsWanted = boolParam(given, "includeMessages", true) && clientRevision != revision;

    SessionReadModel& readModel = session.readModel();
    const DisplayProjection* projection = nullptr;
    std::optional<double> observedAt;
    if (rowsWanted) {
        projection = &readModel.currentProjection(session.visible(),
            [&session](const ChatMessage& message) { return sessionDisplayRow(session, message); },
            streamingRowOf(session));
        observedAt = readModel.takeObservations(projection->messages);
    } else if (readModel.cachedProjection()) {
        projection = &*readModel.cachedProjection();
    }

    JSON result = sessionSnapshot(std::as_const(session));
    JSON::setMember(result, "displayRevision", JSON(revision));
    if (stringParam(given, "commandsRevision") == JSON::stringValue(JSON::member(result, "commandsRevision"))) {
        result = JSON::membersExcluding(result, { "commands", "commandsRevision" });
    }
    if (projection)
        addHistoryMarkers(result, session, *projection, session.presentationTimeline());

    if (rowsWanted) {
        std::optional<JSON> delta;
        if (boolParam(given, "messageDelta", false) && clientRevision && clientRevision == readModel.sentRevision())
            delta = readModel.messageDelta(*projection);
        if (delta)
            JSON::setMember(result, "messageDelta", std::move(*delta));
        else
            JSON::setMember(result, "messages", JSON(projection->messages));
        readModel.recordSent(*projection, revision);
        if (observedAt)
            JSON::setMember(result, "displayObservedAt", JSON(*observedAt));
    }
    if (!boolParam(given, "includeMetrics", true))
        result = JSON::membersExcluding(result, { "context", "turnMetrics", "cost" });
    return result;
}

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
        { "turnMetrics", session.timing().turnMetrics(uptimeMilliseconds()) },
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
