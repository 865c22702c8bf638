#include "Session/AgentSession.h"

#include "Session/TurnProfile.h"

#include <algorithm>

namespace quix {

// A Resume goes on in one of two ways: when the newest message of the context
// invites the model to go on (a user message, a tool result, a compaction
// summary), the run starts again and sends the context as it stands, the way
// a retry does; otherwise the paused queue resumes. Its receipt carries the
// command key "continue:<commandId>" as its turn, so a repeat of the same
// Resume is answered from it and starts nothing.
//
// Work held at the cost limit (the pause itself, held tool calls, a held
// compaction) needs the resume steps of the cost pause, which this host does
// not have yet: such a chat is refused before anything changes.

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
        if (!budget_.costPausedMembers.empty()) {
            JSON::Array members;
            for (const std::string& member : budget_.costPausedMembers)
                members.emplace_back(member);
            JSON::setMember(duplicate, "pausedMembers", JSON(std::move(members)));
        }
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
    if (budget_.holdsPausedWork())
        throw AgentError("cost_resume_unavailable",
            "This host cannot resume work held at the cost limit yet. Nothing was changed.");

    if (!hasContinuableWork()) {
        if (lanes_.lanesEmpty())
            throw AgentError(AgentErrorCode::nothingToContinue, "There is nothing to resume; send a new message instead");
        Submission marker;
        marker.commandID = commandID;
        marker.turnID = key;
        recordCommandStatus(marker, "completed");
        try {
            resumeQueue(std::nullopt);
        } catch (const AgentError& error) {
            // The receipt went into the record whose synchronization failed:
            // a reopened chat has it, so it stays.
            if (error.code != AgentErrorCode::journalUncertain)
                dropReceipts(key);
            throw;
        } catch (...) {
            dropReceipts(key);
            throw;
        }
        return JSON::makeObject({ { "accepted", JSON(true) }, { "continued", JSON(false) }, { "resumedQueue", JSON(true) } });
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
    recordCommandStatus(submission, "queued");
    // The first step of the run sends the context again without taking a
    // message from the lanes, as for a retry.
    retrying_ = true;
    StateWrite written = writeStateOfChange([&] {
        currentTurnID_ = previousTurn;
        activeSubmission_ = previousSubmission;
        lanes_.queuePaused = previousPaused;
        errorMessage_ = previousMessage;
        errorCode_ = previousCode;
        retrying_ = false;
        setCommands(previousCommands);
    });
    if (written == StateWrite::durable)
        written = synchronizeBeforeRun();
    if (written == StateWrite::uncertain) {
        retrying_ = false;
        publishEvent("state");
        throw uncertainStateWrite();
    }
    startRun();
    return JSON::makeObject({ { "accepted", JSON(true) }, { "continued", JSON(true) } });
}

} // namespace quix
