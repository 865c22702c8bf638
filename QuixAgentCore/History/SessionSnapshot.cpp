#include "History/SessionSnapshot.h"

#include "Concurrency/Clock.h"
#include "History/Rows/SessionDisplay.h"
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

// The position of the context's newest compaction summary, looked up again
// only when the context may have changed.
std::optional<std::size_t> latestCompactionIndex(const AgentSession& session)
{
    const std::vector<ChatMessage>& context = session.context();
    std::optional<SessionDisplay::CompactionLookup>& cached = session.display().latestCompaction;
    if (cached && cached->contentGeneration == session.contentGeneration()
        && cached->contextMutation == session.contextMutation() && cached->contextSize == context.size()
        && (!cached->index || context[*cached->index].kind == "compaction"))
        return cached->index;
    const auto found = std::find_if(context.rbegin(), context.rend(),
        [](const ChatMessage& message) { return message.kind == "compaction"; });
    std::optional<std::size_t> index;
    if (found != context.rend())
        index = static_cast<std::size_t>(context.rend() - found) - 1;
    cached = SessionDisplay::CompactionLookup { session.contentGeneration(), session.contextMutation(), context.size(), index };
    return index;
}

JSON latestSuccessfulCompaction(const AgentSession& session)
{
    const std::optional<std::size_t> index = latestCompactionIndex(session);
    if (!index)
        return JSON();
    const ChatMessage& found = session.context()[*index];
    return JSON::makeObject({
        { "id", JSON(found.id) },
        { "detail", optionalText(found.detail) },
        { "operation", compactionJSON(found.compaction.value_or(JSON())) },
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

std::optional<std::int64_t> integralParam(const JSON& params, std::string_view key)
{
    return JSON::integerValue(JSON::member(params, key));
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

// --- The task presentation -----------------------------------------------------

// The running task as the snapshot shows it: the stored record with the live
// phase, the streamed reply, the request in flight and the running tool.
std::optional<TaskPresentationRecord> liveTask(const AgentSession& session)
{
    std::optional<TaskPresentationRecord> task = session.activeTaskPresentation();
    if (!task)
        return task;
    const RunStatus status = session.runStatus();
    if (session.state() == SessionState::stopping)
        task->phase = "stopping";
    else if (status == RunStatus::retrying)
        task->phase = "retrying";
    else if (status == RunStatus::compacting)
        task->phase = "compacting";
    else if (status == RunStatus::waitingTool)
        task->phase = "tools";
    else
        task->phase = session.modelActive() ? "model" : "preparing";
    if (session.partialID())
        task->assistantID = *session.partialID();
    if (const std::optional<RequestObservation>& observation = session.observation().requestObservation)
        task->attemptID = observation->attemptID;
    else
        task->attemptID.reset();
    task->preparingCalls = static_cast<std::int64_t>(session.partialToolSeen().size());
    task->currentTool.reset();
    for (const auto& [callID, state] : session.toolCalls().states) {
        if (JSON::stringValue(JSON::member(state, "state")) != "running")
            continue;
        if (std::optional<std::string> name = JSON::stringValue(JSON::member(state, "name"))) {
            task->currentTool = std::move(*name);
            break;
        }
    }
    return task;
}

// While a utility run (a title) goes on without a task of its own: what it
// does.
std::optional<std::string> utilityPhase(const AgentSession& session)
{
    if (!session.titleTask() || session.activeTaskPresentation())
        return std::nullopt;
    if (session.state() != SessionState::running && session.state() != SessionState::stopping)
        return std::nullopt;
    return std::string(session.runStatus() == RunStatus::compacting ? "compacting" : "preparing");
}

TaskPresentationProjection taskProjection(AgentSession& session)
{
    TaskPresentationProjection projection(session.id(), session.displayEpoch(), session.presentationTimeline(),
        session.sequence(), session.displayRevision(), liveTask(session), session.recentTaskPresentations(),
        utilityPhase(session));
    projection.completion = session.display().taskCompletion;
    return projection;
}

// Keeps the projection when it differs from the one presented last, apart
// from the counters every change raises; the revision of what is presented.
std::string presentTasks(AgentSession& session, const TaskPresentationProjection& projection)
{
    SessionDisplay& display = session.display();
    bool same = false;
    if (display.presentedTasks) {
        TaskPresentationProjection previous = *display.presentedTasks;
        previous.sequence = projection.sequence;
        previous.sourceRevision = projection.sourceRevision;
        same = previous == projection;
    }
    if (!same) {
        display.presentedTasks = projection;
        display.presentedTasksGeneration += 1;
    }
    return session.displayEpoch() + ":" + std::to_string(display.presentedTasksGeneration);
}

JSON taskProjectionJSON(const TaskPresentationProjection& projection)
{
    try {
        return JSON::parse(JSON::encodedData(projection.jsonValue()));
    } catch (const std::exception&) {
        return JSON();
    }
}

// --- The agent family ----------------------------------------------------------

// The messages of the family addressed to this session and not yet taken.
std::size_t pendingInboxMessages(const std::string& sessionID, const SubagentJournalState& subagents, const JSON& family)
{
    const JSON::Object* messages = JSON::member(family, "messages").objectIfAny();
    if (!messages)
        return 0;
    const bool child = subagents.hasOrigin();
    const std::optional<std::string> owner = JSON::stringValue(JSON::member(family, "ownerID"));
    std::size_t count = 0;
    for (const JSONMember& member : messages->members()) {
        const JSON& message = member.value;
        if (JSON::stringValue(JSON::member(message, "disposition")) != "pending")
            continue;
        if (!JSON::isNull(JSON::member(message, "type"))) {
            const std::optional<std::string> recipient = JSON::stringValue(JSON::member(message, "recipientChildID"));
            if ((recipient ? recipient : owner) == sessionID)
                count += 1;
        } else if (JSON::stringValue(JSON::member(message, "author")) == (child ? "parent" : "subagent")) {
            count += 1;
        }
    }
    return count;
}

std::size_t memberCount(const JSON& value)
{
    if (const JSON::Object* object = value.objectIfAny())
        return object->members().size();
    if (const JSON::Array* array = value.arrayIfAny())
        return array->size();
    return 0;
}

// The reply being streamed, as its own row with its tracked size.
std::optional<StreamingRow> streamingRowOf(AgentSession& session)
{
    if (const std::optional<std::string>& partial = session.partialID())
        return session.streamingRow(*partial);
    return std::nullopt;
}

} // namespace

JSON familySnapshotMembers(const std::string& sessionID, const std::string& displayEpoch,
    const SubagentJournalState& subagents)
{
    JSON result = JSON(JSON::Object {});
    const JSON& family = JSON::member(subagents.coding, "family");
    if (subagents.hasOrigin()) {
        std::optional<std::string> status = subagents.familyTurnStatus(sessionID);
        if (!status)
            status = JSON::stringValue(JSON::member(subagents.coding, "status"));
        JSON::setMember(result, "subagentStatus", JSON(status.value_or("interrupted")));
    }
    if (JSON::isObject(family)) {
        const JSON& turn = JSON::member(JSON::member(family, "turns"), sessionID);
        if (const std::optional<std::int64_t> number = JSON::integerValue(JSON::member(turn, "turn"))) {
            const std::string child = JSON::stringValue(JSON::member(turn, "childID")).value_or(sessionID);
            const JSON& delivery = JSON::member(JSON::member(family, "messages"), "result:" + child + ":" + std::to_string(*number));
            JSON::setMember(result, "subagentTurn", JSON(*number));
            JSON::setMember(result, "subagentDeliveryState",
                JSON(JSON::stringValue(JSON::member(delivery, "disposition")).value_or("pending")));
        }
        // Nothing in a chat waits on its family yet.
        JSON::setMember(result, "familyWaiting", JSON(false));
        JSON::setMember(result, "agentInboxPending", JSON(pendingInboxMessages(sessionID, subagents, family)));
    }
    if (subagents.hasPlans()) {
        const JSON& revision = JSON::member(family, "revision");
        std::string familyRevision;
        if (const std::optional<std::int64_t> number = JSON::integerValue(revision))
            familyRevision = std::to_string(*number);
        else if (const std::optional<std::string> text = JSON::stringValue(revision))
            familyRevision = *text;
        // The session keeps no count of its children's changes yet: 0.
        JSON::setMember(result, "subagentsRevision",
            JSON(displayEpoch + ":" + std::to_string(memberCount(JSON::member(subagents.coding, "plans")))
                + ":" + std::to_string(memberCount(JSON::member(subagents.coding, "outcomes"))) + ":"
                + familyRevision + ":0"));
    }
    return result;
}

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

    // Built and compared on every snapshot, so that its revision moves only
    // when the tasks do.
    const TaskPresentationProjection tasks = taskProjection(session);
    const std::string tasksRevision = presentTasks(session, tasks);
    if (stringParam(given, "taskPresentationRevision") != tasksRevision) {
        JSON::setMember(result, "taskPresentation", taskProjectionJSON(tasks));
        JSON::setMember(result, "taskPresentationRevision", JSON(tasksRevision));
    }
    const std::string observationRevision
        = session.displayEpoch() + ":" + std::to_string(session.observationRevision());
    if (stringParam(given, "contextObservationRevision") != observationRevision) {
        JSON::setMember(result, "contextObservationRevision", JSON(observationRevision));
        JSON::setMember(result, "requestObservation", session.observation().publishedObservation);
        JSON::setMember(result, "lastRequestObservation", session.observation().lastRequestObservation);
    }
    JSON::setMember(result, "monitoring",
        session.monitoring().page(integralParam(given, "monitoringCursor"), stringParam(given, "monitoringEpoch"),
            session.displayEpoch()));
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
        { "keepRequested", JSON(session.keepRequested()) },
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
    for (const JSONMember& member : JSON::objectMembers(
             familySnapshotMembers(session.id(), session.displayEpoch(), session.subagents())).members())
        JSON::setMember(result, member.key, member.value);
    JSON::setMember(result, "commands", JSON(session.commands()));
    JSON::setMember(result, "commandsRevision",
        JSON(session.displayEpoch() + ":" + std::to_string(session.commandsGeneration())));
    return result;
}

} // namespace quix
