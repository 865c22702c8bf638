#include "Session/AgentSession.h"

#include "Concurrency/WakeSignal.h"
#include "Session/AgentSteeringCoordinator.h"
#include "ToolCalls/ToolExecuting.h"
#include "Values/Digest.h"

#include <algorithm>

namespace quix {

// Edits of queued messages.
//
// The application opens an edit on one queued message (its hold), which
// holds the whole queue still; it then saves new text and skills into the
// message, cancels the edit, or removes the message. Every request names the
// edit by an identity the application chose, so a request repeated after a
// lost reply gets the same answer, and a request about an edit that already
// ended learns how it ended instead of causing a second effect.
//
// Each step that changes the edit state is journaled at once in a state
// record synchronized to disk before the reply, and is undone in memory when
// that write fails. The one exception is a begin whose write poisoned the
// journal: what reached the disk is then unknown, so the hold stays and keeps
// the queue held until the chat is reopened, rather than letting a run start
// behind an edit the journal may hold.
//
// Before it looks at anything, every operation makes sure the journal is
// durable: the first edit request of a session object forces one
// synchronization of the file, and later ones only look whether the journal
// was poisoned since. A poisoned journal answers every edit request with
// "journal_uncertain": the chat has to be reopened before its queue can be
// trusted again.

namespace {

std::string lengthPrefixedPart(const std::string& part)
{
    return std::to_string(part.size()) + ":" + part;
}

// The digest of a save's text and skills as the request sent them, so that a
// repeated save can be told from another one without resolving the skills
// again.
std::string inputDigest(const std::string& text, const JSON::Array& skills)
{
    std::string input = "queue-edit-v2\n" + lengthPrefixedPart(text);
    for (const JSON& skill : skills) {
        for (const char* key : { "id", "contentHash", "metadataHash", "arguments" }) {
            const std::string* value = JSON::member(skill, key).stringIfAny();
            input += lengthPrefixedPart(value ? *value : std::string());
        }
    }
    return sha256Hex(input);
}

AgentError editMissing()
{
    return AgentError("queue_edit_missing", "That queued edit is no longer open");
}

} // namespace

// --- Records ------------------------------------------------------------------

JSON AgentSession::heldEditProjection() const
{
    return lanes_.queueEdits.heldProjection();
}

JSON AgentSession::queueEditProjection(const QueueEditHold& hold) const
{
    return lanes_.queueEdits.editProjection(hold, lanes_.find(hold.turnID));
}

const QueueEditOutcome* AgentSession::findQueueEditOutcome(const std::string& editID) const
{
    return lanes_.queueEdits.findOutcome(editID);
}

void AgentSession::appendQueueEditOutcome(QueueEditOutcome outcome)
{
    lanes_.queueEdits.appendOutcome(std::move(outcome));
}

// --- Shared steps ---------------------------------------------------------------

void AgentSession::checkEditIdentity(const std::string& editID)
{
    if (editID.empty() || editID.size() > 128)
        throw AgentError::invalidParams("An edit identity is 1\xE2\x80\x93" "128 bytes");
}

AgentError AgentSession::uncertainEditStart()
{
    return AgentError(AgentErrorCode::journalUncertain,
        "The edit may have started, but the journal could not be synchronized. Reopen the chat before continuing.");
}

AgentError AgentSession::uncertainEditResolution()
{
    return AgentError(AgentErrorCode::journalUncertain,
        "The edit may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; "
        "nothing waiting was sent.");
}

void AgentSession::confirmQueueEditJournal()
{
    if (!journal_)
        return;
    if (!lanes_.queueEditJournalConfirmed && !journal_->isPoisoned()) {
        journal_->markUnsynced();
        try {
            journal_->synchronize();
            lanes_.queueEditJournalConfirmed = true;
        } catch (...) {
            // A failed synchronization poisons the journal; the check below
            // reports it in the words of the edit.
        }
    }
    if (journal_->isPoisoned()) {
        throw AgentError(AgentErrorCode::journalUncertain,
            "The chat's journal could not be synchronized, so the queued edit's state is unknown. Reopen the chat before "
            "continuing; nothing waiting was sent.");
    }
}

JSON AgentSession::resolveQueueEdit(QueueEditHold hold, const std::string& outcome, std::optional<Submission> change,
    std::optional<std::string> textDigest, std::optional<std::string> inputDigest, bool remove)
{
    const std::vector<Submission> previousQueue = lanes_.queue;
    const std::vector<Submission> previousSteering = lanes_.steering;
    const JSON::Array previousCommands = lanes_.commands;
    const QueueEditLedger previousEdits = lanes_.queueEdits;

    if (change) {
        if (const auto place = lanes_.place(change->turnID))
            (place->first == "steering" ? lanes_.steering : lanes_.queue)[place->second] = std::move(*change);
    }
    if (remove) {
        const Submission* found = lanes_.find(hold.turnID);
        if (found) {
            const Submission removed = *found;
            lanes_.remove(hold.turnID);
            recordCommandStatus(removed, "removed");
        }
    }
    lanes_.queueEdits.hold.reset();
    lanes_.queueEdits.revision += 1;
    appendQueueEditOutcome(QueueEditOutcome {
        hold.editID, hold.turnID, outcome, hold.sequence, std::move(textDigest), lanes_.queueEdits.revision, std::move(inputDigest) });
    try {
        (void)writeNativeState(std::nullopt, true);
    } catch (...) {
        lanes_.queue = previousQueue;
        lanes_.steering = previousSteering;
        setCommands(previousCommands);
        lanes_.queueEdits = previousEdits;
        if (journal_ && journal_->isPoisoned()) {
            throw uncertainEditResolution();
        }
        throw;
    }
    publishEvent(hold.lane == "steering" ? "steering.queued" : "queue.changed");
    resumeAfterQueueEdit();
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "outcome", JSON(outcome) },
        { "turnId", JSON(hold.turnID) },
        { "revision", JSON(lanes_.queueEdits.revision) },
        { "held", heldEditProjection() },
    });
}

