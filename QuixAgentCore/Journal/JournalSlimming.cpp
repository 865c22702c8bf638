#include "Journal/JournalSlimming.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalEnvelope.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/PartialReplyLog.h"
#include "Journal/SessionJournal.h"
#include "Files/Trash.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"
#include "Values/RecordCoding.h"

#include <cerrno>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::size_t copyBufferBytes = 1'048'576;
constexpr std::string_view deltaMarker = "\"commandsDelta\":true";

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

JournalRecordReader openPlainReader(const std::filesystem::path& journal)
{
    return JournalRecordReader::open(journal, std::nullopt, JournalRecordReader::IncompleteTail::Refuse,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);
}

JournalSlimming::Outcome refused(std::string reason, std::uint64_t bytesBefore = 0)
{
    return JournalSlimming::Outcome { false, std::move(reason), bytesBefore, 0, 0 };
}

std::optional<std::string> stringMember(const JSON& object, std::string_view key)
{
    return JSON::stringValue(JSON::member(object, key));
}

// Messages compare by their stored form, except that compaction summaries and
// branch markers are made afresh by every replay, with the time of making.
std::string comparableMessage(const ChatMessage& message)
{
    if (message.kind != "compaction" && message.kind != "branch")
        return JSON::encodedText(message.jsonValue());
    ChatMessage copy = message;
    copy.timestamp.reset();
    return JSON::encodedText(copy.jsonValue());
}

bool sameMessages(const std::vector<ChatMessage>& a, const std::vector<ChatMessage>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (comparableMessage(a[index]) != comparableMessage(b[index]))
            return false;
    }
    return true;
}

bool sameOptionalJSON(const std::optional<JSON>& a, const std::optional<JSON>& b)
{
    if (!a || !b)
        return !a && !b;
    return JSON::equals(*a, *b);
}

// Output of the copy, written in batches of about 1 MiB.
class CopyWriter {
public:
    explicit CopyWriter(int descriptor) : descriptor_(descriptor) { buffer_.reserve(copyBufferBytes + 1); }

    void line(std::string_view bytes)
    {
        buffer_.append(bytes);
        buffer_.push_back('\n');
        if (buffer_.size() >= copyBufferBytes)
            flush();
    }

    void flush()
    {
        if (buffer_.empty())
            return;
        if (int error = Files::writeAll(descriptor_, buffer_.data(), buffer_.size()); error != 0) {
            errno = error;
            throwSystemError("Cannot write the slimmed journal");
        }
        buffer_.clear();
    }

private:
    int descriptor_;
    std::string buffer_;
};

} // namespace

// --- Plan ---------------------------------------------------------------------------

std::uint64_t JournalSlimming::Plan::gain() const
{
    std::uint64_t bytes = 0;
    for (std::size_t index : removed)
        bytes += static_cast<std::uint64_t>(lines[index].length) + 1;
    return bytes;
}

namespace {

// Written only: nothing reads an outcome back.
constexpr auto outcomeTable = RecordCoding::table("slimming outcome", {
    RecordCoding::required<&JournalSlimming::Outcome::slimmed>("slimmed"),
    RecordCoding::nullable<&JournalSlimming::Outcome::reason>("reason"),
    RecordCoding::required<&JournalSlimming::Outcome::bytesBefore>("bytesBefore"),
    RecordCoding::required<&JournalSlimming::Outcome::bytesAfter>("bytesAfter"),
    RecordCoding::required<&JournalSlimming::Outcome::recordsRemoved>("recordsRemoved"),
});

} // namespace

JSON JournalSlimming::Outcome::json() const
{
    return outcomeTable.encode(*this);
}

std::optional<JSON> JournalSlimming::markerBinding(const std::filesystem::path& journal)
{
    JournalRecordReader reader = openPlainReader(journal);
    int examined = 0;
    while (examined < markerSearchLines) {
        std::optional<std::string_view> line = reader.nextLine();
        if (!line)
            return std::nullopt;
        if (line->empty())
            continue;
        ++examined;
        JSON record;
        try {
            record = JSON::parse(*line);
        } catch (const AgentError&) {
            continue;
        }
        const std::optional<std::string> customType = stringMember(record, "customType");
        if (!customType || !JournalRecordReader::isNativeFormatMarker(*customType))
            continue;
        const JSON& data = JSON::member(record, "data");
        const JSON::Object* members = data.objectIfAny();
        if (!members || !members->contains("binding"))
            return std::nullopt;
        return JSON::member(data, "binding");
    }
    return std::nullopt;
}

