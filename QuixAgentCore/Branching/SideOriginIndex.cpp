#include "Branching/SideOriginIndex.h"

#include "Files/FileDescriptor.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalEnvelope.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/JSON.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::SideOriginIndex {

namespace {

using Origin = SideBudgetRecovery::Origin;
using Check = JournalCheckpoint::Check;

constexpr std::string_view originType = "quix-app.side-origin.v1";
constexpr std::int64_t lineLimit = 33554432;
constexpr std::size_t sidecarLimit = 4096;
constexpr std::size_t headerWindow = 16384;
constexpr std::size_t chunkSize = 32768;

struct Locator {
    Stamp stamp;
    Check header;
    Check origin;
};

struct Entry {
    Stamp stamp;
    std::optional<Origin> origin;
};

struct Cache {
    std::mutex lock;
    std::map<std::string, Entry> entries;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

AgentError unavailable() { return AgentError("file_unavailable", "Cannot read saved side origin"); }
AgentError notRegular() { return AgentError("not_regular_file", "Only regular journals have saved side origins"); }
AgentError changedDuringDiscovery()
{
    return AgentError("session_damaged", "Saved side changed during origin discovery");
}

constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;

std::optional<Stamp> stampOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return std::nullopt;
    return FileStamp::of(status);
}

// Exactly `count` bytes at `offset` unless the file ends first. A failed read
// is the platform's error.
std::string readAt(int descriptor, std::uint64_t offset, std::size_t count, const std::filesystem::path& file)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got
            = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError("Cannot read " + file.string());
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

JSON stampValue(const Stamp& stamp)
{
    return JSON::makeObject({
        { "device", JSON(static_cast<double>(stamp.device)) },
        { "inode", JSON(static_cast<double>(stamp.inode)) },
        { "size", JSON(static_cast<double>(stamp.size)) },
        { "modified", JSON(static_cast<double>(stamp.modified)) },
        { "modifiedNanos", JSON(static_cast<double>(stamp.modifiedNanos)) },
        { "changed", JSON(static_cast<double>(stamp.changed)) },
        { "changedNanos", JSON(static_cast<double>(stamp.changedNanos)) },
    });
}

std::optional<Stamp> decodeStamp(const JSON& value)
{
    const auto field = [&](std::string_view key) { return JSON::integerValue(JSON::member(value, key)); };
    const auto device = JSON::nonNegativeInteger(JSON::member(value, "device"));
    const auto inode = JSON::nonNegativeInteger(JSON::member(value, "inode"));
    const auto size = field("size");
    const auto modified = field("modified");
    const auto modifiedNanos = field("modifiedNanos");
    const auto changed = field("changed");
    const auto changedNanos = field("changedNanos");
    if (!device || !inode || !size || !modified || !modifiedNanos || !changed || !changedNanos)
        return std::nullopt;
    return Stamp { static_cast<std::uint64_t>(*device), static_cast<std::uint64_t>(*inode), *size, *modified,
        *modifiedNanos, *changed, *changedNanos };
}

std::optional<Locator> decodeLocator(std::string_view bytes)
{
    try {
        const JSON value = JSON::parse(bytes);
        std::optional<Stamp> stamp = decodeStamp(JSON::member(value, "stamp"));
        std::optional<Check> header = Check::decode(JSON::member(value, "header"));
        std::optional<Check> origin = Check::decode(JSON::member(value, "origin"));
        if (!stamp || !header || !origin)
            return std::nullopt;
        return Locator { *stamp, std::move(*header), std::move(*origin) };
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

// The sidecar's locator; none for a missing, unreadable, oversized or
// undecodable sidecar, all of which only mean that the journal is scanned.
std::optional<Locator> readSidecar(const std::filesystem::path& journal)
{
    FileDescriptor file(::open(sidecarPath(journal).c_str(), readFlags));
    if (!file)
        return std::nullopt;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1
        || static_cast<std::size_t>(status.st_size) > sidecarLimit)
        return std::nullopt;
    std::string bytes;
    try {
        bytes = readAt(file.get(), 0, sidecarLimit, journal);
    } catch (const AgentError&) {
        return std::nullopt;
    }
    return decodeLocator(bytes);
}

// The line a check names, when it still holds there with its newline.
std::optional<std::string> verify(int descriptor, const Check& check, const Stamp& stamp,
    const std::filesystem::path& journal)
{
    if (check.length < 1 || check.length > lineLimit)
        return std::nullopt;
    const std::uint64_t size = static_cast<std::uint64_t>(stamp.size);
    if (check.offset > size || size - check.offset <= static_cast<std::uint64_t>(check.length))
        return std::nullopt;
    std::string bytes = readAt(descriptor, check.offset, static_cast<std::size_t>(check.length) + 1, journal);
    if (bytes.size() != static_cast<std::size_t>(check.length) + 1 || bytes.back() != '\n')
        return std::nullopt;
    bytes.pop_back();
    if (sha256Hex(bytes) != check.sha256)
        return std::nullopt;
    return bytes;
}

// The origin a header and a record make, in the order of their tests.
std::optional<Origin> buildOrigin(const JSON& header, const JSON& record, const std::filesystem::path& journal)
{
    const std::optional<std::string> type = JSON::stringValue(JSON::member(header, "type"));
    const std::optional<std::string> id = JSON::stringValue(JSON::member(header, "id"));
    if (type != "session" || !id)
        return std::nullopt;
    if (journal.filename().string() != "side_" + *id + ".jsonl")
        return std::nullopt;
    if (JSON::stringValue(JSON::member(record, "type")) != "custom"
        || JSON::stringValue(JSON::member(record, "customType")) != originType)
        return std::nullopt;
    const JSON& data = JSON::member(record, "data");
    if (JSON::stringValue(JSON::member(data, "relationship")) == "fork")
        return std::nullopt;
    const std::optional<std::string> parent = JSON::stringValue(JSON::member(data, "parentSessionId"));
    if (!parent)
        return std::nullopt;
    (void)validateIdentity(JSON(*id));
    (void)validateIdentity(JSON(*parent));
    return Origin { *id, *parent, journal };
}

// Stores an answer for the stamp it was computed for, unless the journal
// changed meanwhile: an answer for a changed file is never kept.
void record(int descriptor, const std::filesystem::path& journal, const Stamp& stamp,
    const std::optional<Origin>& origin, const std::function<void()>& beforeFinalStamp)
{
    if (beforeFinalStamp)
        beforeFinalStamp();
    const std::optional<Stamp> now = stampOf(descriptor);
    if (!now)
        throw notRegular();
    if (*now != stamp)
        throw changedDuringDiscovery();
    Cache& shared = cache();
    const std::lock_guard guard(shared.lock);
    if (shared.entries.size() >= cacheLimit)
        shared.entries.clear();
    shared.entries.insert_or_assign(journal.string(), Entry { stamp, origin });
}

// Replaces the sidecar whole, or leaves it as it was: a reader never sees
// half of one. A failure only costs the next process a scan.
void writeSidecar(const std::filesystem::path& journal, const Locator& locator) noexcept
{
    try {
        const std::filesystem::path sidecar = sidecarPath(journal);
        const std::filesystem::path temporary
            = sidecar.parent_path() / ("." + sidecar.filename().string() + "." + randomUUIDText());
        const std::string bytes = JSON::encodedData(JSON::makeObject({
            { "stamp", stampValue(locator.stamp) },
            { "header", locator.header.jsonValue() },
            { "origin", locator.origin.jsonValue() },
        }));
        FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            Files::fileMode));
        if (!file)
            return;
        const bool written = Files::writeAll(file.get(), bytes.data(), bytes.size()) == 0;
        file.reset();
        if (!written || ::rename(temporary.c_str(), sidecar.c_str()) != 0)
            ::unlink(temporary.c_str());
    } catch (...) {
    }
}

