#include "Journal/PartialReplyLog.h"

#include "Journal/JournalEnvelope.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Conversation/ChatMessage.h"
#include "Values/RecordCoding.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::int64_t copyBlockBytes = 1 << 20;

double millisecondsSince1970()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// A rename or unlink of the side file is housekeeping: when the folder cannot
// be synchronized, a crash may bring the old name back, and the restore's
// checks (anchor, reply already journaled) keep such a file harmless.
void synchronizeFolderQuietly(const std::filesystem::path& file) noexcept
{
    try {
        Files::synchronizeFolder(folderOf(file));
    } catch (...) {
    }
}

// The top-level id of a journal line: from the raw envelope scans when the line
// has their simple shape, else from a full parse (whose error is thrown).
std::optional<std::string> recordID(std::string_view line)
{
    std::optional<JournalLineScan::Fields> fields = line.starts_with(JournalEnvelope::stateLinePrefix)
        ? JournalEnvelope::stateLineFields(line)
        : JournalLineScan::scan(line);
    if (fields)
        return fields->id;
    return JSON::stringValue(JSON::member(JSON::parse(line), "id"));
}

// The offset moved by `shift`; none when it would fall below 0 or overflow.
std::optional<std::uint64_t> shifted(std::uint64_t offset, std::int64_t shift)
{
    if (shift >= 0) {
        const auto forward = static_cast<std::uint64_t>(shift);
        if (offset > std::numeric_limits<std::uint64_t>::max() - forward)
            return std::nullopt;
        return offset + forward;
    }
    // -(shift + 1) + 1 is the magnitude without overflowing at INT64_MIN.
    const std::uint64_t back = static_cast<std::uint64_t>(-(shift + 1)) + 1;
    if (offset < back)
        return std::nullopt;
    return offset - back;
}

} // namespace

// --- Header ------------------------------------------------------------------

namespace {

constexpr auto anchorTable = RecordCoding::table("partial reply anchor", {
    RecordCoding::required<&PartialReplyLog::Anchor::offset>("offset"),
    RecordCoding::required<&PartialReplyLog::Anchor::length>("length"),
    RecordCoding::required<&PartialReplyLog::Anchor::id>("id"),
});

// The anchor comes first: a header missing both it and the reply has always
// been refused for the anchor.
constexpr auto headerTable = RecordCoding::table("partial reply header", {
    RecordCoding::required<&PartialReplyLog::Header::after, RecordCoding::TableCoder<anchorTable>>("after"),
    RecordCoding::required<&PartialReplyLog::Header::reply>("reply"),
    RecordCoding::optional<&PartialReplyLog::Header::turn>("turn"),
    RecordCoding::optional<&PartialReplyLog::Header::taskRootID>("taskRootID"),
    RecordCoding::optional<&PartialReplyLog::Header::taskExecutionID>("taskExecutionID"),
    RecordCoding::optional<&PartialReplyLog::Header::attemptID>("attemptID"),
});

// The line member of a part event: what JSON::encodeInto writes for the
// event's jsonValue() (its members in the encoder's byte order of keys),
// without the call id when `withCallID` is false. Written member by member:
// building the event's object first cost more than the rest of the write.
void encodePartInto(const ResponsePartEvent& part, bool withCallID, std::string& out)
{
    char separator = '{';
    const auto member = [&](std::string_view key, const JSON& value) {
        out += separator;
        separator = ',';
        out += '"';
        out += key;
        out += "\":";
        JSON::encodeInto(value, out);
    };
    member("attemptID", JSON(part.attemptID));
    if (withCallID && part.callID)
        member("callID", JSON(*part.callID));
    member("evidence", JSON(part.evidence));
    member("itemID", JSON(part.itemID));
    member("kind", JSON(part.kind));
    if (part.name)
        member("name", JSON(*part.name));
    if (part.observedAt)
        member("observedAt", JSON(*part.observedAt));
    member("ordinal", JSON(part.ordinal));
    if (part.outputIndex)
        member("outputIndex", JSON(*part.outputIndex));
    if (part.partIndex)
        member("partIndex", JSON(*part.partIndex));
    if (part.providerSequence)
        member("providerSequence", JSON(*part.providerSequence));
    if (part.reconcilesPartKey)
        member("reconcilesPartKey", JSON(*part.reconcilesPartKey));
    if (part.sessionOrdinal)
        member("sessionOrdinal", JSON(*part.sessionOrdinal));
    member("text", JSON(part.text));
    member("update", JSON(part.update));
    out += '}';
}

} // namespace