JournalSlimming::Plan JournalSlimming::makePlan(const std::filesystem::path& journal)
{
    JournalRecordReader reader = openPlainReader(journal);
    Plan plan;
    plan.url = journal;
    plan.size = reader.size();
    bool hasHeader = false;
    for (;;) {
        const std::uint64_t start = reader.completeBytes();
        std::optional<std::string_view> next = reader.nextLine();
        if (!next)
            break;
        const std::string_view line = *next;
        if (line.empty())
            continue;
        if (!hasHeader) {
            plan.header = Plan::Span { start, static_cast<std::int64_t>(line.size()) };
            hasHeader = true;
            continue;
        }

        Plan::Line entry { start, static_cast<std::int64_t>(line.size()), {}, std::nullopt, false, false, false };
        if (line.starts_with(JournalEnvelope::stateLinePrefix)) {
            if (std::optional<JournalLineScan::Fields> fields = JournalEnvelope::stateLineFields(line);
                fields && fields->id) {
                entry.id = *fields->id;
                entry.parent = fields->parentID;
                entry.state = true;
                plan.lines.push_back(std::move(entry));
                continue;
            }
        }
        std::optional<JournalLineScan::Fields> fields = JournalLineScan::scan(line);
        if (!fields || !fields->id) {
            JSON record = JSON::parse(line);
            fields = JournalLineScan::Fields { stringMember(record, "id"), stringMember(record, "parentId"),
                stringMember(record, "customType"), stringMember(record, "type") };
        }
        if (!fields->id)
            throw AgentError("session_damaged", "A journal record has no identity");
        entry.id = *fields->id;
        entry.parent = fields->parentID;
        entry.state = fields->customType == JournalFormat::stateType;
        entry.branch = fields->type == "branch";
        if (entry.branch) {
            try {
                entry.carriesState = !JSON::isNull(JSON::member(JSON::parse(line), "nativeState"));
            } catch (const AgentError&) {
                // A branch line that does not parse carries no usable state;
                // the replay of the copy decides about the line itself.
            }
        }
        plan.lines.push_back(std::move(entry));
    }
    if (!hasHeader)
        throw AgentError("session_identity", "The journal has no session header");

    for (std::size_t index = plan.lines.size(); index-- > 0;) {
        const Plan::Line& line = plan.lines[index];
        if (line.state) {
            plan.finalState = index;
            break;
        }
        if (line.carriesState)
            break;
    }
    for (std::size_t index = 0; index < plan.lines.size(); ++index) {
        if (plan.lines[index].state && plan.finalState != index)
            plan.removed.insert(index);
    }
    return plan;
}

void JournalSlimming::removeStaleFiles(const std::filesystem::path& folder) noexcept
{
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(".slim-") || name.starts_with(".pre-slim-"))
            names.emplace_back(name);
    }
    ::closedir(directory);
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(staleSeconds);
    for (const std::string& name : names) {
        const std::filesystem::path path = folder / name;
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0 || status.st_mtime >= cutoff)
            continue;
        ::unlink(path.c_str());
    }
}

// --- Slimming ------------------------------------------------------------------------

JournalSlimming::Outcome JournalSlimming::slim(const std::filesystem::path& journal, const std::string& sessionID,
    std::uint64_t minimumGain, std::shared_ptr<const JournalReplayAppliers> appliers)
{
    removeStaleFiles(folderOf(journal));
    std::optional<JSON> binding = markerBinding(journal);
    if (!binding)
        return refused("not-native");

    std::unique_ptr<SessionJournal> writer;
    try {
        writer = SessionJournal::open(journal, sessionID, binding);
    } catch (const AgentError& error) {
        if (error.code == "session_locked")
            return refused("locked");
        if (error.code != "legacy_session")
            throw;
        // The chat moved to another connection after it was created: open it
        // with the binding in force instead of the marker's.
        std::optional<JSON> current = SessionJournal::readBinding(journal, sessionID);
        if (!current || JSON::equals(*current, *binding))
            throw;
        binding = std::move(current);
        try {
            writer = SessionJournal::open(journal, sessionID, binding);
        } catch (const AgentError& again) {
            if (again.code == "session_locked")
                return refused("locked");
            throw;
        }
    }

    struct stat status { };
    if (::lstat(PartialReplyLog::path(journal).c_str(), &status) == 0)
        return refused("unfinished-reply");
    return rewrite(*writer, journal, sessionID, binding, minimumGain, appliers);
}

