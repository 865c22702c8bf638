#include "Session/AgentSession.h"

#include "Concurrency/WakeSignal.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Session/ImageAttachments.h"
#include "Session/TurnProfile.h"
#include "Text/Text.h"

#include <algorithm>
#include <cmath>

namespace quix {

// Admission of a submission. Everything that can refuse a message is decided
// before the message touches a lane, so a refusal leaves the chat exactly as
// it was; only the state record can fail after the change, and then the lane
// and the receipts are put back as they were, unless the record reached the
// file (see writeStateOfChange). The receipt list is the chat's memory of
// every turn id it accepted: a "turn.submit" repeated after a lost reply finds
// its turn there (or in the history) and is refused, never queued twice.

namespace {

// The decimal digits of a non-negative finite double's shortest text, scaled
// to `places` decimals and rounded half away from zero: 2.005 at two places
// gives "201". The shortest text, not the binary value, decides the halves.
std::string scaledDecimal(double value, int places)
{
    const std::string text = Text::formatDouble(value);
    std::string digits;
    int exponent = 0;
    std::size_t position = 0;
    int fractionDigits = 0;
    bool inFraction = false;
    for (; position < text.size(); ++position) {
        const char character = text[position];
        if (character == '.') {
            inFraction = true;
            continue;
        }
        if (character == 'e' || character == 'E')
            break;
        digits.push_back(character);
        if (inFraction)
            ++fractionDigits;
    }
    if (position < text.size()) {
        const std::optional<std::int64_t> written = Text::parseInt64(std::string_view(text).substr(position + 1).starts_with('+')
                ? std::string_view(text).substr(position + 2)
                : std::string_view(text).substr(position + 1));
        exponent = static_cast<int>(written.value_or(0));
    }
    const int shift = exponent - fractionDigits + places;
    std::string kept;
    bool roundUp = false;
    if (shift >= 0) {
        kept = digits + std::string(static_cast<std::size_t>(shift), '0');
    } else {
        const auto dropped = static_cast<std::size_t>(-shift);
        if (dropped > digits.size())
            return "0";
        kept = digits.substr(0, digits.size() - dropped);
        roundUp = digits[digits.size() - dropped] >= '5';
    }
    if (kept.empty())
        kept = "0";
    if (roundUp) {
        std::size_t index = kept.size();
        while (index > 0) {
            --index;
            if (kept[index] != '9') {
                ++kept[index];
                break;
            }
            kept[index] = '0';
            if (index == 0)
                kept.insert(kept.begin(), '1');
        }
    }
    const std::size_t firstDigit = kept.find_first_not_of('0');
    return firstDigit == std::string::npos ? "0" : kept.substr(firstDigit);
}

} // namespace

bool AgentSession::isRunActive() const noexcept
{
    return runTask_.has_value() && state_ == SessionState::running;
}

bool AgentSession::isQueueHeld() const noexcept
{
    if (runTask_ || !lanes_.queuePaused)
        return false;
    return !lanes_.lanesEmpty() || budget_.holdsPausedWork();
}

void AgentSession::checkSubmission(const Submission& submission, bool steer)
{
    refuseClosed();
    if (submission.text.empty() && submission.skills.empty() && submission.attachments.empty())
        throw AgentError("empty_message", "Enter a message or select a skill");
    if (submission.text.size() > Submission::textLimit)
        throw AgentError("queue_limit", "Message or queue limit exceeded");
    if (lanes_.pendingCount() >= pendingSubmissionLimit)
        throw AgentError("queue_limit", "Message or queue limit exceeded");
    const bool knownTurn = lanes_.hasReceipt(submission.turnID)
        || std::any_of(history_.begin(), history_.end(), [&](const ChatMessage& message) { return message.id == submission.turnID; });
    if (knownTurn)
        throw AgentError("duplicate_turn", "Turn identity already accepted; no duplicate submission was made");

    const Profile turnProfile = profile_.applyingOverride(turnOverride(submission));
    if (!submission.attachments.empty()) {
        if (!declaresImageInput(turnProfile))
            throw AgentError("unsupported_image", "Selected model does not declare image support");
        // The prepared images are not kept: delivery prepares them again, so
        // a file that changes while the message waits is caught there too.
        const std::vector<JSON> prepared = validateImageAttachments(submission.attachments);
        const auto images = std::count_if(prepared.begin(), prepared.end(),
            [](const JSON& part) { return JSON::member(part, "type").stringIfAny() && *JSON::member(part, "type").stringIfAny() == "image"; });
        if (static_cast<std::size_t>(images) != submission.attachments.size())
            throw AgentError("attachment_unreadable", "An image could not be prepared for the model; select another");
    }

    if (steer) {
        if (!isRunActive())
            throw AgentError("not_running", "Steering requires an active run; send a normal message");
        return;
    }
    // With a run active or an edit open the message waits; the spend is
    // checked when it is delivered.
    if (!runTask_ && !lanes_.queueEdits.hold)
        costLimitReachedError();
}

JSON AgentSession::submit(Submission submission, bool steer, std::optional<std::int64_t> stopCount)
{
    if (stopCount && *stopCount != stopCount_)
        throw AgentError("submission_stopped", "The chat was stopped while preparing this message. Send it again when ready.");
    checkSubmission(submission, steer);

    const bool held = isQueueHeld();
    std::vector<Submission>& lane = steer ? lanes_.steering : lanes_.queue;
    const JSON::Array previousCommands = lanes_.commands;
    lane.push_back(submission);
    recordCommandStatus(submission, "queued");
    const StateWrite written = writeStateOfChange([&] {
        // The whole receipt list goes back, not only this turn's receipt:
        // recording it may have pushed the oldest receipt out of the newest
        // 128, and that one must not be lost by a write that did not happen.
        lane.pop_back();
        setCommands(previousCommands);
    });

    if (steer)
        publishSteeringQueued();
    else
        publishEvent("queue.changed");
    if (written == StateWrite::uncertain)
        throw uncertainStateWrite();

    const bool queued = held || lanes_.queueEdits.hold || runTask_;
    if (!queued && synchronizeBeforeRun() == StateWrite::uncertain)
        throw uncertainStateWrite();
    std::string delivery;
    if (lanes_.queueEdits.hold)
        delivery = "after-edit";
    else if (steer)
        delivery = "after-current-model-tool-turn";
    else if (held)
        delivery = "after-resume";
    else if (runTask_)
        delivery = "after-run-would-stop";
    else
        delivery = "start";
    if (!queued) {
        lanes_.queuePaused = false;
        startRun();
    }
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "turnId", JSON(submission.turnID) },
        { "queued", JSON(queued) },
        { "queueCount", JSON(lanes_.queue.size()) },
        { "delivery", JSON(std::move(delivery)) },
    });
}

