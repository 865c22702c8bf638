#include "Journal/SessionJournal.h"

#include "Journal/JournalEnvelope.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ISOTime.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"

#include <cerrno>
#include <set>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

AgentError singleBranchBroken()
{
    return AgentError("session_damaged", "Native journal must be a valid single branch");
}

AgentError notNative()
{
    return AgentError("legacy_session",
        "This is not a compatible native session. Original Quix history remains read-only; use an explicit portable "
        "handoff.");
}

AgentError headerMismatch()
{
    return AgentError("session_identity", "Session header does not match its identity");
}

std::optional<std::string> stringMember(const JSON& object, std::string_view key)
{
    return JSON::stringValue(JSON::member(object, key));
}

void createFoldersFor(const std::filesystem::path& journal)
{
    if (journal.has_parent_path())
        Files::createFolders(journal.parent_path());
}

std::filesystem::path folderOf(const std::filesystem::path& journal)
{
    return journal.has_parent_path() ? journal.parent_path() : std::filesystem::path(".");
}

// Leftover sidecar temporaries are litter, not danger: a sidecar is verified
// against the journal before any use. So a sweep that fails (a folder that
// cannot be listed, a name that cannot be removed) leaves them for the next
// owner and never stands between the user and their chat.
void sweepSidecarTemporaries(const std::filesystem::path& journal) noexcept
{
    try {
        JournalCheckpoint::removeStaleTemporaries(journal);
    } catch (...) {
    }
}

} // namespace

SessionJournal::SessionJournal(PrivateTag)
    : syncWorker_(std::make_unique<JournalSyncWorker>([this] { synchronizeFile(); }))
{
}

SessionJournal::~SessionJournal()
{
    close();
}

std::unique_ptr<SessionJournal> SessionJournal::create(std::filesystem::path url, const std::string& sessionID,
    const std::filesystem::path& cwd, const std::optional<JSON>& binding, Marker marker, Hooks hooks)
{
    auto journal = std::make_unique<SessionJournal>(PrivateTag {});
    journal->url_ = std::move(url);
    journal->beforeAppend_ = std::move(hooks.beforeAppend);
    journal->beforeSynchronize_ = std::move(hooks.beforeSynchronize);
    journal->write_ = std::move(hooks.write);
    journal->synchronizeFunction_ = std::move(hooks.synchronize);
    if (!binding)
        throw AgentError("invalid_params", "A new journal needs a binding");

    // From the lock on, every failure unwinds through the destructor, which
    // releases the lock (and, once the marker is being written, closes the
    // writer as a whole).
    createFoldersFor(journal->url_);
    journal->lockFD_ = takeLock(journal->url_);
    sweepSidecarTemporaries(journal->url_);

    const std::filesystem::path& path = journal->url_;
    {
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Files::fileMode));
        if (!file)
            throw AgentError("session_exists", "Session path already exists; open it explicitly");
        // The new name must outlive a crash as surely as the bytes behind it.
        Files::synchronizeFolder(folderOf(path));
        std::string header = JSON::encodedData(JournalFormat::header(sessionID, cwd, ISOTime::now()));
        header.push_back('\n');
        if (int error = Files::writeAll(file.get(), header.data(), header.size()); error != 0) {
            errno = error;
            throwSystemError("Cannot write journal header to " + path.string());
        }
        file.close();
    }
    journal->adopt(openExisting(path, sessionID, binding, Existing::No));
    journal->handle_ = Files::openForAppending(path);
    ::unlink(JournalFormat::promotionPath(path).c_str()); // a leftover copy only; its absence is fine

    const std::string_view kind = marker == Marker::V2 ? JournalFormat::markerV2 : JournalFormat::markerV1;
    journal->markerKind_ = std::string(kind);
    journal->append(JSON::makeObject({
                        { "type", "custom" },
                        { "customType", std::string(kind) },
                        { "data", JSON::makeObject({ { "binding", *binding }, { "version", marker == Marker::V2 ? 2 : 1 } }) },
                    }),
        randomUUIDText(), Sync::Yes);
    if (journal->lastAppend_ && journal->lastAppendLine_) {
        journal->markerCheck_ = Check { journal->lastAppend_->offset, journal->lastAppend_->length,
            JournalCheckpoint::lineDigest(*journal->lastAppendLine_) };
    }
    journal->markerBinding_ = *binding;
    return journal;
}

