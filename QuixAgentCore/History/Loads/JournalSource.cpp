#include "History/Loads/JournalSource.h"

#include "Journal/SessionJournal.h"

namespace quix {

std::optional<JournalSource> JournalSource::of(const SessionJournal* journal)
{
    if (!journal || !journal->headerCheck())
        return std::nullopt;
    const std::optional<SessionJournal::FileIdentity> identity = journal->fileIdentity();
    if (!identity)
        return std::nullopt;
    return JournalSource { identity->device, identity->inode, *journal->headerCheck(), journal->markerCheck() };
}

bool JournalSource::continuesOn(const SessionJournal* journal, std::uint64_t coveredBytes) const
{
    const std::optional<JournalSource> current = of(journal);
    return current && *current == *this && journal->bytes() >= coveredBytes;
}

bool JournalSource::installsOn(const SessionJournal* journal, std::uint64_t targetBytes) const
{
    const std::optional<JournalSource> current = of(journal);
    return current && *current == *this && journal->bytes() == targetBytes;
}

} // namespace quix