JournalSlimming::Outcome JournalSlimming::rewrite(SessionJournal& writer, const std::filesystem::path& journal,
    const std::string& sessionID, const std::optional<JSON>& binding, std::uint64_t minimumGain,
    const std::shared_ptr<const JournalReplayAppliers>& appliers)
{
    const Plan plan = makePlan(journal);
    // Kept open to prove, just before the exchange, that the journal is still
    // the file that was planned and copied.
    JournalRecordReader source = openPlainReader(journal);
    if (plan.gain() < minimumGain)
        return refused("little-to-gain", plan.size);

    const JournalReplay original = JournalReplay::replayAndFinish(writer, sessionID, binding, false, JournalReplay::Resume::No, appliers);

    const std::filesystem::path folder = folderOf(journal);
    const std::filesystem::path copy = folder / (".slim-" + randomUUIDText() + ".jsonl");
    std::unique_ptr<SessionJournal> copyWriter;
    std::optional<JournalReplay> slimmed;
    try {
        writeSlimmedCopy(copy, original.stateRecord, plan);
        copyWriter = SessionJournal::open(copy, sessionID, binding);
        slimmed = JournalReplay::replayAndFinish(*copyWriter, sessionID, binding, false, JournalReplay::Resume::No, appliers);
    } catch (...) {
        discardCopy(copy, copyWriter);
        throw;
    }
    if (std::optional<std::string> section = compareReplays(original, *slimmed)) {
        discardCopy(copy, copyWriter);
        return refused("mismatch:" + *section, plan.size);
    }

    // The former bytes go to the Trash under a link of their own, so that the
    // journal's name stays in place until the exchange.
    const std::filesystem::path discard = folder / (".pre-slim-" + randomUUIDText() + ".jsonl");
    if (::link(journal.c_str(), discard.c_str()) != 0) {
        discardCopy(copy, copyWriter);
        return refused("discard-failed", plan.size);
    }
    try {
        (void)Trash::moveToTrash(discard);
    } catch (const std::exception&) {
        ::unlink(discard.c_str());
        discardCopy(copy, copyWriter);
        return refused("discard-failed", plan.size);
    }
    ::unlink(discard.c_str()); // gone already after the move; nothing to do if so

    try {
        source.checkPathUnchanged(journal);
    } catch (const AgentError&) {
        discardCopy(copy, copyWriter);
        return refused("source-changed", plan.size);
    }

    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, journal.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        discardCopy(copy, copyWriter);
        if (error == ENOENT)
            return refused("source-changed", plan.size);
        throw AgentError("session_damaged", "The slimmed journal could not take the original's place");
    }
    try {
        Files::synchronizeFolder(folder);
    } catch (const std::exception&) {
        // The exchange happened; a crash before the folder reaches the disk
        // leaves either journal whole, each of which opens.
    }

    // The copy's name now holds the former bytes, which are in the Trash.
    ::unlink(copy.c_str());
    if (slimmed->captured) {
        try {
            JournalCheckpoint::write(*slimmed->captured, journal);
        } catch (const std::exception&) {
            // Without a sidecar the next open reads the slimmed journal in
            // full; a stale one fails its checks and is ignored.
            JournalCheckpoint::remove(journal);
        }
    } else {
        JournalCheckpoint::remove(journal);
    }
    copyWriter->close();
    copyWriter.reset();
    ::unlink(JournalFormat::lockPath(copy).c_str());

    Outcome outcome { true, std::nullopt, plan.size, 0, static_cast<std::int64_t>(plan.removed.size()) };
    struct stat status { };
    if (::stat(journal.c_str(), &status) == 0 && status.st_size >= 0)
        outcome.bytesAfter = static_cast<std::uint64_t>(status.st_size);
    return outcome;
}