std::unique_ptr<SessionJournal> SessionJournal::open(std::filesystem::path url, const std::string& sessionID,
    const std::optional<JSON>& binding, const std::optional<JournalCheckpoint>& resumeFrom, Hooks hooks)
{
    auto journal = std::make_unique<SessionJournal>(PrivateTag {});
    journal->url_ = std::move(url);
    journal->beforeAppend_ = std::move(hooks.beforeAppend);
    journal->beforeSynchronize_ = std::move(hooks.beforeSynchronize);
    journal->write_ = std::move(hooks.write);
    journal->synchronizeFunction_ = std::move(hooks.synchronize);

    createFoldersFor(journal->url_);
    journal->lockFD_ = takeLock(journal->url_);
    sweepSidecarTemporaries(journal->url_);

    std::optional<ScanResult> resumed;
    if (resumeFrom)
        resumed = resumeFromCheckpoint(journal->url_, sessionID, binding, *resumeFrom);
    if (resumed) {
        journal->adopt(std::move(*resumed));
        journal->resumedFrom_ = *resumeFrom;
    } else {
        journal->adopt(openExisting(journal->url_, sessionID, binding, Existing::Yes));
    }

    journal->handle_ = Files::openForAppending(journal->url_);
    ::unlink(JournalFormat::promotionPath(journal->url_).c_str()); // a leftover copy only; its absence is fine
    return journal;
}

FileDescriptor SessionJournal::takeLock(const std::filesystem::path& url)
{
    const std::filesystem::path lockPath = JournalFormat::lockPath(url);
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, Files::fileMode));
    if (!lock)
        throw AgentError("session_lock", "Cannot create session writer lock");
    int result;
    do {
        result = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw AgentError("session_locked", "Another process owns this session");
    return lock;
}

void SessionJournal::releaseLock(FileDescriptor& lock) noexcept
{
    if (!lock)
        return;
    ::flock(lock.get(), LOCK_UN);
    lock.reset();
}

void SessionJournal::adopt(ScanResult&& scan)
{
    tail_ = std::move(scan.tail);
    bytes_ = scan.size;
    headerCheck_ = std::move(scan.headerCheck);
    markerCheck_ = std::move(scan.markerCheck);
    markerBinding_ = std::move(scan.markerBinding);
    markerKind_ = scan.markerKind.value_or(std::string(JournalFormat::markerV1));
    rebinds_ = std::move(scan.rebinds);
    syncWorker_->adopt(bytes_);
}

std::optional<SessionJournal::FileIdentity> SessionJournal::fileIdentity() const
{
    struct stat status { };
    if (!handle_ || ::fstat(handle_.get(), &status) != 0)
        return std::nullopt;
    return FileIdentity { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) };
}

std::string SessionJournal::append(JSON record, const std::string& id, Sync sync)
{
    if (promoting_)
        throw AgentError("subagent_promotion_busy", "Journal promotion is in progress");
    if (poisoned_)
        throw AgentError("session_damaged", "A journal write failed; recover a copy before continuing");

    if (!JSON::isObject(record))
        record = JSON(JSON::Object {});
    JSON::setMember(record, "id", id);
    JSON::setMember(record, "parentId", tail_ ? JSON(*tail_) : JSON());
    JSON::setMember(record, "timestamp", ISOTime::now());

    std::string line;
    JSON::encodeInto(record, line);
    if (line.size() > JournalFormat::maximumLineBytes)
        throw AgentError("session_record_limit",
            "This individual journal record exceeds 32 MiB; the existing conversation is preserved");
    if (beforeAppend_)
        beforeAppend_(record);
    line.push_back('\n');
    writeLine(std::move(line), id, sync);
    return id;
}

void SessionJournal::appendEncoded(std::string_view line, const std::string& id, Sync sync)
{
    if (poisoned_)
        throw AgentError("session_damaged", "A journal write failed; recover a copy before continuing");
    if (line.size() > JournalFormat::maximumLineBytes)
        throw AgentError("session_record_limit",
            "This individual journal record exceeds 32 MiB; the existing conversation is preserved");
    std::string bytes;
    bytes.reserve(line.size() + 1);
    bytes.append(line);
    bytes.push_back('\n');
    writeLine(std::move(bytes), id, sync);
}

