#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Session/ImageAttachments.h"
#include "Session/SessionTime.h"
#include "Session/TaskPresentationSteps.h"
#include "Session/TurnProfile.h"
#include "ToolCalls/ToolExecuting.h"
#include "Text/Text.h"
#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix {

// Queued messages become conversation only at the run's safe points:
// follow-ups when a run starts or a turn has ended, steering messages after a
// model request and its tool calls, so a message never lands inside a tool
// exchange. A message moves from its lane into `delivering` (where it still
// counts against the queue limit and is journaled with the state) and from
// there into the history.
//
// Delivery suspends while it asks the tools, the resources and the family
// coordinator, and other commands of the chat run meanwhile. So the loop
// looks at the lane afresh before each message: a message removed in the
// meantime is skipped, and an edit opened in the meantime stops the loop. A
// failure before the message reached the history puts it back at the front of
// its lane with a "failed" receipt, to be tried again after a Resume; a
// failure after that leaves it in the history and only marks the receipt.

namespace {

std::vector<std::string> skillNames(const std::vector<FrozenSkill>& skills)
{
    std::vector<std::string> names;
    names.reserve(skills.size());
    for (const FrozenSkill& skill : skills)
        names.push_back(skill.name);
    return names;
}

// What the user message carries about its input: the attachments without
// their image bytes, and the skills as clients see them.
JSON userInput(const Submission& submission)
{
    JSON::Array attachments;
    attachments.reserve(submission.attachments.size());
    for (const JSON& attachment : submission.attachments)
        attachments.push_back(JSON::membersExcluding(attachment, { "data" }));
    JSON::Array skills;
    skills.reserve(submission.skills.size());
    for (const FrozenSkill& skill : submission.skills)
        skills.push_back(skill.summary());
    return JSON::makeObject({
        { "version", JSON(1) },
        { "attachments", JSON(std::move(attachments)) },
        { "skills", JSON(std::move(skills)) },
    });
}

// The turn's settings recorded with the message, each only when given.
JSON overrideMetadata(const Submission& submission)
{
    JSON metadata { JSON::Object {} };
    if (submission.model)
        JSON::setMember(metadata, "modelOverride", JSON(*submission.model));
    if (submission.thinkingLevel)
        JSON::setMember(metadata, "thinkingLevel", JSON(*submission.thinkingLevel));
    if (submission.contextWindow)
        JSON::setMember(metadata, "contextWindow", JSON(*submission.contextWindow));
    if (submission.maxOutputTokens)
        JSON::setMember(metadata, "maxOutputTokens", JSON(*submission.maxOutputTokens));
    if (submission.modelOutputLimit)
        JSON::setMember(metadata, "modelOutputLimit", JSON(*submission.modelOutputLimit));
    return metadata;
}

std::string skillRevokedMessage(const std::vector<FrozenSkill>& skills)
{
    return Resources::quotedNameList(skillNames(skills))
        + " changed or was removed after it was chosen. Choose it again to use the current version.";
}

} // namespace

asio::awaitable<bool> AgentSession::deliverFollowUps()
{
    co_return co_await deliverLane("follow-up");
}

asio::awaitable<bool> AgentSession::deliverSteering()
{
    co_return co_await deliverLane("steering");
}