Check checkOf(std::uint64_t offset, std::string_view line)
{
    return Check { offset, static_cast<std::int64_t>(line.size()), sha256Hex(line) };
}

// Whether a complete line may be the origin record, after the fast envelope
// scan: lines of any other custom type are never parsed.
bool mayHoldOrigin(std::string_view line)
{
    const std::optional<JournalLineScan::Fields> fields = JournalLineScan::scan(line);
    if (!fields)
        return true;
    return fields->customType == originType;
}

std::optional<Origin> discover(int descriptor, const std::filesystem::path& journal, const Stamp& stamp,
    const std::function<void()>& beforeFinalStamp)
{
    const std::string window = readAt(descriptor, 0, headerWindow, journal);
    const std::size_t headerEnd = window.find('\n');
    if (headerEnd == std::string::npos) {
        record(descriptor, journal, stamp, std::nullopt, beforeFinalStamp);
        return std::nullopt;
    }
    const std::string_view headerLine = std::string_view(window).substr(0, headerEnd);
    const JSON header = JSON::parse(headerLine);

    // Backwards in chunks; `carried` holds the end of a line that begins in an
    // earlier chunk, `seenNewline` whether any newline came after it (bytes
    // after the file's last newline are an unterminated tail, never a line).
    const std::uint64_t size = static_cast<std::uint64_t>(stamp.size);
    // Pieces of the carried line, the latest in the file first.
    std::vector<std::string> carried;
    std::size_t carriedBytes = 0;
    bool carriedDropped = false;
    bool seenNewline = false;
    std::uint64_t end = size;
    while (end > 0) {
        const std::uint64_t start = end > chunkSize ? end - chunkSize : 0;
        const std::string chunk = readAt(descriptor, start, static_cast<std::size_t>(end - start), journal);
        if (chunk.size() != end - start)
            throw changedDuringDiscovery();
        std::size_t lineEnd = chunk.size();
        for (std::size_t at = chunk.size(); at-- > 0;) {
            if (chunk[at] != '\n')
                continue;
            const std::size_t lineStart = at + 1;
            const std::uint64_t offset = start + lineStart;
            if (seenNewline && !carriedDropped && offset != 0) {
                const std::size_t lineBytes = lineEnd - lineStart + carriedBytes;
                std::string line;
                if (lineBytes > 0 && lineBytes <= static_cast<std::size_t>(lineLimit)) {
                    line = chunk.substr(lineStart, lineEnd - lineStart);
                    for (auto piece = carried.rbegin(); piece != carried.rend(); ++piece)
                        line += *piece;
                }
                if (!line.empty() && mayHoldOrigin(line)) {
                    std::optional<JSON> value;
                    try {
                        value = JSON::parse(line);
                    } catch (const AgentError&) {
                    }
                    if (value) {
                        if (std::optional<Origin> found = buildOrigin(header, *value, journal)) {
                            const Locator locator { stamp, checkOf(0, headerLine), checkOf(offset, line) };
                            record(descriptor, journal, stamp, found, beforeFinalStamp);
                            writeSidecar(journal, locator);
                            return found;
                        }
                    }
                }
            }
            seenNewline = true;
            carried.clear();
            carriedBytes = 0;
            carriedDropped = false;
            lineEnd = at;
        }
        // The bytes before the chunk's first newline continue into the next.
        if (!carriedDropped) {
            carried.push_back(chunk.substr(0, lineEnd));
            carriedBytes += lineEnd;
            if (carriedBytes > static_cast<std::size_t>(lineLimit)) {
                carried.clear();
                carriedBytes = 0;
                carriedDropped = true;
            }
        }
        end = start;
    }
    // What is left carried is the header line, never a record.
    record(descriptor, journal, stamp, std::nullopt, beforeFinalStamp);
    return std::nullopt;
}

