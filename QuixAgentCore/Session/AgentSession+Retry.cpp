#include "Session/AgentSession.h"

#include "Session/TurnProfile.h"
#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix {

// Retrying resends the turn whose request failed without adding a second copy
// of the user's message: it prepares the session (the turn, the submission to
// resend, the retrying mark) and starts a run, and the run repeats the
// request. The model settings are the ones chosen now, not the failed turn's.
// When the state record cannot be written no run starts; the prepared fields
// stay and the chat is left idle with its error cleared.

namespace {

// The route a reasoning notice applies to: the profile's id and model.
std::string reasoningRoute(const Profile& profile)
{
    return profile.id + "\n" + profile.model;
}

} // namespace

void AgentSession::retryFailedRequest(const JSON& requestParams)
{
    const JSON params = JSON::isObject(requestParams) ? requestParams : JSON(JSON::Object {});
    refuseManagedSubagentControl();
    refuseClosed();
    if (runTask_)
        throw AgentError("session_busy", "Run already active");
    if (budget_.costPaused)
        throw AgentError("cost_limit", "This chat is paused at its cost limit. Choose Resume to go on with the paused work.");
    const AgentError nothingToRetry(AgentErrorCode::nothingToRetry, "There is no failed request to retry; send a new message instead");
    if (state_ != SessionState::error && state_ != SessionState::paused)
        throw nothingToRetry;
    const auto lastEligible = std::find_if(history_.rbegin(), history_.rend(), [](const ChatMessage& message) { return message.replayEligible; });
    if (lastEligible == history_.rend() || lastEligible->role == "assistant")
        throw nothingToRetry;

    std::string turnID = currentTurnID_;
    if (turnID.empty()) {
        const auto lastUser = std::find_if(history_.rbegin(), history_.rend(), [](const ChatMessage& message) { return message.role == "user"; });
        turnID = lastUser != history_.rend() ? lastUser->id : randomUUIDText();
    }

    Submission submission;
    if (retrySubmission_) {
        submission.commandID = retrySubmission_->commandID;
        submission.turnID = retrySubmission_->turnID;
        submission.text = retrySubmission_->text;
        submission.attachments = retrySubmission_->attachments;
        submission.skills = retrySubmission_->skills;
        submission.subagentModels = retrySubmission_->subagentModels;
        submission.textRevision = retrySubmission_->textRevision;
    } else {
        submission.commandID = randomUUIDText();
        submission.turnID = turnID;
    }
    readTurnSettings(submission, params);
    (void)profile_.applyingOverride(turnOverride(submission));

    const JSON& withoutReasoning = JSON::member(params, "withoutEarlierReasoning");
    if (!JSON::isNull(withoutReasoning))
        continueWithoutEarlierReasoning(JSON::stringValue(JSON::member(withoutReasoning, "rejection")));

    currentTurnID_ = submission.turnID;
    activeSubmission_ = submission;
    retrying_ = true;
    lanes_.queuePaused = false;
    errorMessage_.reset();
    errorCode_.reset();
    requestContext_.reasoningRejection.reset();
    try {
        (void)writeNativeState();
        // The run starts only on a journal that durably holds the prepared turn.
        if (journal_)
            journal_->synchronize();
    } catch (...) {
        // The prepared turn stays: the reasoning confirmation before it is
        // already in the journal, and putting its notice back would let a
        // second retry confirm it again under the same message id.
        state_ = SessionState::idle;
        publishEvent("state");
        throw;
    }
    startRun();
}

void AgentSession::continueWithoutEarlierReasoning(const std::optional<std::string>& rejection)
{
    const std::string* noticeID = requestContext_.reasoningRejection ? JSON::member(*requestContext_.reasoningRejection, "id").stringIfAny() : nullptr;
    if (errorCode_ != "reasoning_rejected" || !noticeID || !rejection || *noticeID != *rejection)
        throw AgentError("reasoning_confirmation_stale", "This chat has moved on since that notice was shown. Nothing was changed.");
    const JSON notice = *requestContext_.reasoningRejection;
    const std::string id = *noticeID;

    std::vector<std::string> replies;
    if (const JSON::Array* elements = JSON::member(notice, "replies").arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* reply = element.stringIfAny())
                replies.push_back(*reply);
        }
    }
    const std::string route = JSON::stringValue(JSON::member(notice, "route")).value_or(reasoningRoute(profile_));
    const bool own = JSON::boolValue(JSON::member(notice, "ownReasoning")).value_or(false);
    const std::optional<std::string> rule = JSON::stringValue(JSON::member(notice, "rule"));

    recordReasoningWithheld(id, route, replies, own, rule);

    const std::string model = JSON::stringValue(JSON::member(notice, "model")).value_or(profile_.model);
    ChatMessage confirmation("system", {});
    confirmation.id = "reasoning-continued:" + id;
    confirmation.kind = "notice";
    confirmation.displayText = std::string("Continued without earlier reasoning") + (own ? ", including its own" : "") + " \xC2\xB7 " + model;
    appendMessage(std::move(confirmation));

    requestContext_.reasoningRejection.reset();
    requestContext_.reasoningRetry = JSON::makeObject({
        { "id", JSON(id) },
        { "route", JSON(route) },
        { "own", JSON(own) },
        { "model", JSON::member(notice, "model") },
    });
    compaction_.automaticSummarySpent = false;
    compaction_.recheckCompactionOnRetry = true;
}

} // namespace quix
