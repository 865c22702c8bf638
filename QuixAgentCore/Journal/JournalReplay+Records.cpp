// The replay rules of the records this module knows: messages and their
// presentation updates, branches written before versioned branches, task
// terminals, compaction failures, withheld reasoning, context recovery, the
// native context and the origins of side and forked chats; and the decoders
// of message, update and branch rows.
//
// Compactions, versioned branches, the attempt accounting and the agent
// family have rules of their own subsystems, which the composing program adds
// to its set (JournalReplayAppliers.h). Until it does, a record whose meaning
// those rules hold is refused rather than skipped: a chat replayed without a
// compaction or an edit would send abandoned replies to the model, and one
// replayed without its delegated work would look as if nothing had been
// delegated.

#include "Journal/JournalReplayAppliers.h"

#include "Conversation/MessageList.h"
#include "Journal/JournalReplay.h"
#include "Journal/ReplayMessages.h"
#include "Journal/SessionStateRecord.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>

namespace quix {

namespace {

using Row = JournalCheckpoint::Row;
using Boundary = JournalReplayAppliers::Boundary;

constexpr std::int64_t messageIDLimit = 4'096;

bool isPresentationKind(const std::optional<std::string>& kind)
{
    return kind == "execution" || kind == "requestLedger";
}

AgentError damaged(std::string message)
{
    return AgentError("session_damaged", std::move(message));
}

constexpr std::string_view compactionUnsupported
    = "This chat holds a compacted context that this host cannot replay yet. Its journal was not changed.";
constexpr std::string_view editUnsupported
    = "This chat holds an edit that this host cannot replay yet. Its journal was not changed.";

AgentError unsupported(std::string_view message)
{
    return AgentError("session_unsupported", std::string(message));
}

// An ordered list of distinct identities, the rule every context reference
// list of the journal follows.
std::vector<std::string> checkReferences(const JSON& value)
{
    const std::string preserved = ". History is preserved; inspect or recover a copy before continuing.";
    const JSON::Array* elements = value.arrayIfAny();
    if (!elements)
        throw damaged("Missing ordered context identities" + preserved);
    std::vector<std::string> ids;
    ids.reserve(elements->size());
    for (const JSON& element : *elements)
        ids.push_back(validateIdentity(element));
    std::set<std::string, std::less<>> distinct(ids.begin(), ids.end());
    if (distinct.size() < ids.size())
        throw damaged("Duplicate checkpoint reference" + preserved);
    return ids;
}

void applyMessage(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    std::string messageID = boundedStringParameter(JSON::member(input.record, "id"), "message id", messageIDLimit);
    ChatMessage message = ChatMessage::decodeJournalMessage(messageID, JSON::member(input.record, "message"));

    consumer.setRowSpan(messageID, Row::Kind::message, input.line, input.offset);
    consumer.noteOrdinals(message);
    consumer.linkRequestAttempts(message);
    if (message.role == "assistant") {
        ++r.assistantMessageCount;
        r.latestAssistantMessageID = messageID;
    } else if (message.role == "user") {
        r.versions.adopt(messageID);
    }
    if (!isPresentationKind(message.kind))
        r.context.push_back(message);
    r.visible.push_back(message);
    r.history.push_back(std::move(message));
}

// A branch written before branches carried their version: it keeps the
// context messages it names, in the context's order, and the transcript goes
// back to the message the edit started from.
void applyLegacyBranch(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    const JSON& record = input.record;
    const std::optional<std::string> fromID = JSON::stringValue(JSON::member(record, "fromMessageId"));
    // The version ledger learns of the edit before the new branch's message
    // arrives; without a from message the expectation is cleared.
    r.versions.expectVersion(fromID ? std::string_view(*fromID) : std::string_view());
    if (fromID)
        r.versionTimelines.record(*fromID, r.versions, r.visible, r.history);
    const std::string branchID = validateIdentity(JSON::member(record, "id"));
    if (!JSON::isNull(JSON::member(record, "nativeBranchVersion")))
        throw unsupported(editUnsupported);

    const std::vector<std::string> kept = checkReferences(JSON::member(record, "keptIds"));
    const std::set<std::string, std::less<>> keptSet(kept.begin(), kept.end());
    std::vector<ChatMessage> context;
    context.reserve(kept.size());
    for (const ChatMessage& message : r.context) {
        if (keptSet.contains(message.id))
            context.push_back(message);
    }
    const bool sameOrder = context.size() == kept.size()
        && std::equal(kept.begin(), kept.end(), context.begin(),
            [](const std::string& id, const ChatMessage& message) { return id == message.id; });
    if (!sameOrder)
        throw damaged("Branch references missing, abandoned or reordered messages");

    std::vector<ChatMessage> visible;
    auto from = fromID ? std::find_if(r.visible.begin(), r.visible.end(), [&](const ChatMessage& m) { return m.id == *fromID; })
                       : r.visible.end();
    if (from != r.visible.end()) {
        visible.assign(std::make_move_iterator(r.visible.begin()), std::make_move_iterator(from));
    } else {
        for (ChatMessage& row : r.visible) {
            if (keptSet.contains(row.id))
                visible.push_back(std::move(row));
        }
    }

    ChatMessage marker = ReplayMessages::branchMarker(branchID);
    r.context = std::move(context);
    r.visible = std::move(visible);
    r.visible.push_back(marker);
    r.history.push_back(std::move(marker));
    consumer.setRowSpan(branchID, Row::Kind::branch, input.line, input.offset);
    if (const JSON& state = JSON::member(record, "nativeState"); !JSON::isNull(state))
        consumer.noteBranchState(state, input.line, input.offset);
    r.contextRecovery = JSON();
    r.compactionState = JSON();
}

void refuseCompaction(JournalReplayConsumer&, const ReplayRecord&)
{
    throw unsupported(compactionUnsupported);
}

// The records of delegated work: a delegation's call, state and end, a child's
// turns and origin, and the family's names, messages, deliveries, runs,
// operations and fork seeds.
constexpr std::array<std::string_view, 13> familyTypes {
    "quix-app.agent-delivery.v1",
    "quix-app.agent-fork-seed.v1",
    "quix-app.agent-message.v1",
    "quix-app.agent-names.v1",
    "quix-app.agent-operation.v1",
    "quix-app.family-run.v1",
    "quix-app.subagent-call.v1",
    "quix-app.subagent-origin.v1",
    "quix-app.subagent-state.v1",
    "quix-app.subagent-terminal.v1",
    "quix-app.subagent-turn.v1",
    "quix-app.subagent-turn-state.v1",
    "quix-app.subagent-turn-terminal.v1",
};

void refuseFamilyRecords(JournalReplayConsumer&, const ReplayRecord& input)
{
    const std::string* customType = JSON::member(input.record, "customType").stringIfAny();
    if (customType && JournalReplayAppliers::isFamilyRecordType(*customType))
        throw JournalReplayAppliers::familyRefusal();
}

void applyPresentationUpdate(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    const std::string id = validateIdentity(JSON::member(JSON::member(input.record, "data"), "id"));
    auto revised = std::find_if(r.history.rbegin(), r.history.rend(), [&](const ChatMessage& m) { return m.id == id; });
    if (revised == r.history.rend() || !isPresentationKind(revised->kind))
        return;

    ChatMessage message = ChatMessage::decodeJournalMessage(id, JSON::member(input.record, "message"));
    // A revised card is a display record; what the model saw is the original.
    message.replayEligible = false;
    consumer.setRowSpan(id, Row::Kind::update, input.line, input.offset);
    consumer.noteOrdinals(message);
    auto shown = std::find_if(r.visible.rbegin(), r.visible.rend(), [&](const ChatMessage& m) { return m.id == id; });
    if (shown != r.visible.rend())
        *shown = message;
    *revised = std::move(message);
}

void applyTaskTerminal(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    // Decoded from its canonical form, as it was written.
    TaskPresentationRecord task
        = TaskPresentationRecord::decode(JSON::parse(JSON::encodedData(JSON::member(input.record, "data"))));
    if (!task.isValid() || !task.outcome)
        throw damaged("Invalid task completion evidence");
    const std::string key = task.identityKey();
    std::erase_if(r.recentTaskPresentations,
        [&](const TaskPresentationRecord& held) { return Text::canonicallyEqual(held.identityKey(), key); });
    r.recentTaskPresentations.push_back(std::move(task));
    if (r.recentTaskPresentations.size() > JournalReplay::recentTaskLimit)
        r.recentTaskPresentations.erase(r.recentTaskPresentations.begin(),
            r.recentTaskPresentations.end() - static_cast<std::ptrdiff_t>(JournalReplay::recentTaskLimit));
}

void applyCompactionFailure(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    const JSON& data = JSON::member(input.record, "data");
    consumer.r.failedCompactionFingerprint = JSON::stringValue(JSON::member(data, "fingerprint"));
    if (std::optional<std::string> task = JSON::stringValue(JSON::member(data, "taskRootId")))
        consumer.r.suppressedCompactionTask = std::move(task);
}

void applyReasoningWithheld(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    const JSON& data = JSON::member(input.record, "data");
    std::optional<std::string> route = JSON::stringValue(JSON::member(data, "route"));
    if (!route)
        return;
    std::set<std::string>& replies = consumer.r.reasoningWithheld[*route];
    if (const JSON::Array* elements = JSON::member(data, "replies").arrayIfAny()) {
        for (std::string& reply : stringElements(*elements))
            replies.insert(std::move(reply));
    }
}

void applyContextRecovery(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    consumer.r.contextRecovery = JSON::member(input.record, "data");
}

void applyNativeContext(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    const JSON& data = JSON::member(input.record, "data");
    // The newest message of each id, without copying the history.
    std::unordered_map<std::string_view, const ChatMessage*> byID;
    byID.reserve(r.history.size());
    for (const ChatMessage& message : r.history)
        byID.insert_or_assign(message.id, &message);

    const std::vector<std::string> ids = checkReferences(JSON::member(data, "ids"));
    std::vector<ChatMessage> context;
    context.reserve(ids.size());
    for (const std::string& id : ids) {
        auto found = byID.find(id);
        if (found == byID.end())
            throw damaged("Unknown context reference");
        context.push_back(*found->second);
    }

    // The complete boundary: every visible row up to the last one the context
    // names, so that the rows shown never end before the context does.
    const std::set<std::string, std::less<>> named(ids.begin(), ids.end());
    std::size_t end = 0;
    for (std::size_t index = 0; index < r.visible.size(); ++index) {
        if (named.contains(r.visible[index].id))
            end = index + 1;
    }
    if (const JSON& visibleIDs = JSON::member(data, "visibleIDs"); !JSON::isNull(visibleIDs)) {
        const std::vector<std::string> claimed = checkReferences(visibleIDs);
        const bool matches = claimed.size() == end
            && std::equal(claimed.begin(), claimed.end(), r.visible.begin(),
                [](const std::string& id, const ChatMessage& row) { return id == row.id; });
        if (!matches)
            throw damaged("Fork timeline does not match the complete boundary");
    }
    // The rows of the boundary are the history's messages of those ids. A
    // visible row is always its history message's copy (record ids, and so
    // message ids, never repeat in a journal, and every rule that revises a
    // message revises both), so the rows are the visible prefix itself.
    r.context = std::move(context);
    r.visible.resize(end);
}

void applySideOrigin(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    consumer.r.parentInfo = JSON::member(input.record, "data");
}

void applyForkOrigin(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    // A fork starts its own recovery and compaction history.
    consumer.r.parentInfo = JSON::member(input.record, "data");
    consumer.r.contextRecovery = JSON();
    consumer.r.compactionState = JSON();
}

bool idMatches(const JSON& value, const std::string& id)
{
    const std::string* text = value.stringIfAny();
    return text && *text == id;
}

std::optional<ChatMessage> decodeMessageRow(const JSON& record, const Row& row)
{
    if (!idMatches(JSON::member(record, "type"), "message") || !idMatches(JSON::member(record, "id"), row.id))
        return std::nullopt;
    try {
        return ChatMessage::decodeJournalMessage(row.id, JSON::member(record, "message"));
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

std::optional<ChatMessage> decodeUpdateRow(const JSON& record, const Row& row)
{
    if (!idMatches(JSON::member(record, "customType"), std::string(SessionStateRecord::presentationUpdateType))
        || !idMatches(JSON::member(JSON::member(record, "data"), "id"), row.id))
        return std::nullopt;
    try {
        ChatMessage message = ChatMessage::decodeJournalMessage(row.id, JSON::member(record, "message"));
        message.replayEligible = false;
        return message;
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

std::optional<ChatMessage> decodeBranchRow(const JSON& record, const Row& row)
{
    if (!idMatches(JSON::member(record, "type"), "branch") || !idMatches(JSON::member(record, "id"), row.id))
        return std::nullopt;
    return ReplayMessages::branchMarker(row.id);
}

} // namespace

JournalReplayAppliers JournalReplayAppliers::standard()
{
    JournalReplayAppliers set;
    set.setEntryApplier("message", applyMessage, Boundary::No);
    set.setEntryApplier("branch", applyLegacyBranch, Boundary::Yes);
    set.setEntryApplier("compaction", refuseCompaction, Boundary::Yes);
    set.setCustomApplier(std::string(SessionStateRecord::presentationUpdateType), applyPresentationUpdate, Boundary::No);
    set.setCustomApplier("quix-app.task-terminal.v1", applyTaskTerminal, Boundary::No);
    set.setCustomApplier("quix-app.compaction-failure.v1", applyCompactionFailure, Boundary::No);
    set.setCustomApplier("quix-app.reasoning-withheld.v1", applyReasoningWithheld, Boundary::No);
    set.setCustomApplier("quix-app.context-recovery.v1", applyContextRecovery, Boundary::No);
    set.setCustomApplier("quix-app.native.context.v1", applyNativeContext, Boundary::Yes);
    set.setCustomApplier("quix-app.side-origin.v1", applySideOrigin, Boundary::No);
    set.setCustomApplier("quix-app.fork-origin.v1", applyForkOrigin, Boundary::No);
    set.setRowDecoder(Row::Kind::message, decodeMessageRow);
    set.setRowDecoder(Row::Kind::update, decodeUpdateRow);
    set.setRowDecoder(Row::Kind::branch, decodeBranchRow);
    // Set directly: the set does not apply family records, it refuses them.
    set.familyObserver_ = refuseFamilyRecords;
    return set;
}

bool JournalReplayAppliers::isFamilyRecordType(std::string_view customType)
{
    return std::find(familyTypes.begin(), familyTypes.end(), customType) != familyTypes.end();
}

} // namespace quix
