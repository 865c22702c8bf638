#include "Store/StoreError.h"

#include <utility>

namespace quix::app {

StoreError::StoreError(Case kind, std::string code, std::string message)
    : AgentError(std::move(code), std::move(message))
    , kind(kind)
{
}

StoreError StoreError::submissionOwned(CommandIntent intent)
{
    StoreError error(Case::submissionOwned, "submission_owned",
        "Another app instance is still handling this captured input.");
    error.intent = std::move(intent);
    return error;
}

StoreError StoreError::missingJournal(std::string path)
{
    StoreError error(Case::missingJournal, "missing_journal",
        "The conversation file is no longer at " + path + ". Nothing was written in its place.");
    error.path = std::move(path);
    return error;
}

StoreError StoreError::unavailable()
{
    return StoreError(Case::unavailable, "store_unavailable", "Desktop storage is unavailable.");
}

StoreError StoreError::invalidRecord()
{
    return StoreError(Case::invalidRecord, "invalid_record", "The desktop record could not be saved.");
}

StoreError StoreError::staleRevision()
{
    return StoreError(Case::staleRevision, "stale_revision",
        "A newer version of this desktop record has already been saved.");
}

StoreError StoreError::draftConflict()
{
    return StoreError(Case::draftConflict, "draft_conflict",
        "Another app instance saved this draft. Both copies are saved. Reopen this chat to recover a conflicting draft.");
}

StoreError StoreError::unreadableRecord()
{
    return StoreError(Case::unreadableRecord, "unreadable_record",
        "This conversation file could not be read. Its bytes were left untouched.");
}

bool operator==(const StoreError& a, const StoreError& b)
{
    return a.kind == b.kind && a.intent == b.intent && a.path == b.path;
}

} // namespace quix::app
