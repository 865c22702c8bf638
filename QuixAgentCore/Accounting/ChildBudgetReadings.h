#pragma once

// The last accounting summary of each managed child chat, read from the
// child's own journal and handed out again while that file is unchanged.
//
// A child chat keeps its accounting in its own journal file, which its own
// session appends to while the parent reads. A summary is therefore made
// between two stamps of the file (device, inode, size, and the modification
// and status-change times to the nanosecond): when they differ, the file
// changed under the read and the summary is dropped, never handed out or
// kept. A repeated request for an unchanged journal costs one status query.
//
// The stamps do not follow symbolic links: a journal that is a link is not a
// child journal this host wrote, and is refused.
//
// The cache is bounded (512 journals) and emptied wholesale when full; a
// child whose origin record changed is read again.
//
// An actor. Calls are served one at a time, the read included, so two
// readers never race on one entry.

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncGate.h"
#include "Files/FileStamp.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quix {

// The identity of a journal file's content at one moment.
using JournalFileStamp = FileStamp;

class ChildBudgetReadings final : public Actor, public std::enable_shared_from_this<ChildBudgetReadings> {
public:
    // Computes a child's summary ({"spentUSD", "reportedRequests",
    // "unreportedRequests", "accountingRevision"}) from its journal in
    // `directory`, given the child's origin record; throws AgentError when it
    // cannot. The child journal accounting supplies it.
    using JournalReader = std::function<asio::awaitable<JSON>(JSON origin, std::filesystem::path directory)>;

    struct Entry {
        JournalFileStamp stamp;
        JSON origin;
        JSON cost;
    };

    static constexpr std::size_t cacheLimit = 512;

    ChildBudgetReadings(asio::any_io_executor executor, JournalReader reader);

    // The summary of the child the origin record links to (its link's
    // "childSessionID"), whose journal is `directory`/<id>.jsonl; none when
    // the journal does not exist and `allowMissing`. Throws validateIdentity's
    // error for a bad child id; "file_unavailable" "Cannot read managed child
    // accounting" when the journal cannot be examined, is not a regular file,
    // or is missing without `allowMissing`; "session_damaged" "Managed child
    // accounting changed during its read" when it changed or vanished while
    // being read; and what the reader throws. After an error the cache is as
    // it was.
    asio::awaitable<std::optional<JSON>> accounting(JSON origin, std::filesystem::path directory, bool allowMissing);

    // The stamp of one file, not following a symbolic link; none when it
    // does not exist and `allowMissing`. Throws "file_unavailable" as above.
    [[nodiscard]] static std::optional<JournalFileStamp> journalStamp(const std::filesystem::path& path,
        bool allowMissing);

private:
    asio::awaitable<std::optional<JSON>> accountingOnStrand(JSON origin, std::filesystem::path directory,
        bool allowMissing);

    JournalReader reader_;
    AsyncGate gate_;
    std::map<std::string, Entry> cache_;
};

} // namespace quix
