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
// answers "journal_uncertain". The records' synchronization is deferred to the
// journal's sync worker; the host answers after awaiting it, so many commands
// in flight share one synchronization.

namespace {

AgentError queueMissing()
{
    return AgentError("queue_missing", "Queued message is no longer pending");
}

AgentError queueEditActive()
{
    return AgentError("queue_edit_active", "Finish or cancel the queued edit first");
}

} // namespace

JSON AgentSession::readQueued(const std::string& turnID) const
{
    std::string lane;
    const Submission* message = lanes_.find(turnID, &lane);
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
    if (lanes_.queueEdits.hold && lanes_.queueEdits.hold->turnID == turnID) {
        const std::string editID = lanes_.queueEdits.hold->editID;
        (void)removeQueueEdit(editID);
        return;
    }
    const Submission* found = lanes_.find(turnID);
    if (!found)
        throw queueMissing();
    const Submission message = *found;

    const std::vector<Submission> previousQueue = lanes_.queue;
    const std::vector<Submission> previousSteering = lanes_.steering;
    const JSON::Array previousCommands = lanes_.commands;
    const SessionState previousState = state_;
    const bool previousPaused = lanes_.queuePaused;

    lanes_.remove(turnID);
    recordCommandStatus(message, "removed");
    if (!runTask_ && lanes_.lanesEmpty() && !hasContinuableWork()) {
        if (state_ != SessionState::error)
            state_ = SessionState::idle;
        lanes_.queuePaused = false;
    }
    const StateWrite written = writeStateOfChange([&] {
        lanes_.queue = previousQueue;
        lanes_.steering = previousSteering;
        setCommands(previousCommands);
        state_ = previousState;
        lanes_.queuePaused = previousPaused;
    });
    publishEvent("queue.changed");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::reorderQueue(const std::vector<std::string>& turnIDs)
{
    const std::set<std::string> requested(turnIDs.begin(), turnIDs.end());
    std::set<std::string> pending;
    for (const Submission& submission : lanes_.queue)
        pending.insert(submission.turnID);
    if (turnIDs.size() != lanes_.queue.size() || requested.size() != turnIDs.size() || requested != pending)
        throw AgentError("queue_order", "The new order must list every pending follow-up exactly once");
    if (lanes_.queueEdits.hold)
        throw queueEditActive();

    std::vector<Submission> reordered;
    reordered.reserve(lanes_.queue.size());
    for (const std::string& turnID : turnIDs) {
        const auto message = std::find_if(lanes_.queue.begin(), lanes_.queue.end(),
            [&](const Submission& submission) { return submission.turnID == turnID; });
        reordered.push_back(*message);
    }
    std::swap(lanes_.queue, reordered);
    const StateWrite written = writeStateOfChange([&] { std::swap(lanes_.queue, reordered); });
    publishEvent("queue.changed");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::updateQueued(const std::string& turnID, const std::string& text)
{
    if (lanes_.queueEdits.hold)
        throw queueEditActive();
    std::string lane;
    const Submission* found = lanes_.find(turnID, &lane);
    if (!found)
        throw queueMissing();
    if (text.empty() && found->attachments.empty() && found->skills.empty())
        throw AgentError("empty_message", "Enter a message or select a skill");
    if (text.size() > Submission::textLimit)
        throw AgentError("queue_limit", "Message or queue limit exceeded");

    std::vector<Submission>& messages = lane == "steering" ? lanes_.steering : lanes_.queue;
    const auto position = std::find_if(messages.begin(), messages.end(),
        [&](const Submission& submission) { return submission.turnID == turnID; });
    Submission previous = *position;
    position->text = text;
    const StateWrite written = writeStateOfChange([&] { *position = std::move(previous); });
    // A rewritten steering message is not news to a waiting family member:
    // only a new one wakes it.
    publishEvent(lane == "steering" ? "steering.queued" : "queue.changed");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::steerQueued(const std::string& turnID)
{
    const auto position = std::find_if(lanes_.queue.begin(), lanes_.queue.end(),
        [&](const Submission& submission) { return submission.turnID == turnID; });
    if (position == lanes_.queue.end())
        throw queueMissing();
    if (!isRunActive())
        throw AgentError("not_running", "Steering requires an active run; the message stays queued");
    if (lanes_.queueEdits.hold)
        throw queueEditActive();

    const std::vector<Submission> previousQueue = lanes_.queue;
    Submission message = *position;
    lanes_.queue.erase(position);
    lanes_.steering.push_back(std::move(message));
    const StateWrite written = writeStateOfChange([&] {
        lanes_.queue = previousQueue;
        lanes_.steering.pop_back();
    });
    publishSteeringQueued();
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::resumeQueue(const std::optional<JSON>& resumeToken)
{
    refuseClosed();
    checkResumeToken(resumeToken);
    if (runTask_)
        throw AgentError("session_busy", "Run already active");
    if (lanes_.queueEdits.hold)
        throw queueEditActive();
    if (budget_.holdsPausedWork())
        throw AgentError("cost_limit", "This chat is paused at its cost limit. Choose Resume to go on with the paused work.");

    const bool lanesEmpty = lanes_.lanesEmpty();
    // A run that ended at the cost limit can go on once the limit was raised;
    // its error is cleared in the same record that clears the pause.
    const bool clearsCostError = lanesEmpty && errorCode_ == "cost_limit" && !costLimitReached();
    const bool previousPaused = lanes_.queuePaused;
    const SessionState previousState = state_;
    const RunStatus previousStatus = runStatus_;
    const std::optional<std::string> previousMessage = errorMessage_;
    const std::optional<std::string> previousCode = errorCode_;

    lanes_.queuePaused = false;
    if (clearsCostError) {
        state_ = SessionState::idle;
        runStatus_ = RunStatus::idle;
        errorMessage_.reset();
        errorCode_.reset();
    }
    StateWrite written = writeStateOfChange([&] {
        lanes_.queuePaused = previousPaused;
        state_ = previousState;
        runStatus_ = previousStatus;
        errorMessage_ = previousMessage;
        errorCode_ = previousCode;
    });
    if (!lanesEmpty && written == StateWrite::durable)
        written = synchronizeBeforeRun();

    if (!lanesEmpty && written == StateWrite::durable) {
        startRun();
        return;
    }
    if (state_ != SessionState::error)
        state_ = SessionState::idle;
    publishEvent("state");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

void AgentSession::configureQueue(const JSON& params)
{
    const std::string* steering = JSON::member(params, "steeringMode").stringIfAny();
    const std::string* followUp = JSON::member(params, "followUpMode").stringIfAny();
    const std::string steeringMode = steering ? *steering : lanes_.steeringMode;
    const std::string followUpMode = followUp ? *followUp : lanes_.followUpMode;
    const auto isMode = [](const std::string& mode) { return mode == "one-at-a-time" || mode == "all"; };
    if (!isMode(steeringMode) || !isMode(followUpMode))
        throw AgentError("queue_mode", "Queue modes are one-at-a-time or all");

    std::string previousSteering = std::exchange(lanes_.steeringMode, steeringMode);
    std::string previousFollowUp = std::exchange(lanes_.followUpMode, followUpMode);
    const StateWrite written = writeStateOfChange([&] {
        lanes_.steeringMode = std::move(previousSteering);
        lanes_.followUpMode = std::move(previousFollowUp);
    });
    publishEvent("queue.changed");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();
}

} // namespace quix