void SessionJournal::writeLine(std::string&& lineWithNewline, const std::string& id, Sync sync)
{
    const std::uint64_t start = bytes_;
    const char* cursor = lineWithNewline.data();
    std::size_t remaining = lineWithNewline.size();
    int failure = 0;
    while (remaining > 0) {
        ssize_t written = write_ ? write_(handle_.get(), cursor, remaining) : ::write(handle_.get(), cursor, remaining);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        if (written == 0) {
            failure = EIO;
            break;
        }
        cursor += written;
        remaining -= static_cast<std::size_t>(written);
    }
    if (failure != 0) {
        // The line was never acknowledged, so the bytes of it that did reach
        // the file are taken back: the journal keeps ending on a whole record.
        // Whether or not that succeeds, the writer no longer trusts the file.
        poisoned_ = true;
        if (cursor != lineWithNewline.data()) {
            if (::ftruncate(handle_.get(), static_cast<off_t>(start)) == 0)
                ::lseek(handle_.get(), static_cast<off_t>(start), SEEK_SET);
        }
        errno = failure;
        throwSystemError("Cannot write journal " + url_.string());
    }

    lineWithNewline.pop_back();
    lastAppend_ = LastAppend { start, static_cast<std::int64_t>(lineWithNewline.size()) };
    lastAppendLine_ = std::move(lineWithNewline);
    tail_ = id;
    bytes_ += lastAppendLine_->size() + 1;
    ++appends_;
    syncWorker_->noteWritten(bytes_);
    if (sync == Sync::Yes)
        synchronize();
    else if (sync == Sync::Deferred)
        syncWorker_->request(bytes_);
}

void SessionJournal::synchronize()
{
    if (poisoned_)
        throw AgentError("session_damaged", "A journal synchronization failed; recover a copy before continuing");
    syncWorker_->synchronizeNow(unsynced_);
    unsynced_ = false;
}

