#include "Protocol/RecoveredCopy.h"

#include "Files/FileDescriptor.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/PartialReplyLog.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::int64_t pathByteLimit = 4096;
// Copied lines are gathered into writes of about this size.
constexpr std::size_t writeBlockBytes = 1 << 20;

constexpr std::string_view subagentOriginType = "quix-app.subagent-origin.v1";
constexpr std::string_view sideOriginType = "quix-app.side-origin.v1";
constexpr std::string_view forkOriginType = "quix-app.fork-origin.v1";

AgentError notNative()
{
    return AgentError("legacy_session", "Only a native chat can be recovered this way");
}

AgentError damagedBeforeTail()
{
    return AgentError("session_damaged", "The journal is damaged before its last record; nothing was recovered");
}

// The markers that make a journal a chat of its own. The second version is
// the marker a managed child's journal is created with: such a journal belongs
// to its parent's run, and without a later marker it is not recovered as an
// independent chat.
bool isRecoverableMarker(std::string_view customType)
{
    return customType == JournalFormat::markerV1 || customType == JournalFormat::markerV3
        || customType == JournalFormat::markerV4;
}

bool isSessionHeader(const JSON& value)
{
    const std::string* type = JSON::member(value, "type").stringIfAny();
    return JSON::isObject(value) && type && *type == JournalFormat::headerType
        && JSON::integerValue(JSON::member(value, "version")) == JournalFormat::headerVersion;
}

// The temporary copy, closed and removed however the recovery ends.
class TemporaryCopy {
public:
    // Creates the file exclusively. Throws AgentError "session_write" "Cannot
    // create the recovered copy".
    explicit TemporaryCopy(std::filesystem::path path)
        : path_(std::move(path))
        , file_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, Files::fileMode))
    {
        if (!file_)
            throw AgentError("session_write", "Cannot create the recovered copy");
    }

    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    ~TemporaryCopy() { remove(); }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    // Writes every byte. Throws SystemError.
    void write(std::string_view bytes)
    {
        if (int error = Files::writeAll(file_.get(), bytes.data(), bytes.size()))
            throwSystemError(error, "Cannot write " + path_.string());
    }

    // Throws SystemError.
    void synchronizeAndClose()
    {
        if (::fsync(file_.get()) != 0)
            throwSystemError("Cannot synchronize " + path_.string());
        file_.close();
    }

    // Never fails. A failure to remove leaves a hidden temporary file behind,
    // which is all that can go wrong then: on a failed recovery the reason it
    // failed is what the user needs to hear, and after a publication the copy
    // the reply names is complete either way.
    void remove() noexcept
    {
        if (removed_)
            return;
        removed_ = true;
        try {
            Files::closeAndRemove(std::move(file_), path_);
        } catch (const AgentError&) {
        }
    }

private:
    std::filesystem::path path_;
    FileDescriptor file_;
    bool removed_ { false };
};

// Gathers lines into large writes; a line as large as a write goes on its own.
class CopyWriter {
public:
    explicit CopyWriter(TemporaryCopy& copy) : copy_(copy) { }

    void addLine(std::string_view line)
    {
        if (pending_.size() + line.size() + 1 > writeBlockBytes)
            flush();
        if (line.size() + 1 > writeBlockBytes) {
            copy_.write(line);
            copy_.write("\n");
            return;
        }
        pending_.append(line);
        pending_ += '\n';
    }

    void flush()
    {
        if (pending_.empty())
            return;
        copy_.write(pending_);
        pending_.clear();
    }

private:
    TemporaryCopy& copy_;
    std::string pending_;
};

} // namespace

JSON RecoveredCopy::jsonValue() const
{
    return JSON::makeObject({
        { "sessionId", sessionId },
        { "sessionFile", sessionFile.string() },
        { "records", static_cast<long long>(records) },
        { "omittedBytes", static_cast<unsigned long long>(omittedBytes) },
    });
}

