#include "Session/AgentSession.h"

#include <algorithm>
#include <set>

namespace quix {

// The commands that look at and rearrange the two lanes without delivering
// anything. A message is found by its turn id, follow-ups first. Each command
// decides its refusals first, then changes the lanes, then writes the state
// record; when the write fails, every field it changed is put back (the
// receipt of a removal and the cleared pause of a resume included), so a
// failed command never leaves the chat in a state the journal does not hold.
// A record that reached the file but could not be synchronized is the
// exception: a reopened chat applies it, so the change stays and the command
// answers "journal_uncertain".

namespace {

const JSON emptyObject { JSON::Object {} };

AgentError queueMissing()
{
    return AgentError("queue_missing", "Queued message is no longer pending");
}

AgentError queueEditActive()
{
    return AgentError("queue_edit_active", "Finish or cancel the queued edit first");
}

void removeTurn(std::vector<Submission>& lane, const std::string& turnID)
{
    std::erase_if(lane, [&](const Submission& submission) { return submission.turnID == turnID; });
}

} // namespace

JSON AgentSession::readQueued(const std::string& turnID) const
{
    std::string lane;
    const Submission* message = findQueued(turnID, &lane);
    if (!message)
        throw queueMissing();
    return JSON::makeObject({
        { "turnId", JSON(message->turnID) },
        { "commandId", JSON(message->commandID) },
        { "kind", JSON(lane) },
        { "text", JSON(message->text) },
        { "textBytes", JSON(message->text.size()) },
    });
}

void AgentSession::removeQueued(const std::string& turnID)
{
    if (queueEdits_.hold && queueEdits_.hold->turnID == turnID) {
        const std::string editID = queueEdits_.hold->editID;
        (void)removeQueueEdit(editID);
        return;
    }
    const Submission* found = findQueued(turnID);
    if (!found)
        throw queueMissing();
    const Submission message = *found;

    const std::vector<Submission> previousQueue = queue_;
    const std::vector<Submission> previousSteering = steering_;
    const JSON::Array previousCommands = commands_;
    const SessionState previousState = state_;
    const bool previousPaused = queuePaused_;

    removeTurn(queue_, turnID);
    removeTurn(steering_, turnID);
    recordCommandStatus(message, "removed");
    if (!runTask_ && queue_.empty() && steering_.empty() && !hasContinuableWork()) {
        if (state_ != SessionState::error)
            state_ = SessionState::idle;
        queuePaused_ = false;
    }
    const StateWrite written = writeStateOfChange([&] {
        queue_ = previousQueue;
        steering_ = previousSteering;
        setCommands(previousCommands);
        state_ = previousState;
        queuePaused_ = previousPaused;
    });
    publishEvent("queue.changed", emptyObject);
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::reorderQueue(const std::vector<std::string>& turnIDs)
{
    const std::set<std::string> requested(turnIDs.begin(), turnIDs.end());
    std::set<std::string> pending;
    for (const Submission& submission : queue_)
        pending.insert(submission.turnID);
    if (turnIDs.size() != queue_.size() || requested.size() != turnIDs.size() || requested != pending)
        throw AgentError("queue_order", "The new order must list every pending follow-up exactly once");
    if (queueEdits_.hold)
        throw queueEditActive();

    std::vector<Submission> reordered;
    reordered.reserve(queue_.size());
    for (const std::string& turnID : turnIDs) {
        const auto message = std::find_if(queue_.begin(), queue_.end(),
            [&](const Submission& submission) { return submission.turnID == turnID; });
        reordered.push_back(*message);
    }
    std::swap(queue_, reordered);
    const StateWrite written = writeStateOfChange([&] { std::swap(queue_, reordered); });
    publishEvent("queue.changed", emptyObject);
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::updateQueued(const std::string& turnID, const std::string& text)
{
    if (queueEdits_.hold)
        throw queueEditActive();
    std::string lane;
    const Submission* found = findQueued(turnID, &lane);
    if (!found)
        throw queueMissing();
    if (text.empty() && found->attachments.empty() && found->skills.empty())
        throw AgentError("empty_message", "Enter a message or select a skill");
    if (text.size() > Submission::textLimit)
        throw AgentError("queue_limit", "Message or queue limit exceeded");

    std::vector<Submission>& messages = lane == "steering" ? steering_ : queue_;
    const auto position = std::find_if(messages.begin(), messages.end(),
        [&](const Submission& submission) { return submission.turnID == turnID; });
    Submission previous = *position;
    position->text = text;
    const StateWrite written = writeStateOfChange([&] { *position = std::move(previous); });
    // A rewritten steering message is not news to a waiting family member:
    // only a new one wakes it.
    publishEvent(lane == "steering" ? "steering.queued" : "queue.changed", emptyObject);
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::steerQueued(const std::string& turnID)
{
    const auto position = std::find_if(queue_.begin(), queue_.end(),
        [&](const Submission& submission) { return submission.turnID == turnID; });
    if (position == queue_.end())
        throw queueMissing();
    if (!isRunActive())
        throw AgentError("not_running", "Steering requires an active run; the message stays queued");
    if (queueEdits_.hold)
        throw queueEditActive();

    const std::vector<Submission> previousQueue = queue_;
    Submission message = *position;
    queue_.erase(position);
    steering_.push_back(std::move(message));
    const StateWrite written = writeStateOfChange([&] {
        queue_ = previousQueue;
        steering_.pop_back();
    });
    publishSteeringQueued();
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::resumeQueue(const std::optional<JSON>& resumeToken)
{
    if (closed_)
        throw AgentError("session_closed", "Session runtime is unloaded");
    checkResumeToken(resumeToken);
    if (runTask_)
        throw AgentError("session_busy", "Run already active");
    if (queueEdits_.hold)
        throw queueEditActive();
    if (costPaused_ || !costPendingCalls_.empty() || costPendingCompaction_)
        throw AgentError("cost_limit", "This chat is paused at its cost limit. Choose Resume to go on with the paused work.");

    const bool lanesEmpty = queue_.empty() && steering_.empty();
    // A run that ended at the cost limit can go on once the limit was raised;
    // its error is cleared in the same record that clears the pause.
    const bool clearsCostError = lanesEmpty && errorCode_ == "cost_limit" && !costLimitReached();
    const bool previousPaused = queuePaused_;
    const SessionState previousState = state_;
    const RunStatus previousStatus = runStatus_;
    const std::optional<std::string> previousMessage = errorMessage_;
    const std::optional<std::string> previousCode = errorCode_;

    queuePaused_ = false;
    if (clearsCostError) {
        state_ = SessionState::idle;
        runStatus_ = RunStatus::idle;
        errorMessage_.reset();
        errorCode_.reset();
    }
    const StateWrite written = writeStateOfChange([&] {
        queuePaused_ = previousPaused;
        state_ = previousState;
        runStatus_ = previousStatus;
        errorMessage_ = previousMessage;
        errorCode_ = previousCode;
    });

    if (!lanesEmpty && written == StateWrite::durable) {
        startRun();
        return;
    }
    if (state_ != SessionState::error)
        state_ = SessionState::idle;
    publishEvent("state", emptyObject);
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::configureQueue(const JSON& params)
{
    const std::string* steering = JSON::member(params, "steeringMode").stringIfAny();
    const std::string* followUp = JSON::member(params, "followUpMode").stringIfAny();
    const std::string steeringMode = steering ? *steering : steeringMode_;
    const std::string followUpMode = followUp ? *followUp : followUpMode_;
    const auto isMode = [](const std::string& mode) { return mode == "one-at-a-time" || mode == "all"; };
    if (!isMode(steeringMode) || !isMode(followUpMode))
        throw AgentError("queue_mode", "Queue modes are one-at-a-time or all");

    std::string previousSteering = std::exchange(steeringMode_, steeringMode);
    std::string previousFollowUp = std::exchange(followUpMode_, followUpMode);
    const StateWrite written = writeStateOfChange([&] {
        steeringMode_ = std::move(previousSteering);
        followUpMode_ = std::move(previousFollowUp);
    });
    publishEvent("queue.changed", emptyObject);
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

} // namespace quix