std::optional<Origin> readOnce(const std::filesystem::path& journal, const std::function<void()>& beforeFinalStamp)
{
    FileDescriptor file(::open(journal.c_str(), readFlags));
    if (!file)
        throw unavailable();
    const std::optional<Stamp> stamp = stampOf(file.get());
    if (!stamp)
        throw notRegular();

    {
        Cache& shared = cache();
        const std::lock_guard guard(shared.lock);
        if (auto entry = shared.entries.find(journal.string());
            entry != shared.entries.end() && entry->second.stamp == *stamp)
            return entry->second.origin;
    }

    if (std::optional<Locator> locator = readSidecar(journal);
        locator && locator->stamp.device == stamp->device && locator->stamp.inode == stamp->inode) {
        const std::optional<std::string> headerLine = verify(file.get(), locator->header, *stamp, journal);
        const std::optional<std::string> originLine
            = headerLine ? verify(file.get(), locator->origin, *stamp, journal) : std::nullopt;
        if (headerLine && originLine) {
            const JSON header = JSON::parse(*headerLine);
            const JSON line = JSON::parse(*originLine);
            if (std::optional<Origin> found = buildOrigin(header, line, journal)) {
                record(file.get(), journal, *stamp, found, beforeFinalStamp);
                if (locator->stamp != *stamp)
                    writeSidecar(journal, Locator { *stamp, locator->header, locator->origin });
                return found;
            }
        }
    }
    return discover(file.get(), journal, *stamp, beforeFinalStamp);
}

bool isChangedDuringDiscovery(const AgentError& error)
{
    return error.code == "session_damaged" && error.message == changedDuringDiscovery().message;
}

} // namespace

std::filesystem::path sidecarPath(const std::filesystem::path& journal)
{
    return std::filesystem::path(journal.string() + ".origin");
}

std::optional<Origin> originOnce(const std::filesystem::path& journal, const std::function<void()>& beforeFinalStamp)
{
    return readOnce(journal, beforeFinalStamp);
}

std::optional<Origin> originRetrying(const std::filesystem::path& journal,
    const std::function<void()>& beforeFinalStamp)
{
    // A kept side's journal is appended to while its chat runs; a change seen
    // during the reading says nothing about the origin, so the reading is
    // repeated rather than answered with none.
    for (int attempt = 0;; ++attempt) {
        try {
            return readOnce(journal, beforeFinalStamp);
        } catch (const AgentError& error) {
            if (attempt >= changedJournalRetries || !isChangedDuringDiscovery(error))
                throw;
        }
    }
}

std::optional<Origin> origin(const std::filesystem::path& journal)
{
    return originRetrying(journal, {});
}

std::size_t cachedCount()
{
    Cache& shared = cache();
    const std::lock_guard guard(shared.lock);
    return shared.entries.size();
}

void forgetCache()
{
    Cache& shared = cache();
    const std::lock_guard guard(shared.lock);
    shared.entries.clear();
}

} // namespace quix::SideOriginIndex