void AgentSession::recordCommandStatus(const Submission& submission, const std::string& status)
{
    JSON receipt = JSON::makeObject({
        { "commandId", JSON(submission.commandID) },
        { "turnId", JSON(submission.turnID) },
        { "status", JSON(status) },
        { "state", JSON(status) },
    });
    if (JSON* existing = lanes_.receipt(submission.turnID))
        *existing = std::move(receipt);
    else
        lanes_.commands.push_back(std::move(receipt));
    bumpCommandsGeneration();
    if (lanes_.commands.size() > SessionStateRecord::fullListReceipts) {
        lanes_.commands.erase(lanes_.commands.begin(), lanes_.commands.end() - static_cast<std::ptrdiff_t>(SessionStateRecord::fullListReceipts));
        bumpCommandsGeneration();
    }
}

void AgentSession::publishSteeringQueued()
{
    publishEvent("steering.queued");
    if (!delegation_.agentCoordinator)
        return;
    wakeFamilyMember(id_);
}

void AgentSession::wakeFamilyMember(std::string key)
{
    // A detached wake: its only effect is a signal, which may come after the
    // reply.
    (void)spawnTask(strand(), [](std::shared_ptr<AgentSteeringCoordinator> coordinator, std::string key) -> asio::awaitable<void> {
        const std::shared_ptr<WakeSignal> signal = co_await coordinator->wakeSignal(std::move(key));
        if (signal)
            signal->notifyAll();
    }(delegation_.agentCoordinator, std::move(key)),
        "family member wake");
}

bool AgentSession::hasSkillUpdatedMessage() const
{
    if (!lanes_.skillUpdatedTurnID)
        return false;
    return lanes_.find(*lanes_.skillUpdatedTurnID) != nullptr;
}

// --- Services of the budget and the run loop the queue relies on -----------

std::string AgentSession::formatLimitUSD(double value)
{
    if (!(value > 0) || !std::isfinite(value))
        return "$0.00";
    std::string micros = scaledDecimal(value, 6);
    if (micros.size() < 5) {
        if (micros == "0")
            return "<$0.000001";
        micros.insert(0, 6 - micros.size(), '0');
        std::string fraction = micros;
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        return "$0." + fraction;
    }
    std::string cents = scaledDecimal(value, 2);
    if (cents.size() < 3)
        cents.insert(0, 3 - cents.size(), '0');
    return "$" + cents.substr(0, cents.size() - 2) + "." + cents.substr(cents.size() - 2);
}

void AgentSession::costLimitReachedError() const
{
    if (budget_.accountingFailure)
        throw *budget_.accountingFailure;
    if (!budget_.costLimitUSD || *budget_.costLimitUSD > budget_.spend.usd)
        return;
    throw AgentError("cost_limit",
        "This chat reached its " + formatLimitUSD(*budget_.costLimitUSD) + " cost limit (" + formatLimitUSD(budget_.spend.usd)
            + " spent). Raise the limit to continue.");
}

bool AgentSession::hasContinuableWork() const
{
    if (delegation_.subagents.hasOrigin() || runTask_ || closed_ || lanes_.queueEdits.hold || titleTask_ || toolsDisabled())
        return false;
    // Side chats that still hold the pause count as the chat's own.
    if (budget_.holdsPausedWork() || !budget_.costPausedMembers.empty())
        return true;
    // The newest message the next request would send decides: a user message,
    // a tool result or a compaction summary invites the model to go on.
    for (auto message = context_.rbegin(); message != context_.rend(); ++message) {
        if (!message->replayEligible || requestContext_.requestExclusions.contains(message->id))
            continue;
        return message->role == "user" || message->role == "toolResult"
            || (message->role == "system" && message->kind == "compaction");
    }
    // FIXME: a family message waiting for this chat also counts, once the
    // agent family state is kept by the session.
    return false;
}

void AgentSession::checkResumeToken(const std::optional<JSON>& token) const
{
    if (!token || JSON::isNull(*token))
        return;
    const std::string* text = token->stringIfAny();
    if (text && *text == resumeToken())
        return;
    throw AgentError("resume_superseded", "This Resume was prepared before the chat was stopped. Choose Resume again to go on.");
}

} // namespace quix