void AgentSession::recordCancelledQueueEdit(const std::string& editID)
{
    const QueueEditLedger previousEdits = lanes_.queueEdits;
    lanes_.queueEdits.revision += 1;
    appendQueueEditOutcome(QueueEditOutcome { editID, "", "cancelled", 0, std::nullopt, lanes_.queueEdits.revision, std::nullopt });
    try {
        (void)writeNativeState(std::nullopt, true);
    } catch (...) {
        lanes_.queueEdits = previousEdits;
        throw;
    }
}

void AgentSession::resumeAfterQueueEdit()
{
    if (closed_)
        return;
    if (!lanes_.queueEdits.hold && !lanes_.queuePaused && delegation_.agentCoordinator)
        wakeFamilyMember(delegation_.subagents.budgetOwnerSessionID().value_or(id_));
    if (closed_ || runTask_ || lanes_.queueEdits.hold || lanes_.queuePaused || state_ == SessionState::error)
        return;
    if (lanes_.lanesEmpty())
        return;
    if (synchronizeBeforeRun() == StateWrite::uncertain) {
        // The resolution is in the file and stays; nothing is sent.
        throw uncertainEditResolution();
    }
    startRun();
}

// --- Operations -----------------------------------------------------------------

JSON AgentSession::beginQueueEdit(const std::string& turnID, const std::string& editID, std::optional<std::int64_t> basis)
{
    refuseClosed();
    checkEditIdentity(editID);
    confirmQueueEditJournal();
    if (const std::optional<QueueEditHold>& open = lanes_.queueEdits.hold) {
        if (open->editID == editID && open->turnID == turnID)
            return queueEditProjection(*open);
        if (open->editID == editID)
            throw AgentError("command_conflict", "That edit identity belongs to another queued message");
        throw AgentError("queue_edit_busy", "Another queued message in this chat is being edited. Finish or cancel that edit first.");
    }
    if (const QueueEditOutcome* recorded = findQueueEditOutcome(editID))
        throw recorded->error();
    if (lanes_.queueEdits.forgottenRevision >= 1 && (!basis || *basis < lanes_.queueEdits.forgottenRevision)) {
        throw AgentError("queue_edit_expired",
            "That edit request is too old to be told apart from one already resolved. Choose Edit again.");
    }
    const auto place = lanes_.place(turnID);
    if (!place) {
        if ((lanes_.delivering && lanes_.delivering->second.turnID == turnID) || historyHasUserTurn(turnID))
            throw AgentError("queue_delivering", "That message is already being sent, so it can no longer be edited.");
        throw AgentError("queue_missing", "Queued message is no longer pending");
    }

    const std::int64_t previousSequence = lanes_.queueEdits.sequence;
    const std::int64_t previousRevision = lanes_.queueEdits.revision;
    lanes_.queueEdits.sequence += 1;
    lanes_.queueEdits.revision += 1;
    lanes_.queueEdits.hold = QueueEditHold { editID, turnID, place->first, lanes_.queueEdits.sequence };
    try {
        (void)writeNativeState(std::nullopt, true);
    } catch (...) {
        if (journal_ && journal_->isPoisoned()) {
            throw uncertainEditStart();
        }
        lanes_.queueEdits.hold.reset();
        lanes_.queueEdits.sequence = previousSequence;
        lanes_.queueEdits.revision = previousRevision;
        throw;
    }
    publishEvent("queue.changed");
    return queueEditProjection(*lanes_.queueEdits.hold);
}