JSON PartialReplyLog::Header::jsonValue() const
{
    return headerTable.encode(*this);
}

PartialReplyLog::Header PartialReplyLog::Header::decode(const JSON& value)
{
    return headerTable.decode(value);
}

// --- Recording and writing ---------------------------------------------------

PartialReplyLog::~PartialReplyLog()
{
    closeFile();
}

std::filesystem::path PartialReplyLog::path(const std::filesystem::path& journal)
{
    std::filesystem::path side = journal;
    side += ".stream";
    return side;
}

bool PartialReplyLog::add(Entry entry)
{
    if (failed_)
        return false;
    std::int64_t cost = 0;
    if (auto* part = std::get_if<ResponsePartEvent>(&entry)) {
        cost = static_cast<std::int64_t>(part->text.size()) + partOverhead;
        if (part->callID) {
            std::string key = part->partKey();
            if (!named_.contains(key) && !pendingNamed_.contains(key)) {
                cost += static_cast<std::int64_t>(part->callID->size());
                pendingNamed_.insert(std::move(key));
            }
        }
        pending_.push_back(std::move(entry));
    } else {
        // Consecutive chunks of one kind join into one entry, so a stream of
        // small deltas becomes one line per batch.
        const std::string& chunk = std::holds_alternative<Text>(entry) ? std::get<Text>(entry).text
                                                                       : std::get<Thinking>(entry).text;
        cost = static_cast<std::int64_t>(chunk.size());
        Entry* last = pending_.empty() ? nullptr : &pending_.back();
        if (last && last->index() == entry.index()) {
            if (auto* text = std::get_if<Text>(last))
                text->text += chunk;
            else
                std::get<Thinking>(*last).text += chunk;
        } else {
            pending_.push_back(std::move(entry));
        }
    }
    pendingBytes_ += cost;
    return pendingBytes_ >= batchBytes;
}

void PartialReplyLog::clearPending() noexcept
{
    pending_.clear();
    pendingBytes_ = 0;
    pendingNamed_.clear();
}

void PartialReplyLog::encodePending(std::string& batch)
{
    for (const auto& entry : pending_) {
        if (const auto* text = std::get_if<Text>(&entry)) {
            JSON::encodeInto(JSON::makeObject({ { "t", text->text } }), batch);
        } else if (const auto* thinking = std::get_if<Thinking>(&entry)) {
            JSON::encodeInto(JSON::makeObject({ { "k", thinking->text } }), batch);
        } else {
            const auto& part = std::get<ResponsePartEvent>(entry);
            // A call id is written once per part key and reply; the restore
            // hands it on to the later parts of the same key.
            bool withCallID = true;
            if (part.callID) {
                std::string key = part.partKey();
                if (named_.contains(key))
                    withCallID = false;
                else
                    named_.insert(std::move(key));
            }
            batch += "{\"p\":";
            encodePartInto(part, withCallID, batch);
            batch += '}';
        }
        batch += '\n';
    }
}

void PartialReplyLog::flush(const std::filesystem::path& journal, const std::optional<Header>& header)
{
    if (failed_) {
        clearPending();
        return;
    }
    if (pending_.empty())
        return;

    const std::filesystem::path target = path(journal);
    // The journal was moved or replaced since the last batch: the side file
    // follows it, so that it stays next to the journal it belongs to.
    if (path_ && *path_ != target && fd_ >= 0 && ::rename(path_->c_str(), target.c_str()) != 0) {
        fail();
        return;
    }
    path_ = target;
    if (fd_ < 0) {
        fd_ = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, Files::fileMode);
        if (fd_ < 0) {
            fail();
            return;
        }
    }

    std::string batch;
    try {
        if (header) {
            JSON::encodeInto(header->jsonValue(), batch);
            batch += '\n';
            reply_ = header->reply;
            named_.clear();
        }
        if (reply_) {
            JSON::encodeInto(JSON::makeObject({ { "at", millisecondsSince1970() } }), batch);
            batch += '\n';
            encodePending(batch);
        }
    } catch (const JSON::EncodingError&) {
        // A part with a number that has no JSON form; the log cannot be
        // trusted to be complete any more.
        fail();
        return;
    }
    if (!batch.empty()) {
        if (Files::writeAll(fd_, batch.data(), batch.size()) != 0) {
            fail();
            return;
        }
        ++writes_;
    }
    clearPending();
}

