#include "Journal/JournalCheckpoint.h"

#include "Files/FileOperations.h"
#include "Files/SystemError.h"
#include "Journal/JournalFormat.h"
#include "Journal/SessionStateRecord.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/RandomUUID.h"
#include "Values/RecordCoding.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A UUID in its 36-character text form, in either letter case.
bool isUUIDText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
        } else if (!isHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Reads exactly `count` bytes at `offset` unless the file ends first; the
// bytes that came back. Never fails: a read error ends the bytes there.
std::string readAt(int descriptor, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The line of `length` bytes at `offset` with its closing newline, or none.
std::optional<std::string> readLineAt(int descriptor, std::uint64_t offset, std::int64_t length)
{
    if (descriptor < 0 || length < 1 || static_cast<std::uint64_t>(length) > JournalFormat::maximumLineBytes)
        return std::nullopt;
    const std::size_t wanted = static_cast<std::size_t>(length) + 1;
    std::string bytes = readAt(descriptor, offset, wanted);
    if (bytes.size() != wanted || bytes.back() != '\n')
        return std::nullopt;
    bytes.pop_back();
    return bytes;
}

using RecordCoding::optional;
using RecordCoding::required;

constexpr RecordCoding::EnumName<JournalCheckpoint::Row::Kind> rowKindNames[] = {
    { JournalCheckpoint::Row::Kind::message, "message" },
    { JournalCheckpoint::Row::Kind::update, "update" },
    { JournalCheckpoint::Row::Kind::compaction, "compaction" },
    { JournalCheckpoint::Row::Kind::branch, "branch" },
};
using RowKindNames = RecordCoding::NamedEnum<rowKindNames>;

// The sidecar is derived data, so its decoders answer none instead of an
// error; the record names below never reach a user.
constexpr auto checkTable = RecordCoding::table("journal checkpoint line", {
    required<&JournalCheckpoint::Check::offset>("offset"),
    required<&JournalCheckpoint::Check::length>("length"),
    required<&JournalCheckpoint::Check::sha256>("sha256"),
});
using CheckCoder = RecordCoding::TableCoder<checkTable>;

constexpr auto rowTable = RecordCoding::table("journal checkpoint row", {
    required<&JournalCheckpoint::Row::id>("id"),
    required<&JournalCheckpoint::Row::kind, RowKindNames>("kind"),
    required<&JournalCheckpoint::Row::offset>("offset"),
    required<&JournalCheckpoint::Row::length>("length"),
});

constexpr auto checkpointTable = RecordCoding::table("journal checkpoint", {
    required<&JournalCheckpoint::version>("version"),
    required<&JournalCheckpoint::sessionID>("sessionID"),
    required<&JournalCheckpoint::header, CheckCoder>("header"),
    required<&JournalCheckpoint::marker, CheckCoder>("marker"),
    required<&JournalCheckpoint::last, CheckCoder>("last"),
    required<&JournalCheckpoint::lastID>("lastID"),
    required<&JournalCheckpoint::rows, RecordCoding::ListOf<RecordCoding::TableCoder<rowTable>>>("rows"),
    required<&JournalCheckpoint::rowsBefore>("rowsBefore"),
    required<&JournalCheckpoint::context>("context"),
    optional<&JournalCheckpoint::lineage>("lineage"),
    optional<&JournalCheckpoint::state, CheckCoder>("state"),
    optional<&JournalCheckpoint::stateKey>("stateKey"),
    required<&JournalCheckpoint::assistantMessageCount>("assistantMessageCount"),
    optional<&JournalCheckpoint::latestAssistantMessageID>("latestAssistantMessageID"),
    required<&JournalCheckpoint::versions>("versions"),
    required<&JournalCheckpoint::tasks>("tasks"),
    required<&JournalCheckpoint::helper>("helper"),
    optional<&JournalCheckpoint::rebinds, RecordCoding::ListOf<CheckCoder>>("rebinds"),
});

// The table's decode, with none for any member it refuses.
template <typename Record, typename Table>
std::optional<Record> decodedOrNone(const Table& table, const JSON& value)
{
    try {
        return table.decode(value);
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

} // namespace

// --- Check and Row ------------------------------------------------------------

JSON JournalCheckpoint::Check::jsonValue() const
{
    return checkTable.encode(*this);
}

std::optional<JournalCheckpoint::Check> JournalCheckpoint::Check::decode(const JSON& value)
{
    return decodedOrNone<Check>(checkTable, value);
}

std::string_view JournalCheckpoint::Row::kindName(Kind kind) noexcept
{
    return RowKindNames::nameOf(kind);
}

std::optional<JournalCheckpoint::Row::Kind> JournalCheckpoint::Row::kindNamed(std::string_view name) noexcept
{
    return RowKindNames::named(name);
}

JSON JournalCheckpoint::Row::jsonValue() const
{
    return rowTable.encode(*this);
}

std::optional<JournalCheckpoint::Row> JournalCheckpoint::Row::decode(const JSON& value)
{
    return decodedOrNone<Row>(rowTable, value);
}

// --- Coding -----------------------------------------------------------------

JSON JournalCheckpoint::jsonValue() const
{
    return checkpointTable.encode(*this);
}

std::optional<JournalCheckpoint> JournalCheckpoint::decode(const JSON& value)
{
    std::optional<JournalCheckpoint> checkpoint = decodedOrNone<JournalCheckpoint>(checkpointTable, value);
    // A checkpoint is built only for a context with at least one message.
    if (checkpoint && checkpoint->context.empty())
        return std::nullopt;
    return checkpoint;
}

bool operator==(const JournalCheckpoint& a, const JournalCheckpoint& b)
{
    return a.version == b.version && a.sessionID == b.sessionID && a.header == b.header && a.marker == b.marker
        && a.last == b.last && a.lastID == b.lastID && a.rows == b.rows && a.rowsBefore == b.rowsBefore
        && a.context == b.context && a.lineage == b.lineage && a.state == b.state && a.stateKey == b.stateKey
        && a.assistantMessageCount == b.assistantMessageCount
        && a.latestAssistantMessageID == b.latestAssistantMessageID && a.versions == b.versions && a.tasks == b.tasks
        && a.helper == b.helper && a.rebinds == b.rebinds;
}

// --- Building -----------------------------------------------------------------

std::optional<JournalCheckpoint> JournalCheckpoint::build(const BuildInputs& inputs)
{
    if (!inputs.header || !inputs.marker || !inputs.context || inputs.context->empty() || !inputs.visible
        || !inputs.rowSpans)
        return std::nullopt;
    const std::vector<ChatMessage>& visible = *inputs.visible;
    const std::vector<ChatMessage>& context = *inputs.context;

    // The rows start at the oldest visible row the context still needs.
    std::set<std::string, std::less<>> needed;
    for (const ChatMessage& message : context)
        needed.insert(message.id);
    std::size_t first = visible.size();
    while (first > 0 && !needed.empty()) {
        --first;
        needed.erase(visible[first].id);
    }
    if (!needed.empty())
        return std::nullopt;

    JournalCheckpoint checkpoint;
    for (std::size_t index = first; index < visible.size(); ++index) {
        auto span = inputs.rowSpans->find(visible[index].id);
        if (span == inputs.rowSpans->end())
            return std::nullopt;
        checkpoint.rows.push_back(span->second);
    }
    checkpoint.rowsBefore = static_cast<std::int64_t>(first);
    for (const ChatMessage& message : context)
        checkpoint.context.push_back(message.id);
    for (auto row = visible.rbegin(); row != visible.rend(); ++row) {
        if (row->kind == "branch") {
            checkpoint.lineage = row->id;
            break;
        }
    }

    checkpoint.sessionID = inputs.sessionID;
    checkpoint.header = *inputs.header;
    checkpoint.marker = *inputs.marker;
    checkpoint.last = Check { inputs.lastOffset, static_cast<std::int64_t>(inputs.lastLine.size()),
        lineDigest(inputs.lastLine) };
    checkpoint.lastID = inputs.lastID;
    if (inputs.state) {
        checkpoint.state = Check { inputs.state->offset, static_cast<std::int64_t>(inputs.state->line.size()),
            lineDigest(inputs.state->line) };
        checkpoint.stateKey = inputs.state->key;
    }
    checkpoint.assistantMessageCount = inputs.assistantMessageCount;
    checkpoint.latestAssistantMessageID = inputs.latestAssistantMessageID;
    checkpoint.versions = inputs.versions;
    checkpoint.tasks = inputs.tasks;
    try {
        checkpoint.helper = JSON::encodedData(inputs.helper);
    } catch (const JSON::EncodingError&) {
        // The restore of such a checkpoint finds no usable helper and replays
        // the journal in full instead.
        checkpoint.helper = "null";
    }
    if (!inputs.rebinds.empty())
        checkpoint.rebinds = inputs.rebinds;
    return checkpoint;
}

// --- Files ----------------------------------------------------------------------

std::string JournalCheckpoint::lineDigest(std::string_view bytes)
{
    return sha256Hex(bytes);
}

std::filesystem::path JournalCheckpoint::sidecarPath(const std::filesystem::path& journal)
{
    std::filesystem::path sidecar = journal;
    sidecar += ".meta";
    return sidecar;
}

std::optional<JournalCheckpoint> JournalCheckpoint::read(const std::filesystem::path& journal)
{
    FileDescriptor file(::open(sidecarPath(journal).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    struct stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0
        || static_cast<std::uint64_t>(status.st_size) > maximumSidecarBytes)
        return std::nullopt;
    // One byte more than the size seen, so that a file that grew since the
    // stat is noticed rather than read in part.
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    std::string bytes = readAt(file.get(), 0, size + 1);
    if (bytes.size() != size)
        return std::nullopt;
    try {
        std::optional<JournalCheckpoint> checkpoint = decode(JSON::parse(bytes));
        if (!checkpoint || checkpoint->version != currentVersion)
            return std::nullopt;
        return checkpoint;
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

void JournalCheckpoint::write(const JournalCheckpoint& checkpoint, const std::filesystem::path& journal)
{
    const std::filesystem::path sidecar = sidecarPath(journal);
    const std::filesystem::path temporary
        = folderOf(sidecar) / ("." + sidecar.filename().string() + "." + randomUUIDText());
    const std::string bytes = JSON::encodedData(checkpoint.jsonValue());

    {
        FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            Files::fileMode));
        if (!file)
            throwSystemError("Cannot create " + temporary.string());
        if (int error = Files::writeAll(file.get(), bytes.data(), bytes.size()); error != 0) {
            file.reset();
            ::unlink(temporary.c_str());
            errno = error;
            throwSystemError("Cannot write " + temporary.string());
        }
        file.close();
    }
    if (::rename(temporary.c_str(), sidecar.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwSystemError("Cannot replace " + sidecar.string());
    }
}

void JournalCheckpoint::remove(const std::filesystem::path& journal) noexcept
{
    // A sidecar is derived data: when it cannot be removed, the next reader
    // still verifies it against the journal and ignores it if it is stale.
    ::unlink(sidecarPath(journal).c_str());
}

void JournalCheckpoint::removeStaleTemporaries(const std::filesystem::path& journal)
{
    std::string prefix(".");
    prefix += journal.filename().string();
    prefix += ".meta.";
    const std::filesystem::path folder = folderOf(journal);

    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        throwSystemError("Cannot list " + folder.string());
    std::vector<std::string> stale;
    errno = 0;
    while (dirent* entry = ::readdir(directory)) {
        std::string_view name(entry->d_name);
        if (name.size() == prefix.size() + 36 && name.starts_with(prefix) && isUUIDText(name.substr(prefix.size())))
            stale.emplace_back(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(directory);
    if (listError != 0) {
        errno = listError;
        throwSystemError("Cannot list " + folder.string());
    }
    for (const auto& name : stale) {
        const std::filesystem::path path = folder / name;
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            throwSystemError("Cannot inspect " + path.string());
        }
        // Only our own plain files: a link or a folder with such a name was
        // not made by a sidecar write.
        if (!S_ISREG(status.st_mode))
            continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throwSystemError("Cannot remove " + path.string());
    }
}

std::optional<std::string> JournalCheckpoint::readVerifiedLine(const Check& check, int descriptor)
{
    std::optional<std::string> line = readLineAt(descriptor, check.offset, check.length);
    if (!line || lineDigest(*line) != check.sha256)
        return std::nullopt;
    return line;
}

std::optional<std::string> JournalCheckpoint::readRowLine(const Row& row, int descriptor)
{
    return readLineAt(descriptor, row.offset, row.length);
}

} // namespace quix
