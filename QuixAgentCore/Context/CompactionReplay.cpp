#include "Context/CompactionReplay.h"

#include "Context/CompactionPlan.h"
#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"

namespace quix {

namespace {

void applyCheckpoint(JournalReplayConsumer& consumer, const ReplayRecord& input)
{
    JournalReplay& r = consumer.r;
    auto [checkpoint, kept] = CompactionPlan::validateCheckpoint(input.record, r.context);
    consumer.setRowSpan(checkpoint.id, JournalCheckpoint::Row::Kind::compaction, input.line, input.offset);
    std::vector<ChatMessage> context;
    context.reserve(kept.size() + 1);
    context.push_back(checkpoint);
    context.insert(context.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    r.context = std::move(context);
    r.visible.push_back(checkpoint);
    r.history.push_back(std::move(checkpoint));
    r.compactionState = JSON::member(input.record, "nativeCompaction");
    r.failedCompactionFingerprint.reset();
}

std::optional<ChatMessage> decodeCheckpointRow(const JSON& record, const JournalCheckpoint::Row& row)
{
    if (JSON::member(record, "type") != JSON("compaction") || JSON::member(record, "id") != JSON(row.id))
        return std::nullopt;
    try {
        return CompactionPlan::checkpointMessage(record);
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

} // namespace

void addCompactionReplay(JournalReplayAppliers& appliers)
{
    appliers.setEntryApplier("compaction", applyCheckpoint, JournalReplayAppliers::Boundary::Yes);
    appliers.setRowDecoder(JournalCheckpoint::Row::Kind::compaction, decodeCheckpointRow);
}

} // namespace quix