asio::awaitable<JSON> AgentSession::saveQueueEdit(std::string editID, std::string text, std::optional<JSON::Array> skills)
{
    auto self = shared_from_this();
    co_return co_await onStrand(saveQueueEditOnStrand(std::move(editID), std::move(text), std::move(skills)));
}

asio::awaitable<JSON> AgentSession::saveQueueEditOnStrand(std::string editID, std::string text, std::optional<JSON::Array> skills)
{
    auto self = shared_from_this();
    // A save that waited for the skills starts over when the edit changed
    // meanwhile, and then answers for the edit as it is now.
    for (;;) {
        refuseClosed();
        checkEditIdentity(editID);
        confirmQueueEditJournal();
        const std::string textDigest = sha256Hex(text);
        const std::optional<std::string> requestInputDigest = skills ? std::optional<std::string>(inputDigest(text, *skills)) : std::nullopt;

        if (!lanes_.queueEdits.hold || lanes_.queueEdits.hold->editID != editID) {
            const QueueEditOutcome* recorded = findQueueEditOutcome(editID);
            if (!recorded)
                throw editMissing();
            if (recorded->outcome != "saved")
                throw recorded->error();
            const bool sameText = recorded->textDigest && *recorded->textDigest == textDigest;
            const bool sameInput = recorded->inputDigest == requestInputDigest;
            if (!sameText || !sameInput)
                throw AgentError("command_conflict", "That edit was saved with other text or skills");
            co_return JSON::makeObject({
                { "accepted", JSON(true) },
                { "outcome", JSON("saved") },
                { "turnId", JSON(recorded->turnID) },
                { "repeated", JSON(true) },
                { "revision", JSON(lanes_.queueEdits.revision) },
                { "held", heldEditProjection() },
            });
        }

        const QueueEditHold hold = *lanes_.queueEdits.hold;
        const Submission* held = lanes_.find(hold.turnID);
        if (!held)
            throw editMissing();
        Submission message = *held;
        if (text.size() > Submission::textLimit)
            throw AgentError("queue_limit", "Message or queue limit exceeded");

        if (!skills) {
            if (text.empty() && message.attachments.empty() && message.skills.empty())
                throw AgentError("empty_message", "Enter a message or select a skill");
            if (text != message.text) {
                message.text = text;
                message.textRevision = message.textRevision.value_or(0) + 1;
            }
            co_return resolveQueueEdit(hold, "saved", std::move(message), textDigest, std::nullopt, false);
        }

        const std::vector<std::string> names = co_await capabilityNames();
        std::vector<FrozenSkill> frozen;
        if (!skills->empty()) {
            const std::shared_ptr<Resources> resources = resources_;
            if (!resources)
                throw AgentError("skill_changed", "A selected skill is no longer available. Remove it from the message, or choose another.");
            frozen = co_await resources->selectSkills(*skills, text, names);
        }

        refuseClosed();
        confirmQueueEditJournal();
        if (!lanes_.queueEdits.hold || *lanes_.queueEdits.hold != hold)
            continue;
        const Submission* current = lanes_.find(hold.turnID);
        if (!current)
            throw editMissing();
        message = *current;
        if (text.empty() && message.attachments.empty() && frozen.empty())
            throw AgentError("empty_message", "Enter a message or select a skill");
        message.skills = std::move(frozen);
        message.text = text;
        message.textRevision = message.textRevision.value_or(0) + 1;
        co_return resolveQueueEdit(hold, "saved", std::move(message), textDigest, requestInputDigest, false);
    }
}