asio::awaitable<bool> AgentSession::deliverLane(std::string laneWord)
{
    const bool steering = laneWord == "steering";
    std::vector<Submission>& lane = steering ? lanes_.steering : lanes_.queue;
    if (lane.empty() || lanes_.queueEdits.hold)
        co_return false;
    const std::size_t count = (steering ? lanes_.steeringMode : lanes_.followUpMode) == "all" ? lane.size() : 1;
    std::vector<std::string> noted;
    for (std::size_t index = 0; index < count; ++index)
        noted.push_back(lane[index].turnID);

    bool delivered = false;
    for (std::size_t round = 0; round < count; ++round) {
        if (lanes_.queueEdits.hold)
            break;
        const auto next = std::find_if(lane.begin(), lane.end(), [&](const Submission& submission) {
            return std::find(noted.begin(), noted.end(), submission.turnID) != noted.end();
        });
        if (next == lane.end())
            break;
        Submission message = *next;
        lane.erase(next);
        lanes_.delivering = std::make_pair(laneWord, message);
        // One follow-up turn receives the whole batch; a steering message
        // joins the open task unless none is open.
        const bool opensTurn = steering ? (!activeTaskPresentation_ && !titleTask_) : round == 0;

        std::exception_ptr failure;
        try {
            co_await deliverSubmission(message, laneWord, opensTurn);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            lanes_.skillRefreshedTurns.erase(message.turnID);
            delivered = true;
            continue;
        }
        lanes_.delivering.reset();
        if (historyHasUserTurn(message.turnID)) {
            recordCommandStatus(message, "failed");
            std::rethrow_exception(failure);
        }
        lane.insert(lane.begin(), message);
        recordCommandStatus(message, "failed");
        const std::exception_ptr explained = co_await explainSkillChange(message, failure);
        std::rethrow_exception(explained);
    }
    co_return delivered;
}

asio::awaitable<std::vector<std::string>> AgentSession::capabilityNames()
{
    const std::shared_ptr<ToolExecuting> tools = tools_;
    co_return co_await tools->capabilities(readOnly_);
}

asio::awaitable<void> AgentSession::deliverSubmission(Submission submission, std::string lane, bool opensTurn)
{
    auto self = shared_from_this();
    delegation_.turnSubagentModels = submission.subagentModels ? *submission.subagentModels : delegation_.subagentModelGrants;
    const Profile turnProfile = profile_.applyingOverride(turnOverride(submission));
    if (activeSubmission_ && activeSubmission_->turnID.starts_with("continue:") && activeSubmission_->turnID != submission.turnID)
        recordCommandStatus(*activeSubmission_, "complete");
    if (opensTurn) {
        timing_.beginTurn(uptimeMilliseconds());
        beginTaskPresentation(submission.turnID);
        publishEvent("state");
    }

    const std::vector<std::string> names = co_await capabilityNames();
    if (!submission.skills.empty()) {
        const std::shared_ptr<Resources> resources = resources_;
        if (!resources)
            throw AgentError("skill_revoked", skillRevokedMessage(submission.skills));
        co_await resources->recheckQueuedSkills(submission.skills, names);
    }
    if (const std::shared_ptr<Resources> resources = resources_) {
        ResourceSnapshot snapshot = co_await resources->currentSnapshot();
        appliedRevision_ = snapshot.revision;
        appliedSnapshot_ = std::move(snapshot);
    }
    co_await checkCancellation();

    // FIXME: read the images on the worker pool once the session is given
    // one; they are bounded (four of at most 8 MiB) but read on the actor.
    const std::vector<JSON> images = validateImageAttachments(submission.attachments);
    if (!images.empty() && !declaresImageInput(turnProfile))
        throw AgentError("unsupported_image", "Selected model does not declare image support");

    const std::string text = composeUserText(submission.text, submission.skills, submission.turnID);
    std::vector<JSON> content;
    if (!text.empty() || images.empty())
        content.push_back(textContentPart(text));
    content.insert(content.end(), images.begin(), images.end());
    ChatMessage message("user", std::move(content));
    message.id = submission.turnID;
    message.displayText = submission.text;
    message.userInput = userInput(submission);
    message.turn = submission.turnID;
    message.taskRootID = opensTurn ? std::optional<std::string>(submission.turnID) : taskRootID_;
    if (activeTaskPresentation_)
        message.taskExecutionID = activeTaskPresentation_->executionID;
    message.inputLane = lane;
    message.contextNote = sideModeNote();
    // FIXME: a delegated child's family message with its delivery record (and
    // the family run record of a new turn) join here once the agent family is
    // kept by the session.

    const ChatMessage recorded = recordMessage(std::move(message), overrideMetadata(submission));
    if (opensTurn) {
        compaction_.automaticSummarySpent = false;
        requestContext_.reasoningRetry.reset();
    }
    if (lanes_.delivering && lanes_.delivering->second.turnID == submission.turnID)
        lanes_.delivering.reset();
    taskRootID_ = recorded.taskRootID;
    boundary_ = context_.messages();
    currentTurnID_ = submission.turnID;
    activeSubmission_ = submission;
    retrySubmission_.reset();

    recordCommandStatus(submission, "delivered");
    (void)writeNativeState(true);
    publishEvent("message_end");
}