void PartialReplyLog::closeFile() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PartialReplyLog::fail() noexcept
{
    failed_ = true;
    clearPending();
    closeFile();
}

void PartialReplyLog::reset() noexcept
{
    closeFile();
    if (path_)
        ::unlink(path_->c_str());
    path_.reset();
    reply_.reset();
    named_.clear();
    clearPending();
}

void PartialReplyLog::discard()
{
    clearPending();
    if (path_) {
        if (::unlink(path_->c_str()) == 0) {
            synchronizeFolderQuietly(*path_);
        } else if (errno != ENOENT) {
            // The name cannot go; an empty file restores nothing either, as
            // long as it is empty on disk.
            FileDescriptor opened;
            int fd = fd_;
            if (fd < 0) {
                opened.reset(::open(path_->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
                fd = opened.get();
            }
            if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0)
                throw AgentError("session_write", "Could not discard the incomplete response's recovery log.");
        }
    }
    reset();
}

bool PartialReplyLog::keepUnrestored()
{
    closeFile();
    clearPending();
    if (path_) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        std::filesystem::path aside = *path_;
        aside += "-unrestored-" + std::to_string(milliseconds);
        if (::rename(path_->c_str(), aside.c_str()) != 0) {
            failed_ = true;
            return false;
        }
        synchronizeFolderQuietly(aside);
    }
    path_.reset();
    reply_.reset();
    named_.clear();
    return true;
}

// --- Restoring ---------------------------------------------------------------

PartialReplyLog::Restoration PartialReplyLog::restore(
    const std::filesystem::path& journal, std::uint64_t journalSize)
{
    auto reader = JournalRecordReader::open(path(journal), std::nullopt, JournalRecordReader::IncompleteTail::Allow,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);

    std::optional<Restored> current;
    std::map<std::string, std::string> callIDs;
    // Each event of an attempt has an ordinal of its own, counted from 1; a
    // repeated or negative one means the file was damaged, and the timeline
    // folded from it cannot be trusted.
    std::set<std::pair<std::string, std::int64_t>> ordinals;
    bool damaged = false;
    // Reading stops at the first line that does not parse or decode: that is
    // where a crash cut the file, and nothing after it can be trusted.
    while (std::optional<std::string_view> line = reader.nextLine()) {
        JSON value;
        try {
            value = JSON::parse(*line);
        } catch (const AgentError&) {
            break;
        }
        const JSON& reply = JSON::member(value, "reply");
        if (!JSON::isNull(reply)) {
            try {
                current = Restored { Header::decode(value), {}, {}, ResponseTimeline {}, std::nullopt };
            } catch (const AgentError&) {
                break;
            }
            // Only the last reply of the file counts.
            callIDs.clear();
            ordinals.clear();
            damaged = false;
            continue;
        }
        if (!current)
            continue;
        if (const double* at = JSON::member(value, "at").numberIfAny())
            current->lastTime = *at;
        if (const std::string* text = JSON::member(value, "t").stringIfAny())
            current->text += *text;
        if (const std::string* thinking = JSON::member(value, "k").stringIfAny())
            current->thinking += *thinking;
        if (const JSON::Object* members = value.objectIfAny(); members && members->contains("p")) {
            ResponsePartEvent part;
            try {
                part = ResponsePartEvent::decode(JSON::member(value, "p"));
            } catch (const AgentError&) {
                break;
            }
            if (part.ordinal < 0 || (part.sessionOrdinal && *part.sessionOrdinal < 0)
                || !ordinals.emplace(part.attemptID, part.ordinal).second)
                damaged = true;
            std::string key = part.partKey();
            if (part.callID) {
                callIDs[key] = *part.callID;
            } else if (auto known = callIDs.find(key); known != callIDs.end()) {
                part.callID = known->second;
            }
            current->timeline.apply(part);
        }
    }

    if (!current)
        return {};
    try {
        (void)validateIdentity(JSON(current->header.reply));
    } catch (const AgentError&) {
        return {};
    }
    if (current->text.empty() && current->thinking.empty() && current->timeline.segments().empty())
        return {};
    if (!anchorMatches(current->header.after, journal, journalSize))
        return {};
    if (journalContains(current->header.reply, journal))
        return {};
    // A reply whose parts contradict each other is never restored half valid.
    if (damaged || !current->timeline.isValid())
        return Restoration { std::nullopt, true };
    return Restoration { std::move(current), false };
}

