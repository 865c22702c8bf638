#include "Journal/JournalReplayAppliers.h"

#include "Journal/JournalReplay.h"

namespace quix {

AgentError JournalReplayAppliers::familyRefusal()
{
    return AgentError("subagent_recovery",
        "The parent and child journals disagree. No delegated task was restarted; inspect their saved history before "
        "continuing.");
}

bool JournalReplayAppliers::holdsFamilyState(const JSON& subagents)
{
    const JSON::Object* members = subagents.objectIfAny();
    if (!members)
        return false;
    for (const auto& member : *members) {
        const JSON& value = member.value;
        if (JSON::isNull(value))
            continue;
        if (const JSON::Object* object = value.objectIfAny(); object && object->empty())
            continue;
        if (const JSON::Array* array = value.arrayIfAny(); array && array->empty())
            continue;
        return true;
    }
    return false;
}

void JournalReplayAppliers::setEntryApplier(std::string type, Applier apply, Boundary boundary)
{
    entries_[std::move(type)] = Entry { std::move(apply), boundary };
}

void JournalReplayAppliers::setCustomApplier(std::string customType, Applier apply, Boundary boundary)
{
    customs_[std::move(customType)] = Entry { std::move(apply), boundary };
}

void JournalReplayAppliers::setRowDecoder(JournalCheckpoint::Row::Kind kind, RowDecoder decoder)
{
    rowDecoders_[kind] = std::move(decoder);
}

const JournalReplayAppliers::Entry* JournalReplayAppliers::entryApplier(std::string_view type) const
{
    auto found = entries_.find(type);
    return found == entries_.end() ? nullptr : &found->second;
}

const JournalReplayAppliers::Entry* JournalReplayAppliers::customApplier(std::string_view customType) const
{
    auto found = customs_.find(customType);
    return found == customs_.end() ? nullptr : &found->second;
}

const JournalReplayAppliers::RowDecoder* JournalReplayAppliers::rowDecoder(JournalCheckpoint::Row::Kind kind) const
{
    auto found = rowDecoders_.find(kind);
    return found == rowDecoders_.end() ? nullptr : &found->second;
}

} // namespace quix