asio::awaitable<std::exception_ptr> AgentSession::explainSkillChange(Submission submission, std::exception_ptr error)
{
    auto self = shared_from_this();
    bool revoked = false;
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& failure) {
        revoked = failure.code == "skill_revoked";
    } catch (...) {
        // Any other failure is passed on as it is.
    }
    const std::shared_ptr<Resources> resources = resources_;
    if (!revoked || submission.skills.empty() || !resources)
        co_return error;

    Resources::SkillRefresh refresh;
    try {
        const std::vector<std::string> names = co_await capabilityNames();
        refresh = co_await resources->refreshQueuedSkills(submission.skills, names);
    } catch (...) {
        co_return error;
    }
    if (refresh.updated.empty() && refresh.removed.empty())
        co_return error;
    // The chat went on while the skills were reread: the message may be under
    // an edit, gone, or changed since the attempt; then it is not touched.
    const bool cancelled = co_await isCancelled();
    if ((lanes_.queueEdits.hold && lanes_.queueEdits.hold->turnID == submission.turnID) || cancelled)
        co_return error;
    std::string laneWord;
    if (!lanes_.find(submission.turnID, &laneWord))
        co_return error;
    std::vector<Submission>& lane = laneWord == "steering" ? lanes_.steering : lanes_.queue;
    const auto position = std::find_if(lane.begin(), lane.end(),
        [&](const Submission& queued) { return queued.turnID == submission.turnID; });
    const Submission copy = *position;
    if (copy.skillVersionKeys() != submission.skillVersionKeys())
        co_return error;

    // What the user wrote for a skill that is gone stays in the message.
    std::vector<std::string> keptArguments;
    for (const FrozenSkill& removed : refresh.removed) {
        if (!Text::trimmedWhitespace(removed.arguments).empty())
            keptArguments.push_back(removed.arguments);
    }
    std::string text = copy.text;
    std::optional<std::int64_t> textRevision = copy.textRevision;
    if (!keptArguments.empty()) {
        if (!copy.text.empty())
            keptArguments.push_back(copy.text);
        text.clear();
        for (std::size_t index = 0; index < keptArguments.size(); ++index)
            text += (index > 0 ? "\n\n" : "") + keptArguments[index];
        textRevision = copy.textRevision.value_or(0) + 1;
    }
    if (text.size() > Submission::textLimit)
        co_return error;

    const std::size_t removedCount = refresh.removed.size();
    const std::string removedNames = Resources::quotedNameList(skillNames(refresh.removed));
    if (Text::trimmedWhitespace(text).empty() && copy.attachments.empty() && refresh.refreshed.empty()) {
        co_return std::make_exception_ptr(AgentError("skill_revoked",
            removedNames + (removedCount == 1 ? " is" : " are")
                + " no longer available, so this queued message has nothing left to send. Remove it from the queue."));
    }

    Submission refreshed = copy;
    refreshed.skills = refresh.refreshed;
    refreshed.text = text;
    refreshed.textRevision = textRevision;
    *position = std::move(refreshed);
    try {
        (void)stateData();
    } catch (...) {
        *position = copy;
        co_return error;
    }
    const bool firstChange = lanes_.skillRefreshedTurns.insert(submission.turnID).second;
    lanes_.skillUpdatedTurnID = submission.turnID;

    std::vector<std::string> sentences;
    bool changedAgain = false;
    if (!refresh.updated.empty()) {
        const bool one = refresh.updated.size() == 1;
        const std::string names = Resources::quotedNameList(refresh.updated);
        if (firstChange) {
            sentences.push_back(names + " changed after this message was queued. The message now uses the updated version"
                + (one ? "" : "s") + ".");
        } else {
            changedAgain = true;
            sentences.push_back(names + " changed again after this queued message was updated, so " + (one ? "it seems" : "they seem")
                + " to be changing right now. The message now uses the latest version; press Resume once "
                + (one ? "the skill has" : "the skills have") + " stopped changing.");
        }
    }
    if (removedCount > 0) {
        const bool one = removedCount == 1;
        std::string sentence = removedNames + " " + (one ? "is" : "are") + " no longer available, so " + (one ? "it was" : "they were")
            + " taken off this queued message";
        const bool argumentsKept = std::any_of(refresh.removed.begin(), refresh.removed.end(),
            [](const FrozenSkill& removed) { return !Text::trimmedWhitespace(removed.arguments).empty(); });
        sentence += argumentsKept ? std::string("; what you wrote for ") + (one ? "it" : "them") + " is kept in the message." : std::string(".");
        sentences.push_back(std::move(sentence));
    }
    if (!changedAgain)
        sentences.push_back("Press Resume to send it.");
    std::string notice;
    for (const std::string& sentence : sentences)
        notice += (notice.empty() ? "" : " ") + sentence;
    co_return std::make_exception_ptr(AgentError("skill_updated", notice));
}

