#include "Branching/BranchReplay.h"

#include "Branching/HistoricalBranch.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Values/ParameterChecks.h"

namespace quix {

namespace {

void applyVersionedBranch(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    const JSON& record = input.record;
    const std::string branchID = validateIdentity(JSON::member(record, "id"));
    const HistoricalBranch::ReplayPlan plan = HistoricalBranch::replay(record, r.history, r.visible, r.context);
    // The version ledger learns of the edit before the new branch's message
    // arrives, as it does for an older branch entry.
    const std::string fromID = *JSON::stringValue(JSON::member(record, "fromMessageId"));
    r.versions.expectVersion(fromID);
    r.versionTimelines.record(fromID, r.versions, r.visible, r.history);
    HistoricalBranch::apply(plan, r.history, r.visible, r.context, branchID);
    consumer.setRowSpan(branchID, JournalCheckpoint::Row::Kind::branch, input.line, input.offset);
    if (const JSON& state = JSON::member(record, "nativeState"); !JSON::isNull(state))
        consumer.noteBranchState(state, input.line, input.offset);
    r.contextRecovery = JSON();
    r.compactionState = JSON();
}

} // namespace

void addBranchReplay(JournalReplayAppliers& appliers)
{
    const JournalReplayAppliers::Entry* standard = appliers.entryApplier("branch");
    JournalReplayAppliers::Applier older = standard ? standard->apply : JournalReplayAppliers::Applier();
    appliers.setEntryApplier("branch",
        [older = std::move(older)](JournalReplayConsumer& consumer, const ReplayRecord& input) {
            if (!JSON::isNull(JSON::member(input.record, "nativeBranchVersion")))
                applyVersionedBranch(consumer, input);
            else if (older)
                older(consumer, input);
        },
        JournalReplayAppliers::Boundary::Yes);
}

} // namespace quix