JSON AgentSession::cancelQueueEdit(const std::string& editID)
{
    checkEditIdentity(editID);
    confirmQueueEditJournal();
    if (lanes_.queueEdits.hold && lanes_.queueEdits.hold->editID == editID)
        return resolveQueueEdit(*lanes_.queueEdits.hold, "cancelled", std::nullopt, std::nullopt, std::nullopt, false);
    if (const QueueEditOutcome* recorded = findQueueEditOutcome(editID)) {
        if (recorded->outcome != "cancelled")
            throw recorded->error();
        return JSON::makeObject({
            { "accepted", JSON(true) },
            { "outcome", JSON("cancelled") },
            { "turnId", JSON(recorded->turnID) },
            { "repeated", JSON(true) },
            { "revision", JSON(lanes_.queueEdits.revision) },
            { "held", heldEditProjection() },
        });
    }
    recordCancelledQueueEdit(editID);
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "outcome", JSON("cancelled") },
        { "unknown", JSON(true) },
        { "revision", JSON(lanes_.queueEdits.revision) },
        { "held", heldEditProjection() },
    });
}

JSON AgentSession::removeQueueEdit(const std::string& editID)
{
    checkEditIdentity(editID);
    confirmQueueEditJournal();
    if (lanes_.queueEdits.hold && lanes_.queueEdits.hold->editID == editID)
        return resolveQueueEdit(*lanes_.queueEdits.hold, "removed", std::nullopt, std::nullopt, std::nullopt, true);
    const QueueEditOutcome* recorded = findQueueEditOutcome(editID);
    if (!recorded)
        throw editMissing();
    if (recorded->outcome != "removed")
        throw recorded->error();
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "outcome", JSON("removed") },
        { "turnId", JSON(recorded->turnID) },
        { "repeated", JSON(true) },
        { "revision", JSON(lanes_.queueEdits.revision) },
        { "held", heldEditProjection() },
    });
}

JSON AgentSession::queueEditStatus(const std::string& editID)
{
    checkEditIdentity(editID);
    confirmQueueEditJournal();
    if (lanes_.queueEdits.hold && lanes_.queueEdits.hold->editID == editID) {
        JSON status = queueEditProjection(*lanes_.queueEdits.hold);
        JSON::setMember(status, "state", JSON("active"));
        return status;
    }
    if (const QueueEditOutcome* recorded = findQueueEditOutcome(editID)) {
        JSON status = JSON::makeObject({
            { "editId", JSON(editID) },
            { "turnId", JSON(recorded->turnID) },
            { "state", JSON(recorded->outcome) },
            { "sequence", JSON(recorded->sequence) },
            { "revision", JSON(lanes_.queueEdits.revision) },
            { "held", heldEditProjection() },
        });
        if (recorded->textDigest)
            JSON::setMember(status, "textDigest", JSON(*recorded->textDigest));
        if (recorded->inputDigest)
            JSON::setMember(status, "inputDigest", JSON(*recorded->inputDigest));
        return status;
    }
    return JSON::makeObject({
        { "editId", JSON(editID) },
        { "state", JSON("unknown") },
        { "revision", JSON(lanes_.queueEdits.revision) },
        { "held", heldEditProjection() },
    });
}

} // namespace quix
