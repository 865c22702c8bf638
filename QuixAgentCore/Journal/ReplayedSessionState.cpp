// The session's own working state in a replay: which state record is the
// newest, how its command receipts are rebuilt, how the checkpoint captured at
// a boundary gets its receipts, and how a resumed replay takes over the state
// of the checkpoint it resumed from.
//
// State records are journaled after every change of the queue, the run or the
// receipts, so a long chat holds thousands of them, each up to 8 MiB. The
// replay therefore recognises a canonical state line by its first bytes and
// keeps its bytes without parsing; only the newest one is decoded, once, when
// the replay finishes. Receipts travel as a full list followed by deltas
// ("commandsDelta": true), so the consumer keeps the newest full base and the
// delta lines after it; any full base (a state line, a parsed state record or
// a branch's native state) ends the chain before it. A state line that is
// neither the newest nor part of that chain is never parsed, so damage in a
// superseded record cannot fail an open.

#include "Journal/JournalReplay.h"

#include "Conversation/CommandReceipts.h"
#include "Journal/JournalFormat.h"
#include "Journal/ReplayMessages.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <map>

namespace quix {

namespace {

JSON::Array arrayOrEmpty(const JSON& value)
{
    if (const JSON::Array* elements = value.arrayIfAny())
        return *elements;
    return {};
}

JSON objectOrEmpty(const JSON& value)
{
    return JSON::isObject(value) ? value : JSON(JSON::Object {});
}

JSON parsedObjectOrEmpty(const std::string& text)
{
    try {
        return objectOrEmpty(JSON::parse(text));
    } catch (const AgentError&) {
        return JSON(JSON::Object {});
    }
}

std::string canonicalText(const JSON& value)
{
    try {
        return JSON::encodedData(value);
    } catch (const JSON::EncodingError&) {
        return "null";
    }
}

} // namespace

// --- Recognition while consuming ---------------------------------------------------

void JournalReplayConsumer::recogniseStateLine(std::string_view line, std::uint64_t offset)
{
    newestStateLine = std::string(line);
    stateSource = StateSource { *newestStateLine, offset, "data" };
    if (CommandReceipts::isDeltaLine(line)) {
        receiptChanges.push_back(*newestStateLine);
        return;
    }
    receiptsBase = CommandReceipts::Base::line(*newestStateLine);
    receiptChanges.clear();
}

void JournalReplayConsumer::recogniseParsedState(const JSON& record, std::string_view line, std::uint64_t offset)
{
    const JSON& data = JSON::member(record, "data");
    r.stateRecord = data;
    newestStateLine.reset();
    stateSource = StateSource { std::string(line), offset, "data" };
    if (JSON::boolValue(JSON::member(data, "commandsDelta")) == true) {
        receiptChanges.emplace_back(line);
        return;
    }
    receiptsBase = CommandReceipts::Base::list(arrayOrEmpty(JSON::member(data, "commands")));
    receiptChanges.clear();
}

void JournalReplayConsumer::noteBranchState(const JSON& nativeState, std::string_view line, std::uint64_t offset)
{
    if (JSON::isNull(nativeState))
        return;
    r.stateRecord = nativeState;
    newestStateLine.reset();
    stateSource = StateSource { std::string(line), offset, "nativeState" };
    receiptsBase = CommandReceipts::Base::list(arrayOrEmpty(JSON::member(nativeState, "commands")));
    receiptChanges.clear();
}

// --- Finishing ------------------------------------------------------------------------

void JournalReplayConsumer::finishInPlace()
{
    // Presentation work that never got its terminal receipt was cut off when
    // the host stopped; it is shown as interrupted, never as still running.
    std::map<std::string, const ChatMessage*> closed;
    for (ChatMessage& message : r.history) {
        if (ReplayMessages::closeInterrupted(message))
            closed.insert_or_assign(message.id, &message);
    }
    // The first visible row of each closed message shows the closed copy.
    for (auto row = r.visible.begin(); row != r.visible.end() && !closed.empty(); ++row) {
        auto found = closed.find(row->id);
        if (found == closed.end())
            continue;
        *row = *found->second;
        closed.erase(found);
    }

    std::int64_t ordinal = 0;
    for (const ChatMessage& message : r.history)
        ordinal = std::max(ordinal, ReplayMessages::latestPartOrdinal(message).value_or(0));
    r.presentationOrdinal = std::max(ordinal, r.resumed ? ordinalMax : 0);

    if (newestStateLine) {
        const JSON record = JSON::parse(*newestStateLine);
        const std::string* customType = JSON::member(record, "customType").stringIfAny();
        if (!JSON::isObject(record) || !customType || *customType != JournalFormat::stateType)
            throw AgentError("session_damaged", "Invalid session state record");
        r.stateRecord = JSON::member(record, "data");
    }
    if (r.stateRecord) {
        JSON state = objectOrEmpty(*r.stateRecord);
        if (JSON::Object* members = state.objectIfAny())
            members->erase("commandsDelta");
        JSON::setMember(state, "commands", JSON(CommandReceipts::resolve(receiptsBase, receiptChanges)));
        r.stateRecord = std::move(state);
    }

    r.captured = capturedCheckpoint();
    r.stateSource = stateSource;
}

JournalReplay JournalReplayConsumer::finish() &&
{
    finishInPlace();
    return std::move(r);
}

JournalReplay JournalReplayConsumer::finish() const&
{
    JournalReplayConsumer copy(*this);
    copy.finishInPlace();
    return std::move(copy.r);
}

std::optional<JournalCheckpoint> JournalReplayConsumer::capturedCheckpoint() const
{
    if (!r.captured || !capturedReceipts)
        return r.captured;
    JournalCheckpoint checkpoint = *r.captured;
    JSON helper = parsedObjectOrEmpty(checkpoint.helper);
    JSON::setMember(helper, "commands", JSON(CommandReceipts::resolve(capturedReceipts->base, capturedReceipts->changes)));
    checkpoint.helper = canonicalText(helper);
    return checkpoint;
}

// --- Adopting a restored checkpoint -------------------------------------------------

void JournalReplayConsumer::adoptCheckpoint(const JournalCheckpoint& checkpoint, RestoredCheckpoint restored)
{
    r.resumed = true;
    r.resumedFrom = checkpoint;
    r.coveredBytes = checkpoint.last.offset + static_cast<std::uint64_t>(checkpoint.last.length) + 1;
    rebinds = checkpoint.rebinds.value_or(std::vector<Check> {});

    older = Older {};
    if (checkpoint.lineage) {
        const bool among = std::any_of(checkpoint.rows.begin(), checkpoint.rows.end(),
            [&](const JournalCheckpoint::Row& row) { return row.id == *checkpoint.lineage; });
        older = among ? Older { Older::Kind::unknown, {} } : Older { Older::Kind::marker, *checkpoint.lineage };
    }

    r.history = restored.rows;
    r.visible = std::move(restored.rows);
    r.context = std::move(restored.context);
    const std::size_t paired = std::min(checkpoint.rows.size(), r.visible.size());
    for (std::size_t index = 0; index < paired; ++index) {
        const JournalCheckpoint::Row& row = checkpoint.rows[index];
        r.rowSpans.insert_or_assign(row.id, row);
        if (row.kind != JournalCheckpoint::Row::Kind::branch)
            linkRequestAttempts(r.visible[index]);
    }

    r.olderRows = checkpoint.rowsBefore;
    r.assistantMessageCount = checkpoint.assistantMessageCount;
    r.latestAssistantMessageID = checkpoint.latestAssistantMessageID;
    r.versions = checkpoint.versions;
    r.recentTaskPresentations = checkpoint.tasks;

    const JSON helper = parsedObjectOrEmpty(checkpoint.helper);
    const JSON& subagents = JSON::member(helper, "subagents");
    r.subagents = objectOrEmpty(subagents);
    if (appliers->restoredSubagents())
        r.subagents = appliers->restoredSubagents()(std::move(r.subagents), id);
    const JSON& accounting = JSON::member(helper, "accounting");
    r.accounting = objectOrEmpty(accounting);
    r.spend = SessionSpend {};
    r.spend.add(JSON::member(helper, "spend"));
    r.spendTracked = JSON::boolValue(JSON::member(helper, "spendTracked")).value_or(false);
    if (appliers->restoredAccounting())
        r.accounting = appliers->restoredAccounting()(std::move(r.accounting), r.spend.jsonValue());
    r.failedCompactionFingerprint = JSON::stringValue(JSON::member(helper, "failedCompactionFingerprint"));
    r.suppressedCompactionTask = JSON::stringValue(JSON::member(helper, "suppressedCompactionTask"));
    r.reasoningWithheld.clear();
    if (const JSON::Object* routes = JSON::member(helper, "reasoningWithheld").objectIfAny()) {
        for (const JSONMember& route : routes->members()) {
            std::set<std::string>& replies = r.reasoningWithheld[route.key];
            for (const JSON& reply : arrayOrEmpty(route.value)) {
                if (const std::string* text = reply.stringIfAny())
                    replies.insert(*text);
            }
        }
    }
    r.contextRecovery = JSON::member(helper, "contextRecovery");
    r.compactionState = JSON::member(helper, "compactionState");
    r.parentInfo = JSON::member(helper, "parentInfo");
    ordinalMax = JSON::integerValue(JSON::member(helper, "presentationOrdinal")).value_or(0);

    r.stateRecord = restored.stateData;
    newestStateLine.reset();
    if (checkpoint.state && restored.stateLine)
        stateSource = StateSource { *restored.stateLine, checkpoint.state->offset, checkpoint.stateKey.value_or("data") };

    // A delta state needs the full list it was computed against, which the
    // checkpoint refresh stored in the helper.
    const bool delta = restored.stateData && JSON::boolValue(JSON::member(*restored.stateData, "commandsDelta")) == true;
    JSON::Array base;
    if (delta)
        base = arrayOrEmpty(JSON::member(helper, "commands"));
    else if (restored.stateData)
        base = arrayOrEmpty(JSON::member(*restored.stateData, "commands"));
    receiptsBase = CommandReceipts::Base::list(std::move(base));
    receiptChanges.clear();
}

void JournalReplayConsumer::setRebinds(std::vector<Check> list)
{
    rebinds = std::move(list);
    if (r.captured) {
        if (rebinds.empty())
            r.captured->rebinds.reset();
        else
            r.captured->rebinds = rebinds;
    }
}

} // namespace quix