bool AgentSession::historyHasUserTurn(const std::string& turnID) const
{
    return std::any_of(history_.begin(), history_.end(),
        [&](const ChatMessage& message) { return message.role == "user" && message.id == turnID; });
}

void AgentSession::beginTaskPresentation(const std::string& turnID)
{
    if (titleTask_)
        return;
    activeTaskPresentation_ = TaskPresentationRecord(turnID, randomUUIDText(), uptimeMilliseconds(), unixMilliseconds());
    activeTaskPresentation_->activeInputID = turnID;
}

ChatMessage AgentSession::recordMessage(ChatMessage message, const JSON& fields)
{
    if (!message.timestamp)
        message.timestamp = unixMilliseconds();
    if (!message.taskRootID)
        message.taskRootID = taskRootID_;
    if (!message.taskExecutionID && activeTaskPresentation_)
        message.taskExecutionID = activeTaskPresentation_->executionID;
    if (!message.turn && !currentTurnID_.empty())
        message.turn = currentTurnID_;
    message.settleReplyUsage();

    if (journal_) {
        JSON entry = JSON::makeObject({
            { "type", JSON("message") },
            { "id", JSON(message.id) },
            { "message", message.journalMessage() },
        });
        if (const JSON::Object* extra = fields.objectIfAny()) {
            for (const JSONMember& member : extra->members())
                JSON::setMember(entry, member.key, member.value);
        }
        journal_->append(std::move(entry), message.id, runTask_ ? SessionJournal::Sync::No : SessionJournal::Sync::Yes);
    }
    // FIXME: the family state sees the record too once the session keeps it.

    toolHistory_.add(message, history_.size());
    history_.push_back(message);
    bumpContentGeneration();
    context_.append(message);
    visible_.push_back(message);
    requestContext_.currentContextCount.reset();
    if (message.role == "user")
        display_.versions.ledger.adopt(message.id);
    if (message.replayEligible)
        markContextChanged("input-changed");
    invalidateDisplay(message.id, false);
    if (message.role == "toolResult" && message.toolCallId) {
        if (const auto owner = toolHistory_.owners.find(*message.toolCallId); owner != toolHistory_.owners.end())
            invalidateDisplay(owner->second, false);
    }
    noteTaskMessage(activeTaskPresentation_, message);
    if (message.role == "assistant") {
        assistantMessageCount_ += 1;
        latestAssistantMessageID_ = message.id;
    }
    if (message.requestAttemptIDs) {
        for (const std::string& attemptID : *message.requestAttemptIDs)
            pendingRequestLinks_[attemptID].push_back(message.id);
    }
    // The next snapshot reports when a reply or a tool result appeared.
    if ((message.role == "assistant" || message.role == "toolResult") && displayClock_)
        markRecentRowsChanged(message.id, displayClock_());
    return message;
}

} // namespace quix
