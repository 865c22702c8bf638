#include "Journal/JournalReplayAppliers.h"

#include "Journal/JournalReplay.h"

#include <mutex>

namespace quix {

namespace {

std::mutex& installationLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const JournalReplayAppliers>& installedSet()
{
    static std::shared_ptr<const JournalReplayAppliers> set
        = std::make_shared<const JournalReplayAppliers>(JournalReplayAppliers::standard());
    return set;
}

} // namespace

std::shared_ptr<const JournalReplayAppliers> JournalReplayAppliers::installed()
{
    std::lock_guard guard(installationLock());
    return installedSet();
}

void JournalReplayAppliers::install(const std::function<void(JournalReplayAppliers&)>& extend)
{
    std::lock_guard guard(installationLock());
    // Copy, extend, publish: replays holding the previous set keep it whole.
    auto next = std::make_shared<JournalReplayAppliers>(*installedSet());
    extend(*next);
    installedSet() = std::move(next);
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
