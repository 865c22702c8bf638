#include "Session/AgentSession.h"

#include "Session/TurnProfile.h"

#include <algorithm>

namespace quix {

// A Resume goes on in one of three ways: when the newest message of the
// context invites the model to go on (a user message, a tool result, a
// compaction summary), or calls or a compaction were held at the cost limit,
// the run starts again and sends the context as it stands, the way a retry
// does; otherwise the paused queue resumes; and a chat paused at its cost
// limit with nothing of its own left only leaves the pause. Its receipt
// carries the command key "continue:<commandId>" as its turn, so a repeat of
// the same Resume is answered from it and starts nothing.
//
// The whole command runs with the root chat's pause clock locked and then
// the chat's own, so no side chat or coordinator sees the pause state half
// changed; a Resume that fails puts back the pause state it found.

namespace {

JSON memberList(const std::vector<std::string>& members)
{
    JSON::Array list;
    for (const std::string& member : members)
        list.emplace_back(member);
    return JSON(std::move(list));
}

} // namespace

void AgentSession::dropReceipts(const std::string& turnID)
{
    // A Resume that failed leaves no receipt, so the same command may be sent
    // again.
    JSON::Array kept;
    for (const JSON& entry : lanes_.commands) {
        const std::string* turn = JSON::member(entry, "turnId").stringIfAny();
        if (!turn || *turn != turnID)
            kept.push_back(entry);
    }
    setCommands(std::move(kept));
}

JSON AgentSession::continuePausedWork(const std::string& commandID, const JSON& requestParams, std::int64_t stopMark)
{
    const CostPauseClock& root
        = budget_.sideBudgetParents.empty() ? *budget_.costPauseClock : *budget_.sideBudgetParents.back()->costPauseClock();
    JSON result;
    CostPauseClock::withBothLocked(root, *budget_.costPauseClock,
        [&] { result = continuePausedWorkLocked(commandID, requestParams, stopMark); });
    return result;
}

JSON AgentSession::continuePausedWorkLocked(const std::string& commandID, const JSON& requestParams, std::int64_t stopMark)
{
    const JSON params = JSON::isObject(requestParams) ? requestParams : JSON(JSON::Object {});
    refuseManagedSubagentControl();
    refuseWithoutSteering();
    refuseClosed();

    const std::string key = "continue:" + commandID;
    const auto receipt = std::find_if(lanes_.commands.rbegin(), lanes_.commands.rend(), [&](const JSON& entry) {
        const std::string* id = JSON::member(entry, "commandId").stringIfAny();
        return id && *id == commandID;
    });
    if (receipt != lanes_.commands.rend()) {
        const std::string* turn = JSON::member(*receipt, "turnId").stringIfAny();
        if (!turn || *turn != key)
            throw AgentError("command_conflict", "Command identity already used for another command");
        JSON duplicate = JSON::makeObject({
            { "accepted", JSON(true) },
            { "duplicate", JSON(true) },
            { "continued", JSON(true) },
            { "state", JSON::member(*receipt, "state") },
        });
        if (!budget_.costPausedMembers.empty())
            JSON::setMember(duplicate, "pausedMembers", memberList(budget_.costPausedMembers));
        return duplicate;
    }

    const AgentError superseded("resume_superseded",
        "This Resume was prepared before the chat was stopped. Choose Resume again to go on.");
    if (stopMark != stopCount_)
        throw superseded;
    checkResumeToken(JSON::member(params, "resumeToken"));
    if (runTask_)
        throw AgentError("session_busy", "Run already active");
    if (lanes_.queueEdits.hold)
        throw AgentError("queue_edit_active", "Finish or cancel the queued edit first");
    const CostPauseSnapshot snapshot = costPauseSnapshot();
    const bool wasPaused = snapshot.costPaused;
    // The limit may have been reached again since the budget check.
    if (wasPaused)
        costLimitReachedError();

    std::vector<std::string> members = delegation_.subagents.hasOrigin() ? std::vector<std::string> {} : budget_.costPausedMembers;
    const bool compactNow = budget_.costPendingCompaction && !titleTask_;
    // FIXME: a child turn of the family that is still at work is the chat's
    // own work too, once the session keeps the agent family's turns.
    const bool ownWork = compactNow;
    bool contextWork = false;
    for (auto message = context_.rbegin(); message != context_.rend(); ++message) {
        if (!message->replayEligible || requestContext_.requestExclusions.contains(message->id))
            continue;
        contextWork = message->role == "user" || message->role == "toolResult"
            || (message->role == "system" && message->kind == "compaction");
        break;
    }
    if (!contextWork)
        contextWork = !budget_.costPendingCalls.empty();

    const auto dropOnFailure = [&] {
        dropReceipts(key);
        restoreCostPause(snapshot);
    };

    if (titleTask_ || toolsDisabled() || !(contextWork || ownWork)) {
        if (lanes_.lanesEmpty()) {
            if (!wasPaused && members.empty())
                throw AgentError(AgentErrorCode::nothingToContinue, "There is nothing to resume; send a new message instead");
            return resumeFamilyOnly(commandID, key, wasPaused, std::move(members), snapshot);
        }
        Submission marker;
        marker.commandID = commandID;
        marker.turnID = key;
        recordCommandStatus(marker, "completed");
        if (wasPaused) {
            members = beginCostResume();
            const bool previousPaused = lanes_.queuePaused;
            lanes_.queuePaused = false;
            StateWrite written = writeStateOfChange([&] {
                lanes_.queuePaused = previousPaused;
                dropOnFailure();
            });
            if (written == StateWrite::durable)
                written = synchronizeBeforeRun();
            if (written == StateWrite::uncertain) {
                publishEvent("state");
                throw uncertainStateWrite();
            }
            startRun();
        } else {
            try {
                resumeQueue(std::nullopt);
            } catch (const AgentError& error) {
                // The receipt went into the record whose synchronization
                // failed: a reopened chat has it, so it stays.
                if (error.code != AgentErrorCode::journalUncertain)
                    dropOnFailure();
                throw;
            } catch (...) {
                dropOnFailure();
                throw;
            }
        }
        JSON result = JSON::makeObject({ { "accepted", JSON(true) }, { "continued", JSON(false) }, { "resumedQueue", JSON(true) } });
        if (wasPaused || !members.empty()) {
            JSON::setMember(result, "resumedFamily", JSON(true));
            JSON::setMember(result, "pausedMembers", memberList(members));
        }
        return result;
    }

    Submission submission;
    submission.commandID = commandID;
    submission.turnID = key;
    readTurnSettings(submission, params);
    (void)profile_.applyingOverride(turnOverride(submission));

    // The turn the continuation belongs to: the newest user message of the
    // context, or the turn of the newest reply or result, else the newest
    // user message shown.
    std::optional<std::string> turn;
    for (auto message = context_.rbegin(); message != context_.rend() && !turn; ++message) {
        if (message->role == "user")
            turn = message->id;
        else if (message->role != "system" && message->turn && !message->turn->empty())
            turn = message->turn;
    }
    if (!turn) {
        const auto user = std::find_if(visible_.rbegin(), visible_.rend(), [](const ChatMessage& m) { return m.role == "user"; });
        if (user != visible_.rend())
            turn = user->id;
    }

    const std::string previousTurn = currentTurnID_;
    const std::optional<Submission> previousSubmission = activeSubmission_;
    const bool previousPaused = lanes_.queuePaused;
    const std::optional<std::string> previousMessage = errorMessage_;
    const std::optional<std::string> previousCode = errorCode_;
    const JSON::Array previousCommands = lanes_.commands;

    if (turn)
        currentTurnID_ = *turn;
    activeSubmission_ = submission;
    lanes_.queuePaused = false;
    errorMessage_.reset();
    errorCode_.reset();
    budget_.familyWaitResume = !contextWork;
    compaction_.compactOnResume = compactNow;
    if (wasPaused)
        members = beginCostResume();
    recordCommandStatus(submission, "queued");
    // The first step of the run sends the context again without taking a
    // message from the lanes, as for a retry.
    retrying_ = true;
    StateWrite written = writeStateOfChange([&] {
        currentTurnID_ = previousTurn;
        activeSubmission_ = previousSubmission;
        lanes_.queuePaused = previousPaused;
        retrying_ = false;
        setCommands(previousCommands);
        restoreCostPause(snapshot);
        errorMessage_ = previousMessage;
        errorCode_ = previousCode;
    });
    if (written == StateWrite::durable)
        written = synchronizeBeforeRun();
    if (written == StateWrite::uncertain) {
        retrying_ = false;
        publishEvent("state");
        throw uncertainStateWrite();
    }
    startRun();
    JSON result = JSON::makeObject({ { "accepted", JSON(true) }, { "continued", JSON(true) } });
    if (compactNow)
        JSON::setMember(result, "compacting", JSON(true));
    if (wasPaused || !members.empty()) {
        JSON::setMember(result, "resumedFamily", JSON(true));
        JSON::setMember(result, "pausedMembers", memberList(members));
    }
    return result;
}

JSON AgentSession::resumeFamilyOnly(const std::string& commandID, const std::string& key, bool wasPaused,
    std::vector<std::string> members, const CostPauseSnapshot& snapshot)
{
    if (wasPaused)
        members = beginCostResume();
    Submission marker;
    marker.commandID = commandID;
    marker.turnID = key;
    recordCommandStatus(marker, "completed");
    const SessionState previousState = state_;
    const RunStatus previousStatus = runStatus_;
    lanes_.queuePaused = false;
    if (state_ != SessionState::error) {
        state_ = SessionState::idle;
        runStatus_ = RunStatus::idle;
    }
    try {
        if (wasPaused)
            finishCostResume(budget_.costPauseClock->generation(), false);
        else
            (void)writeNativeState(runTask_.has_value());
    } catch (...) {
        dropReceipts(key);
        restoreCostPause(snapshot);
        lanes_.queuePaused = true;
        state_ = previousState;
        runStatus_ = previousStatus;
        throw;
    }
    publishEvent("state");
    budget_.resumingCostPause = false;
    if (wasPaused && !budget_.costResumePending)
        publishPendingMembership();
    if (!delegation_.subagents.hasOrigin() && delegation_.agentCoordinator)
        startResumeChildren(budget_.costPauseClock->generation());
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "continued", JSON(false) },
        { "resumedFamily", JSON(true) },
        { "pausedMembers", memberList(members) },
    });
}

} // namespace quix
