#pragma once

// The stored state an open chat last saw of its draft (DraftVersion) and of
// its transcript anchor (AnchorVersion). One object per open chat, shared by
// the store and the chat's display: every field is read and written only
// while holding `lock`, and the store never holds it while SQL runs.
//
// A save through a version is written only while the stored revision is
// still the one the version knows; that is how two application instances
// editing one chat never overwrite each other.

#include "Store/DraftRecords.h"
#include "Store/StoreRecords.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class DraftVersion {
public:
    struct Value {
        std::optional<DraftRecord> draft;
        std::optional<std::int64_t> revision;
    };
    // The current conflict episode: the stored revision a refused save met,
    // and the id its copy is kept under.
    struct Episode {
        std::optional<std::int64_t> revision;
        std::string id;
    };

    std::mutex lock;
    Value value;
    std::vector<SavedDraftConflict> conflicts;
    std::vector<CommandIntent> submissions;
    std::int64_t inputRevision { 0 };
    std::optional<Episode> episode;

    // Caller locks. Keeps the draft as the copy of the current episode,
    // starting a new episode when the stored revision is another.
    void recordConflict(const DraftRecord& draft, std::optional<std::int64_t> storedRevision);
    // Caller locks. Appends unless an intent of that id is there.
    void addSubmission(const CommandIntent& intent);
    // Caller locks. Removes every intent of the id; raises inputRevision when
    // one was there.
    void removeSubmission(const std::string& id);
    // Appends a conflict with a new id and returns it.
    SavedDraftConflict addConflict(const DraftRecord& draft);
    // Removes every conflict equal to the given one.
    void removeConflict(const SavedDraftConflict& conflict);
};

class AnchorVersion {
public:
    struct Value {
        std::optional<TranscriptAnchor> anchor;
        std::optional<std::int64_t> revision;
    };

    std::mutex lock;
    Value value;
};

} // namespace quix::app
