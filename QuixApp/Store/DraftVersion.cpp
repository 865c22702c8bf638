#include "Store/DraftVersion.h"

#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix::app {

void DraftVersion::recordConflict(const DraftRecord& draft, std::optional<std::int64_t> storedRevision)
{
    if (!episode || episode->revision != storedRevision)
        episode = Episode { storedRevision, randomUUIDText() };
    const std::string id = episode->id;
    std::erase_if(conflicts, [&id](const SavedDraftConflict& conflict) { return conflict.id == id; });
    conflicts.push_back(SavedDraftConflict { id, draft });
}

void DraftVersion::addSubmission(const CommandIntent& intent)
{
    const bool present = std::any_of(submissions.begin(), submissions.end(),
        [&intent](const CommandIntent& held) { return held.id == intent.id; });
    if (!present)
        submissions.push_back(intent);
}

void DraftVersion::removeSubmission(const std::string& id)
{
    if (std::erase_if(submissions, [&id](const CommandIntent& held) { return held.id == id; }) > 0)
        inputRevision += 1;
}

SavedDraftConflict DraftVersion::addConflict(const DraftRecord& draft)
{
    SavedDraftConflict conflict { randomUUIDText(), draft };
    std::lock_guard guard(lock);
    conflicts.push_back(conflict);
    return conflict;
}

void DraftVersion::removeConflict(const SavedDraftConflict& conflict)
{
    std::lock_guard guard(lock);
    std::erase(conflicts, conflict);
}

} // namespace quix::app