void JournalSlimming::writeSlimmedCopy(
    const std::filesystem::path& copy, const std::optional<JSON>& stateData, const Plan& plan)
{
    FileDescriptor output(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Files::fileMode));
    if (!output)
        throw AgentError("session_io", "The slimmed journal could not be created");
    FileDescriptor input(::open(plan.url.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input)
        throwSystemError("Cannot open " + plan.url.string());

    CopyWriter writer(output.get());
    writer.line(readExactly(input.get(), plan.header.start, static_cast<std::size_t>(plan.header.length)));

    std::set<std::string, std::less<>> removedIDs;
    std::optional<std::string> previous;
    for (std::size_t index = 0; index < plan.lines.size(); ++index) {
        const Plan::Line& line = plan.lines[index];
        if (plan.removed.contains(index)) {
            removedIDs.insert(line.id);
            continue;
        }
        std::string bytes = readExactly(input.get(), line.start, static_cast<std::size_t>(line.length));
        const bool parentIntact = line.parent == previous;
        const bool finalDelta = plan.finalState == index && bytes.find(deltaMarker) != std::string::npos;
        if (parentIntact && !line.branch && !finalDelta) {
            writer.line(bytes);
            previous = line.id;
            continue;
        }

        JSON record = JSON::parse(bytes);
        bool edited = false;
        if (!parentIntact) {
            JSON::setMember(record, "parentId", previous ? JSON(*previous) : JSON());
            edited = true;
        }
        if (finalDelta && stateData) {
            // Its base is gone: the line takes the whole state it stood for.
            JSON::setMember(record, "data", *stateData);
            edited = true;
        }
        if (const std::string* head = JSON::member(record, "sourceJournalHead").stringIfAny();
            head && removedIDs.contains(*head)) {
            JSON::setMember(record, "sourceJournalHead", previous ? JSON(*previous) : JSON());
            edited = true;
        }
        writer.line(edited ? JSON::encodedData(record) : bytes);
        previous = line.id;
    }
    writer.flush();

    int result;
    do {
        result = ::fsync(output.get());
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throwSystemError("Cannot synchronize the slimmed journal");
    output.close();
    input.close();
}

std::string JournalSlimming::readExactly(int descriptor, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError("Cannot read the journal");
        if (got == 0)
            throw AgentError("session_damaged", "The journal changed while it was read");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<std::string> JournalSlimming::compareReplays(const JournalReplay& a, const JournalReplay& b)
{
    if (!sameMessages(a.history, b.history))
        return "history";
    if (!sameMessages(a.visible, b.visible))
        return "visible";
    if (!sameMessages(a.context, b.context))
        return "context";
    if (!(a.versions == b.versions))
        return "versions";
    if (!JSON::equals(a.subagents, b.subagents) || !JSON::equals(a.accounting, b.accounting))
        return "subagents";
    if (a.spend != b.spend || a.spendTracked != b.spendTracked)
        return "spend";
    if (a.assistantMessageCount != b.assistantMessageCount || a.latestAssistantMessageID != b.latestAssistantMessageID)
        return "replies";
    if (a.pendingRequestLinks != b.pendingRequestLinks)
        return "request-links";
    if (a.recentTaskPresentations != b.recentTaskPresentations)
        return "tasks";
    if (!JSON::equals(a.compactionState, b.compactionState) || !JSON::equals(a.contextRecovery, b.contextRecovery)
        || a.failedCompactionFingerprint != b.failedCompactionFingerprint
        || a.suppressedCompactionTask != b.suppressedCompactionTask)
        return "compaction";
    if (a.reasoningWithheld != b.reasoningWithheld)
        return "reasoning";
    if (!JSON::equals(a.parentInfo, b.parentInfo))
        return "origin";
    if (a.presentationOrdinal != b.presentationOrdinal)
        return "ordinal";
    if (!sameOptionalJSON(a.stateRecord, b.stateRecord))
        return "run-state";
    return std::nullopt;
}

void JournalSlimming::discardCopy(const std::filesystem::path& copy, std::unique_ptr<SessionJournal>& writer) noexcept
{
    if (writer) {
        writer->close();
        writer.reset();
    }
    ::unlink(copy.c_str());
    ::unlink(JournalFormat::lockPath(copy).c_str());
}

} // namespace quix