RecoveredCopy recoverJournalCopy(const std::filesystem::path& directory, const JSON& path, const JSON& newSessionId,
    const RecoveredCopy::Hooks& hooks)
{
    if (hooks.beforeJournalDiskWork)
        hooks.beforeJournalDiskWork();

    const std::string sourceText = boundedStringParameter(path, "session path", pathByteLimit);
    refuseNULBytes(sourceText, "session path");
    const std::filesystem::path folder = resolvedFileURL(directory.string());
    const std::filesystem::path source = resolvedFileURL(sourceText);
    if (!isPathInside(source, folder))
        throw AgentError("invalid_path", "Only this project's own chats can be recovered");

    const std::string newId = validateIdentity(newSessionId);
    const std::filesystem::path published = folder / (newId + ".jsonl");

    JournalRecordReader reader = JournalRecordReader::open(source, std::nullopt,
        JournalRecordReader::IncompleteTail::Allow, JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);
    std::optional<JSON> header = reader.next();
    if (!header || !isSessionHeader(*header))
        throw notNative();
    const std::string sourceId = validateIdentity(JSON::member(*header, "id"));

    // Everything after the header keeps its bytes, so every offset into the
    // source moves by the difference between the two headers.
    JSON::setMember(*header, "id", JSON(newId));
    std::string headerLine = JSON::encodedData(*header);
    headerLine += '\n';
    const std::int64_t shift = static_cast<std::int64_t>(headerLine.size())
        - static_cast<std::int64_t>(reader.completeBytes());

    TemporaryCopy copy(folder / (".recover-" + randomUUIDText() + ".jsonl"));
    copy.write(headerLine);
    CopyWriter writer(copy);

    std::unordered_set<std::string> seen;
    std::optional<std::string> previous;
    bool native = false;
    std::optional<JSON> origin;
    std::int64_t records = 0;
    while (std::optional<std::string_view> line = reader.nextLine()) {
        // Readers skip empty lines; copying them keeps every later offset
        // true.
        if (line->empty()) {
            writer.addLine(*line);
            continue;
        }
        const JSON record = JSON::parse(*line);
        std::string id = validateIdentity(JSON::member(record, "id"));
        const std::string* parentId = JSON::member(record, "parentId").stringIfAny();
        const bool linked = previous ? parentId && Text::canonicallyEqual(*parentId, *previous) : !parentId;
        if (!linked || !seen.insert(id).second)
            throw damagedBeforeTail();
        ++records;

        if (const std::string* customType = JSON::member(record, "customType").stringIfAny()) {
            if (isRecoverableMarker(*customType))
                native = true;
            else if (*customType == subagentOriginType)
                throw AgentError("subagent_managed", "A managed child cannot be recovered as an independent chat");
            else if (*customType == sideOriginType || *customType == forkOriginType)
                origin = JSON::member(record, "data");
        }

        writer.addLine(*line);
        previous = std::move(id);
    }
    if (!native)
        throw notNative();

    // A side conversation names the chat it was opened beside; its copy
    // stands on its own and says where it came from instead.
    if (origin && JSON::member(*origin, "parentSessionId").stringIfAny()) {
        const std::string* relationship = JSON::member(*origin, "relationship").stringIfAny();
        if (!relationship || *relationship != "fork") {
            const JSON sideOrigin = JSON::makeObject({
                { "type", "custom" },
                { "customType", std::string(sideOriginType) },
                { "id", randomUUIDText() },
                { "parentId", previous ? JSON(*previous) : JSON() },
                { "data", JSON::makeObject({ { "relationship", "recovered-copy" }, { "sourceSessionId", sourceId } }) },
            });
            writer.addLine(JSON::encodedData(sideOrigin));
            ++records;
        }
    }
    writer.flush();
    copy.synchronizeAndClose();

    if (hooks.beforeRecoveryPublication)
        hooks.beforeRecoveryPublication();
    reader.checkPathUnchanged(source);

    // A hard link never replaces an existing name, so an existing chat is
    // never overwritten. Only an existing name is that chat; any other failure
    // of the link is the system's.
    if (::link(copy.path().c_str(), published.c_str()) != 0) {
        if (errno == EEXIST)
            throw AgentError("session_exists", "A chat with that identity already exists");
        throwSystemError("Cannot publish the recovered copy " + published.string());
    }
    try {
        reader.checkPathUnchanged(source);
    } catch (const AgentError&) {
        ::unlink(published.c_str());
        throw;
    }

    // The unfinished reply is a convenience: the copy is complete without it.
    try {
        PartialReplyLog::copy(source, published, shift);
    } catch (const AgentError&) {
    }
    copy.remove();
    // The copy's name should survive a crash for the reply to hold; when the
    // folder cannot be synchronized, the source still holds every record and
    // can be recovered again.
    try {
        Files::synchronizeFolder(folder);
    } catch (const AgentError&) {
    }

    return RecoveredCopy {
        .sessionId = newId,
        .sessionFile = published,
        .records = records,
        .omittedBytes = reader.trailingByteCount(),
    };
}

} // namespace quix