bool PartialReplyLog::anchorMatches(const Anchor& anchor, const std::filesystem::path& journal, std::uint64_t journalSize)
{
    if (anchor.length < 1 || static_cast<std::uint64_t>(anchor.length) > JournalFormat::maximumLineBytes)
        return false;
    const auto length = static_cast<std::uint64_t>(anchor.length);
    if (!(anchor.offset < journalSize && length < journalSize - anchor.offset))
        return false;

    FileDescriptor file(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        throw AgentError("file_unavailable", "Cannot open " + journal.string());
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::size_t got = 0;
    while (got < line.size()) {
        ssize_t count = ::pread(file.get(), line.data() + got, line.size() - got,
            static_cast<off_t>(anchor.offset + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += static_cast<std::size_t>(count);
    }
    if (line.back() != '\n')
        return false;
    line.pop_back();
    try {
        return recordID(line) == anchor.id;
    } catch (const AgentError&) {
        return false;
    }
}

bool PartialReplyLog::journalContains(const std::string& id, const std::filesystem::path& journal)
{
    auto reader = JournalRecordReader::open(journal, std::nullopt, JournalRecordReader::IncompleteTail::Refuse,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);
    bool header = true;
    while (std::optional<std::string_view> line = reader.nextLine()) {
        if (line->empty())
            continue;
        // The header names the chat, not a record.
        if (header) {
            header = false;
            continue;
        }
        if (recordID(*line) == id)
            return true;
    }
    return false;
}

ChatMessage PartialReplyLog::interruptedReplyMessage(const Restored& restored)
{
    ChatMessage message("assistant", {
        textContentPart(restored.text),
        JSON::makeObject({ { "type", "thinking" }, { "thinking", restored.thinking } }),
    });
    message.id = restored.header.reply;
    ResponseTimeline timeline = restored.timeline;
    // Every segment still streaming becomes "interrupted" with its revision
    // raised, and the timeline ends as interrupted.
    timeline.finish("interrupted");
    message.responseTimeline = std::move(timeline);
    message.stopReason = "interrupted";
    return message;
}

// --- Copying -----------------------------------------------------------------

void PartialReplyLog::copy(const std::filesystem::path& source, const std::filesystem::path& destination,
    std::int64_t shift)
{
    const std::filesystem::path from = path(source);
    struct stat status { };
    if (::lstat(from.c_str(), &status) != 0)
        return;
    const std::filesystem::path to = path(destination);
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Files::fileMode));
    if (!out)
        throw AgentError("session_write", "Cannot write the recovered copy's unfinished reply");

    auto failWriting = [&](const char* what) {
        int error = errno;
        out.reset();
        ::unlink(to.c_str());
        errno = error;
        throwSystemError(std::string(what) + " " + to.string());
    };
    std::string buffer;
    auto writeBuffer = [&] {
        if (int error = Files::writeAll(out.get(), buffer.data(), buffer.size())) {
            errno = error;
            failWriting("Cannot write");
        }
        buffer.clear();
    };

    // Whatever can be read is copied; a damaged or unreadable rest ends the
    // copy early, as the restore would stop there too.
    try {
        auto reader = JournalRecordReader::open(from, std::nullopt, JournalRecordReader::IncompleteTail::Allow,
            JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);
        while (std::optional<std::string_view> line = reader.nextLine()) {
            JSON value = JSON::parse(*line);
            if (!JSON::isNull(JSON::member(value, "reply"))) {
                Header header = Header::decode(value);
                std::optional<std::uint64_t> offset = shifted(header.after.offset, shift);
                if (!offset)
                    break;
                header.after.offset = *offset;
                JSON::encodeInto(header.jsonValue(), buffer);
            } else {
                buffer.append(*line);
            }
            buffer += '\n';
            if (static_cast<std::int64_t>(buffer.size()) >= copyBlockBytes)
                writeBuffer();
        }
    } catch (const SystemError&) {
        // Our own write failures leave through here; a failed read only ends the copy.
        if (!out)
            throw;
    } catch (const AgentError&) {
    } catch (const JSON::EncodingError&) {
    }
    writeBuffer();
    if (::fsync(out.get()) != 0)
        failWriting("Cannot synchronize");
    out.close();
}

} // namespace quix