void SessionJournal::synchronizeFile()
{
    if (beforeSynchronize_) {
        try {
            beforeSynchronize_();
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }
    const int fd = handle_.get();
    int result;
    do {
        result = synchronizeFunction_ ? synchronizeFunction_(fd) : ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        poisoned_ = true;
        throwSystemError("Cannot synchronize journal " + url_.string());
    }
    ++synchronizations_;
}

void SessionJournal::whenDurable(std::uint64_t offset, DurabilityCompletion completion)
{
    syncWorker_->whenDurable(offset, std::move(completion));
}

JournalRecordReader SessionJournal::makeReader(std::uint64_t startOffset)
{
    if (poisoned_)
        throw AgentError("session_damaged", "A failed journal write must be recovered before forking");
    JournalRecordReader reader = JournalRecordReader::open(url_, bytes_, JournalRecordReader::IncompleteTail::Refuse,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, startOffset);
    if (startOffset == 0)
        (void)reader.next();
    return reader;
}

void SessionJournal::rescan(const std::string& sessionID, const std::optional<JSON>& binding)
{
    ScanResult scan = openExisting(url_, sessionID, binding, Existing::Yes);
    adopt(std::move(scan));
    resumedFrom_.reset();
}

void SessionJournal::close() noexcept
{
    if (closed_)
        return;
    closed_ = true;
    syncWorker_->stop();
    try {
        synchronize();
    } catch (...) {
        // Closing is the last attempt; a writer that cannot synchronize was
        // poisoned already, and whoever opens the journal next validates it.
    }
    handle_.reset();
    releaseLock(lockFD_);
}

SessionJournal::ScanResult SessionJournal::openExisting(const std::filesystem::path& url,
    const std::string& sessionID, const std::optional<JSON>& binding, Existing existing)
{
    JournalRecordReader reader = JournalRecordReader::open(url, std::nullopt,
        JournalRecordReader::IncompleteTail::Refuse, JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);

    ScanResult result;
    for (;;) {
        const std::uint64_t offset = reader.completeBytes();
        std::optional<std::string_view> line = reader.nextLine();
        if (!line)
            throw headerMismatch();
        if (line->empty())
            continue;
        JSON header;
        try {
            header = JSON::parse(*line);
        } catch (const AgentError&) {
            throw headerMismatch();
        }
        if (!JournalFormat::isHeader(header, sessionID))
            throw headerMismatch();
        result.headerCheck = Check { offset, static_cast<std::int64_t>(line->size()), JournalCheckpoint::lineDigest(*line) };
        break;
    }

    Bindings bindings;
    std::unordered_set<std::string> seen;
    std::optional<std::string> previous;
    bool first = true;
    for (;;) {
        const std::uint64_t offset = reader.completeBytes();
        std::optional<std::string_view> next = reader.nextLine();
        if (!next)
            break;
        const std::string_view line = *next;
        if (line.empty())
            continue;

        std::optional<JournalLineScan::Fields> fields = line.starts_with(JournalEnvelope::stateLinePrefix)
            ? JournalEnvelope::stateLineFields(line)
            : JournalLineScan::scan(line);
        std::optional<JSON> parsed;
        if (!fields) {
            parsed = JSON::parse(line);
            fields = JournalLineScan::Fields {
                .id = stringMember(*parsed, "id"),
                .parentID = stringMember(*parsed, "parentId"),
                .customType = stringMember(*parsed, "customType"),
                .type = std::nullopt,
            };
        }

        std::string id = validateIdentity(fields->id ? JSON(*fields->id) : JSON());
        if (!seen.insert(id).second)
            throw singleBranchBroken();
        if (first) {
            if (fields->parentID)
                throw singleBranchBroken();
        } else if (!fields->parentID || !Text::canonicallyEqual(*fields->parentID, *previous)) {
            throw singleBranchBroken();
        }

        const std::optional<std::string>& customType = fields->customType;
        if (customType && JournalRecordReader::isNativeFormatMarker(*customType)) {
            if (bindings.markerKind)
                throw AgentError("session_damaged",
                    "This chat has duplicate native format markers and cannot be opened safely. Its journal was not "
                    "changed. If this is a fork, create a new fork from the source chat.");
            if (!parsed)
                parsed = JSON::parse(line);
            result.markerCheck = Check { offset, static_cast<std::int64_t>(line.size()), JournalCheckpoint::lineDigest(line) };
            const JSON& data = JSON::member(*parsed, "data");
            bindings.marker = JSON::isObject(data) ? JSON::member(data, "binding") : JSON();
            bindings.markerKind = *customType;
        } else if (customType && *customType == JournalFormat::rebindType && bindings.markerKind) {
            if (!parsed)
                parsed = JSON::parse(line);
            validateRebind(*parsed, line, offset, bindings);
        }

        previous = std::move(id);
        first = false;
    }

    if (existing == Existing::Yes) {
        if (!bindings.markerKind)
            throw notNative();
        if (binding) {
            const JSON& inForce = bindings.rebinds.empty() ? *bindings.marker : bindings.rebinds.back().binding;
            if (!JSON::equals(inForce, *binding))
                throw notNative();
        }
    }

    result.tail = std::move(previous);
    result.size = reader.size();
    result.markerBinding = std::move(bindings.marker);
    result.markerKind = std::move(bindings.markerKind);
    result.rebinds = std::move(bindings.rebinds);
    return result;
}

std::optional<SessionJournal::ScanResult> SessionJournal::resumeFromCheckpoint(const std::filesystem::path& url,
    const std::string& sessionID, const std::optional<JSON>& binding, const JournalCheckpoint& checkpoint) noexcept
{
    // Every failure below, thrown or found, only means that this checkpoint
    // does not describe this journal; the caller then validates it in full.
    try {
        if (!Text::canonicallyEqual(checkpoint.sessionID, sessionID))
            return std::nullopt;
        FileDescriptor file(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file)
            return std::nullopt;

        auto verifiedObject = [&](const Check& check) -> std::optional<JSON> {
            std::optional<std::string> line = JournalCheckpoint::readVerifiedLine(check, file.get());
            if (!line)
                return std::nullopt;
            JSON value = JSON::parse(*line);
            if (!JSON::isObject(value))
                return std::nullopt;
            return value;
        };

        std::optional<JSON> header = verifiedObject(checkpoint.header);
        if (!header || !JournalFormat::isHeader(*header, sessionID))
            return std::nullopt;
        std::optional<JSON> marker = verifiedObject(checkpoint.marker);
        const std::optional<std::string> markerKind = marker ? stringMember(*marker, "customType") : std::nullopt;
        if (!markerKind || !JournalRecordReader::isNativeFormatMarker(*markerKind))
            return std::nullopt;
        std::optional<JSON> last = verifiedObject(checkpoint.last);
        const std::optional<std::string> lastID = last ? stringMember(*last, "id") : std::nullopt;
        if (!lastID || !Text::canonicallyEqual(*lastID, checkpoint.lastID))
            return std::nullopt;

        Bindings bindings;
        const JSON& markerData = JSON::member(*marker, "data");
        bindings.marker = JSON::isObject(markerData) ? JSON::member(markerData, "binding") : JSON();
        bindings.markerKind = markerKind;
        std::set<std::uint64_t> rebindOffsets;
        for (const Check& check : checkpoint.rebinds.value_or(std::vector<Check> {})) {
            if (check.offset <= checkpoint.marker.offset)
                return std::nullopt;
            std::optional<JSON> record = verifiedObject(check);
            if (!record || stringMember(*record, "customType") != JournalFormat::rebindType)
                return std::nullopt;
            std::optional<std::string> line = JournalCheckpoint::readVerifiedLine(check, file.get());
            if (!line)
                return std::nullopt;
            validateRebind(*record, *line, check.offset, bindings);
            rebindOffsets.insert(check.offset);
        }
        if (binding) {
            const JSON& inForce = bindings.rebinds.empty() ? *bindings.marker : bindings.rebinds.back().binding;
            if (!JSON::equals(inForce, *binding))
                return std::nullopt;
        }

        const std::uint64_t tailStart = checkpoint.last.offset + static_cast<std::uint64_t>(checkpoint.last.length) + 1;
        JournalRecordReader reader = JournalRecordReader::open(url, std::nullopt,
            JournalRecordReader::IncompleteTail::Refuse, JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes,
            tailStart);
        std::string tail = *lastID;
        std::unordered_set<std::string> seen;
        // Ids of records the checkpoint covers, as far as it names them. A
        // tail record repeating one breaks the single branch, which the full
        // open refuses; the checkpoint then does not describe a valid journal
        // and the full open decides. Covered records it does not name are not
        // read here: reading them is what the checkpoint spares.
        std::unordered_set<std::string> covered { checkpoint.lastID };
        for (const JournalCheckpoint::Row& row : checkpoint.rows)
            covered.insert(row.id);
        covered.insert(checkpoint.context.begin(), checkpoint.context.end());
        if (checkpoint.latestAssistantMessageID)
            covered.insert(*checkpoint.latestAssistantMessageID);
        for (;;) {
            const std::uint64_t offset = reader.completeBytes();
            std::optional<std::string_view> next = reader.nextLine();
            if (!next)
                break;
            const std::string_view line = *next;
            if (line.empty())
                continue;
            std::optional<JournalLineScan::Fields> fields = line.starts_with(JournalEnvelope::stateLinePrefix)
                ? JournalEnvelope::stateLineFields(line)
                : JournalLineScan::scan(line);
            if (!fields) {
                JSON parsed = JSON::parse(line);
                fields = JournalLineScan::Fields {
                    .id = stringMember(parsed, "id"),
                    .parentID = stringMember(parsed, "parentId"),
                    .customType = stringMember(parsed, "customType"),
                    .type = stringMember(parsed, "type"),
                };
            }
            std::string id = validateIdentity(fields->id ? JSON(*fields->id) : JSON());
            const std::optional<std::string>& customType = fields->customType;
            if (customType && JournalRecordReader::isNativeFormatMarker(*customType))
                return std::nullopt;
            if (covered.contains(id) || !seen.insert(id).second)
                return std::nullopt;
            if (!fields->parentID || !Text::canonicallyEqual(*fields->parentID, tail))
                return std::nullopt;
            // A branch or a context change rewrites what the checkpoint says
            // the conversation is, so a checkpoint before one is no summary.
            if (fields->type == "branch" || customType == "quix-app.native.context.v1")
                return std::nullopt;
            if (customType == JournalFormat::rebindType && !rebindOffsets.contains(offset))
                return std::nullopt;
            tail = std::move(id);
        }

        ScanResult result;
        result.tail = std::move(tail);
        result.size = reader.size();
        result.headerCheck = checkpoint.header;
        result.markerCheck = checkpoint.marker;
        result.markerBinding = std::move(bindings.marker);
        result.markerKind = std::move(bindings.markerKind);
        result.rebinds = std::move(bindings.rebinds);
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<JSON> SessionJournal::readBinding(const std::filesystem::path& url, const std::string& sessionID)
{
    ScanResult scan = openExisting(url, sessionID, std::nullopt, Existing::No);
    if (!scan.markerKind)
        return std::nullopt;
    if (!scan.rebinds.empty())
        return scan.rebinds.back().binding;
    return scan.markerBinding.value_or(JSON());
}

void SessionJournal::inspectFamilyMember(const std::filesystem::path& url, const std::string& sessionID)
{
    ScanResult scan = openExisting(url, sessionID, std::nullopt, Existing::Yes);
    const std::string kind = scan.markerKind.value_or(std::string(JournalFormat::markerV1));
    if (kind != JournalFormat::markerV2 && kind != JournalFormat::markerV3 && kind != JournalFormat::markerV4)
        throw AgentError("subagent_recovery",
            "The parent and child journals disagree. No delegated task was restarted; inspect their saved history "
            "before continuing.");
}

} // namespace quix
