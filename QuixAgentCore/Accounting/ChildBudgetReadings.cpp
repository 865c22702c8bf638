#include "Accounting/ChildBudgetReadings.h"

#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <cerrno>
#include <sys/stat.h>

namespace quix {

namespace {

AgentError unavailable() { return AgentError { "file_unavailable", "Cannot read managed child accounting" }; }

} // namespace

ChildBudgetReadings::ChildBudgetReadings(asio::any_io_executor executor, JournalReader reader)
    : Actor(std::move(executor))
    , reader_(std::move(reader))
{
}

std::optional<JournalFileStamp> ChildBudgetReadings::journalStamp(const std::filesystem::path& path, bool allowMissing)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT && allowMissing)
            return std::nullopt;
        throw unavailable();
    }
    if (!S_ISREG(status.st_mode))
        throw unavailable();
    return FileStamp::of(status);
}

asio::awaitable<std::optional<JSON>> ChildBudgetReadings::accounting(JSON origin, std::filesystem::path directory,
    bool allowMissing)
{
    auto self = shared_from_this();
    co_return co_await onStrand(accountingOnStrand(std::move(origin), std::move(directory), allowMissing));
}

asio::awaitable<std::optional<JSON>> ChildBudgetReadings::accountingOnStrand(JSON origin,
    std::filesystem::path directory, bool allowMissing)
{
    const std::string childID = validateIdentity(JSON::member(JSON::member(origin, "link"), "childSessionID"));
    const std::filesystem::path path = directory / (childID + ".jsonl");
    // The read suspends; holding the gate keeps a second call from reading
    // or changing the cache in between.
    auto guard = co_await gate_.acquire();

    const std::optional<JournalFileStamp> before = journalStamp(path, allowMissing);
    if (!before)
        co_return std::nullopt;
    if (const auto cached = cache_.find(path.string());
        cached != cache_.end() && cached->second.stamp == *before && JSON::equals(cached->second.origin, origin))
        co_return cached->second.cost;

    JSON cost = co_await reader_(origin, directory);

    const std::optional<JournalFileStamp> after = journalStamp(path, allowMissing);
    if (!after || *after != *before)
        throw AgentError { "session_damaged", "Managed child accounting changed during its read" };
    if (cache_.size() >= cacheLimit)
        cache_.clear();
    cache_.insert_or_assign(path.string(), Entry { .stamp = *before, .origin = std::move(origin), .cost = cost });
    co_return cost;
}

} // namespace quix
