#include "Journal/JournalReplay.h"

#include "Journal/JournalEnvelope.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/ReplayMessages.h"
#include "Journal/RowSpans.h"
#include "Journal/SessionJournal.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <cassert>

namespace quix {

// --- Running a replay -----------------------------------------------------------

JournalReplayConsumer JournalReplay::replay(SessionJournal& journal, const std::string& sessionID,
    const std::optional<JSON>& binding, bool spendTracked, Resume resume,
    std::shared_ptr<const JournalReplayAppliers> appliers)
{
    std::optional<JournalCheckpoint> checkpoint;
    std::optional<RestoredCheckpoint> restored;
    if (resume == Resume::Yes && journal.resumedFrom()) {
        checkpoint = *journal.resumedFrom();
        restored = RowSpans::restoreFromCheckpoint(*checkpoint, journal.url(), *appliers);
        if (!restored) {
            // The writer trusted the checkpoint's lines, but its rows do not
            // restore; it learns the whole file again before anything relies
            // on what it knew from the checkpoint.
            journal.rescan(sessionID, binding);
            checkpoint.reset();
        }
    }

    JournalReplayConsumer consumer(sessionID, journal.headerCheck(), journal.markerCheck(), spendTracked, appliers);
    std::optional<JournalRecordReader> reader;
    if (restored) {
        consumer.adoptCheckpoint(*checkpoint, std::move(*restored));
        // The family records behind this state lie before the checkpoint, so
        // the family observer never sees them; the chat is refused here just
        // as a full replay refuses it at its first family record.
        if (!consumer.appliers->appliesFamilyRecords() && JournalReplayAppliers::holdsFamilyState(consumer.r.subagents))
            throw JournalReplayAppliers::familyRefusal();
        reader.emplace(journal.makeReader(consumer.r.coveredBytes));
    } else {
        // Messages are large values; growing three lists of them one doubling
        // at a time moves every message several times. A journal's records
        // average kilobytes, so its size bounds the lists well enough; unused
        // capacity is address space that is never touched.
        const std::size_t guess = static_cast<std::size_t>(journal.bytes() / 2048);
        consumer.r.history.reserve(guess);
        consumer.r.visible.reserve(guess);
        consumer.r.context.reserve(guess);
        reader.emplace(journal.makeReader(0));
        consumer.r.coveredBytes = std::max(consumer.r.coveredBytes, reader->completeBytes());
    }

    for (;;) {
        const std::uint64_t offset = reader->completeBytes();
        std::optional<std::string_view> line = reader->nextLine();
        if (!line)
            break;
        if (line->empty())
            continue;
        consumer.consume(*line, offset);
    }
    return consumer;
}

JournalReplay JournalReplay::replayAndFinish(SessionJournal& journal, const std::string& sessionID,
    const std::optional<JSON>& binding, bool spendTracked, Resume resume,
    std::shared_ptr<const JournalReplayAppliers> appliers)
{
    return replay(journal, sessionID, binding, spendTracked, resume, std::move(appliers)).finish();
}

// --- Consuming lines -------------------------------------------------------------

JournalReplayConsumer::JournalReplayConsumer(std::string id, std::optional<Check> header, std::optional<Check> marker,
    bool spendTracked, std::shared_ptr<const JournalReplayAppliers> appliers)
    : id(std::move(id))
    , header(std::move(header))
    , marker(std::move(marker))
    , appliers(std::move(appliers))
{
    assert(this->appliers);
    r.spendTracked = spendTracked;
}

void JournalReplayConsumer::consume(std::string_view line, std::uint64_t offset)
{
    r.coveredBytes = offset + line.size() + 1;
    if (line.starts_with(JournalEnvelope::stateLinePrefix)) {
        recogniseStateLine(line, offset);
        return;
    }

    const JSON record = JSON::parse(line);
    const ReplayRecord input { record, line, offset };
    if (appliers->familyObserver())
        appliers->familyObserver()(*this, input);
    if (appliers->accountingObserver()
        && appliers->accountingObserver()(*this, input) == JournalReplayAppliers::Claim::Yes) {
        r.spendTracked = true;
        return;
    }

    const std::string* customType = JSON::member(record, "customType").stringIfAny();
    if (customType && *customType == JournalFormat::rebindType) {
        // Its effect on the binding is the writer's business; the replay only
        // keeps where it lies, for the checkpoints it captures.
        const bool known = std::any_of(rebinds.begin(), rebinds.end(), [&](const Check& c) { return c.offset == offset; });
        if (!known)
            rebinds.push_back(Check { offset, static_cast<std::int64_t>(line.size()), JournalCheckpoint::lineDigest(line) });
        if (r.captured)
            r.captured->rebinds = rebinds;
        return;
    }
    if (customType && *customType == JournalFormat::stateType) {
        recogniseParsedState(record, line, offset);
        return;
    }

    const JournalReplayAppliers::Entry* entry = nullptr;
    if (const std::string* type = JSON::member(record, "type").stringIfAny())
        entry = appliers->entryApplier(*type);
    if (!entry && customType)
        entry = appliers->customApplier(*customType);
    if (!entry)
        return;
    entry->apply(*this, input);
    if (entry->boundary == JournalReplayAppliers::Boundary::Yes)
        captureBoundary(record, line, offset);
}

void JournalReplayConsumer::setRowSpan(
    const std::string& rowID, JournalCheckpoint::Row::Kind kind, std::string_view line, std::uint64_t offset)
{
    r.rowSpans.insert_or_assign(rowID, JournalCheckpoint::Row { rowID, kind, offset, static_cast<std::int64_t>(line.size()) });
}

void JournalReplayConsumer::linkRequestAttempts(const ChatMessage& message)
{
    if (!message.requestAttemptIDs)
        return;
    for (const std::string& attempt : *message.requestAttemptIDs)
        r.pendingRequestLinks[attempt].push_back(message.id);
}

void JournalReplayConsumer::noteOrdinals(const ChatMessage& message)
{
    if (std::optional<std::int64_t> latest = ReplayMessages::latestPartOrdinal(message))
        ordinalMax = std::max(ordinalMax, *latest);
}

// --- Boundary capture -------------------------------------------------------------

namespace {

// What the subagent state coding says about the family, for the contract
// versions of the helper object.
CheckpointHelperFields helperFields(const JournalReplay& r, std::int64_t ordinal)
{
    CheckpointHelperFields fields;
    fields.accounting = r.accounting;
    fields.subagents = r.subagents;
    fields.spend = { r.spend.usd, static_cast<double>(r.spend.reported), static_cast<double>(r.spend.unreported) };
    fields.spendTracked = r.spendTracked;
    fields.failedCompactionFingerprint = r.failedCompactionFingerprint;
    fields.contextRecovery = r.contextRecovery;
    fields.compactionState = r.compactionState;
    fields.parentInfo = r.parentInfo;
    fields.presentationOrdinal = ordinal;
    fields.suppressedCompactionTask = r.suppressedCompactionTask;
    fields.reasoningWithheld = r.reasoningWithheld;
    const JSON& plans = JSON::member(r.subagents, "plans");
    fields.hasFamilyState = !JSON::isNull(JSON::member(r.subagents, "family"));
    fields.hasSubagentOrigin = !JSON::isNull(JSON::member(r.subagents, "origin"));
    fields.hasSubagentPlans = (plans.objectIfAny() && !plans.objectIfAny()->empty())
        || (plans.arrayIfAny() && !plans.arrayIfAny()->empty());
    return fields;
}

} // namespace

void JournalReplayConsumer::captureBoundary(const JSON& record, std::string_view line, std::uint64_t offset)
{
    const std::string lastID = validateIdentity(JSON::member(record, "id"));

    JournalCheckpoint::BuildInputs inputs;
    inputs.sessionID = id;
    inputs.header = header;
    inputs.marker = marker;
    inputs.lastLine = line;
    inputs.lastOffset = offset;
    inputs.lastID = lastID;
    inputs.visible = &r.visible;
    inputs.context = &r.context;
    inputs.rowSpans = &r.rowSpans;
    inputs.state = stateSource ? &*stateSource : nullptr;
    inputs.assistantMessageCount = r.assistantMessageCount;
    inputs.latestAssistantMessageID = r.latestAssistantMessageID;
    inputs.versions = r.versions;
    inputs.tasks = r.recentTaskPresentations;
    inputs.helper = SessionStateRecord::checkpointHelper(helperFields(r, ordinalMax));
    inputs.rebinds = rebinds;

    r.captured = JournalCheckpoint::build(inputs);
    capturedReceipts = CapturedReceipts { receiptsBase, receiptChanges };
    if (!r.resumed || !r.captured)
        return;
    r.captured->rowsBefore += r.olderRows;
    if (r.captured->lineage)
        return;
    switch (older.kind) {
    case Older::Kind::marker:
        r.captured->lineage = older.id;
        break;
    case Older::Kind::unknown:
        // The lineage lies among rows this replay never read: a checkpoint
        // without it would misplace the branch, so none is captured.
        r.captured.reset();
        capturedReceipts.reset();
        break;
    case Older::Kind::none:
        break;
    }
}

} // namespace quix
