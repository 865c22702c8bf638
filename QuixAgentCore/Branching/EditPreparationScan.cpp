#include "Branching/EditPreparationScan.h"

#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::EditPreparationIndex {

namespace {

constexpr std::string_view nativeStatePrefix = R"({"customType":"quix-app.native.state.v1",)";
constexpr std::string_view presentationUpdate = "quix-app.presentation.update.v1";

// The message members that planning and the replay's bookkeeping read; the
// text, the timestamp and everything else stay on disk.
constexpr std::array<std::string_view, 9> metadataKeys { "role", "toolCallId", "nativeReplayEligible", "nativeKind",
    "nativeCompaction", "nativeSubagent", "nativeAgentDelivery", "nativeOperationID", "nativeRequestAttemptIds" };

AgentError sourceChanged() { return AgentError("edit_changed", "The edit's source journal changed"); }

const JSON* presentMember(const JSON& object, std::string_view key)
{
    const JSON& value = JSON::member(object, key);
    return JSON::isNull(value) ? nullptr : &value;
}

// The light form of a journal message object, and whether the message must
// reach the consumer whole (a delivery of another agent carries what the
// replay needs in its text).
struct LightMessage {
    JSON metadata;
    bool full { false };
};

LightMessage lightMessage(const JSON& message)
{
    LightMessage light;
    JSON metadata = JSON::makeObject({});
    for (std::string_view key : metadataKeys) {
        if (const JSON* value = presentMember(message, key))
            JSON::setMember(metadata, std::string(key), *value);
    }
    JSON::Array blocks;
    if (const JSON::Array* content = JSON::member(message, "content").arrayIfAny()) {
        blocks.reserve(content->size());
        for (const JSON& block : *content) {
            JSON light = JSON::makeObject({});
            if (JSON::isObject(block)) {
                for (std::string_view key : { std::string_view("type"), std::string_view("id") }) {
                    if (const JSON* value = presentMember(block, key))
                        JSON::setMember(light, std::string(key), *value);
                }
            }
            blocks.push_back(std::move(light));
        }
    }
    JSON::setMember(metadata, "content", JSON(std::move(blocks)));
    light.full = presentMember(message, "nativeAgentDelivery") != nullptr;
    light.metadata = std::move(metadata);
    return light;
}

// What the scan needs of one whole journal line besides its light form.
struct Decoded {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<LightLine> light;
};

// None when the line is not a JSON object, or is a message record or a
// presentation update without a "message" object: the consumer then decides
// about the whole line. The parser is the strict one, so a light line is
// only ever made from a well-formed line.
std::optional<Decoded> decode(std::string_view line)
{
    JSON record;
    try {
        record = JSON::parse(line);
    } catch (const AgentError&) {
        return std::nullopt;
    }
    if (!JSON::isObject(record))
        return std::nullopt;
    Decoded decoded;
    decoded.type = JSON::stringValue(JSON::member(record, "type"));
    const std::optional<std::string> customType = JSON::stringValue(JSON::member(record, "customType"));
    const bool isMessage = decoded.type == "message";
    const bool isUpdate = !isMessage && customType == presentationUpdate;
    if (!isMessage && !isUpdate)
        return decoded;
    const JSON& message = JSON::member(record, "message");
    if (!JSON::isObject(message))
        return std::nullopt;
    LightMessage light = lightMessage(message);
    const JSON& id = JSON::member(record, "id");
    decoded.id = JSON::stringValue(id);
    if (isMessage) {
        if (customType || light.full)
            return decoded;
        decoded.light = LightLine { JSON::encodedData(JSON::makeObject({
                                        { "type", JSON("message") },
                                        { "id", id },
                                        { "message", std::move(light.metadata) },
                                    })),
            JSON::stringValue(id), JournalCheckpoint::Row::Kind::message };
        return decoded;
    }
    const JSON& data = JSON::member(record, "data");
    const JSON target = JSON::isObject(data) ? JSON::member(data, "id") : JSON();
    decoded.light = LightLine { JSON::encodedData(JSON::makeObject({
                                    { "type", JSON("custom") },
                                    { "customType", JSON(presentationUpdate) },
                                    { "id", id },
                                    { "data", JSON::makeObject({ { "id", target } }) },
                                    { "message", std::move(light.metadata) },
                                })),
        JSON::stringValue(target), JournalCheckpoint::Row::Kind::update };
    return decoded;
}

JournalRecordReader openReader(const std::filesystem::path& url, std::uint64_t start)
{
    return JournalRecordReader::open(url, std::nullopt, JournalRecordReader::IncompleteTail::Refuse,
        JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, start);
}

} // namespace

std::optional<LightLine> lightLine(std::string_view line)
{
    if (line.starts_with(nativeStatePrefix))
        return std::nullopt;
    std::optional<Decoded> decoded = decode(line);
    return decoded ? std::move(decoded->light) : std::nullopt;
}

Index scan(const std::filesystem::path& url, const JournalSource& source, std::uint64_t bytes,
    const std::string& sessionID, const std::optional<Index>& previous,
    std::shared_ptr<const JournalReplayAppliers> appliers, const HistoryLoadCancellation& cancellation)
{
    const std::string before = fileStamp(url);
    const bool continues = previous && previous->consumer && previous->source == source && bytes >= previous->covered
        && (previous->covered < bytes || previous->stamp == before);

    const std::uint64_t start = continues ? previous->covered : 0;
    JournalRecordReader reader = openReader(url, start);
    if (reader.device() != source.device || reader.inode() != source.inode || reader.size() < bytes)
        throw sourceChanged();
    // Nothing to read: the previous index as it is (its stamp not renewed),
    // or an empty one.
    if (start == bytes) {
        Index index = continues ? *previous : Index {};
        if (!continues)
            index.consumer = std::make_shared<const JournalReplayConsumer>(
                sessionID, std::nullopt, std::nullopt, false, std::move(appliers));
        index.source = source;
        index.covered = bytes;
        return index;
    }

    Index index;
    index.source = source;
    std::optional<JournalReplayConsumer> consumer;
    if (continues) {
        consumer.emplace(*previous->consumer);
        index.spans = previous->spans;
    } else {
        consumer.emplace(sessionID, std::nullopt, std::nullopt, false, std::move(appliers));
    }

    // A consumer never sees the session header, the file's first line.
    bool header = start == 0;
    while (reader.completeBytes() < bytes) {
        cancellation.check();
        const std::uint64_t offset = reader.completeBytes();
        const std::optional<std::string_view> line = reader.nextLine();
        if (!line || reader.completeBytes() > bytes)
            throw sourceChanged();
        if (std::exchange(header, false) || line->empty())
            continue;
        if (line->starts_with(nativeStatePrefix)) {
            consumer->consume(*line, offset);
            continue;
        }
        const std::optional<Decoded> decoded = decode(*line);
        if (decoded && decoded->light) {
            const LightLine& light = *decoded->light;
            consumer->consume(light.line, offset);
            if (light.spanKey) {
                const auto span = consumer->r.rowSpans.find(*light.spanKey);
                if (span != consumer->r.rowSpans.end() && span->second.offset == offset)
                    index.spans[*light.spanKey] = JournalCheckpoint::Row {
                        *light.spanKey, light.kind, offset, static_cast<std::int64_t>(line->size())
                    };
            }
            continue;
        }
        const std::optional<std::string> id = decoded && decoded->type == "message" ? decoded->id : std::nullopt;
        consumer->consume(*line, offset);
        if (id) {
            const auto span = consumer->r.rowSpans.find(*id);
            if (span != consumer->r.rowSpans.end() && span->second.offset == offset)
                index.spans[*id] = span->second;
        }
    }

    // A file that still has exactly the bytes read must also still be the
    // file that was read: the same size after a rewrite in place is caught by
    // the stamp. A file that grew meanwhile is fine; its tail stays unread.
    const JournalRecordReader check = openReader(url, 0);
    const std::string after = fileStamp(url);
    if (check.device() != reader.device() || check.inode() != reader.inode() || check.size() < bytes
        || (check.size() == bytes && after != before))
        throw sourceChanged();

    index.replay = consumer->finish();
    index.consumer = std::make_shared<const JournalReplayConsumer>(std::move(*consumer));
    index.covered = reader.completeBytes();
    index.stamp = after;
    return index;
}

std::string fileStamp(const std::filesystem::path& url)
{
    struct stat status { };
    if (::lstat(url.c_str(), &status) != 0)
        throw AgentError("session_damaged", "The edit's source journal is unavailable");
    return std::to_string(static_cast<std::int32_t>(status.st_dev)) + ":" + std::to_string(static_cast<std::uint64_t>(status.st_ino))
        + ":" + std::to_string(static_cast<std::int64_t>(status.st_size)) + ":"
        + std::to_string(static_cast<std::int64_t>(status.st_mtim.tv_sec)) + ":"
        + std::to_string(static_cast<std::int64_t>(status.st_mtim.tv_nsec)) + ":"
        + std::to_string(static_cast<std::int64_t>(status.st_ctim.tv_sec)) + ":"
        + std::to_string(static_cast<std::int64_t>(status.st_ctim.tv_nsec));
}

FileDescriptor openSource(const Index& index, const std::filesystem::path& url)
{
    FileDescriptor file(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        throw AgentError("edit_changed", "The edit's source journal is unavailable");
    struct stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_dev) != index.source.device
        || static_cast<std::uint64_t>(status.st_ino) != index.source.inode
        || static_cast<std::uint64_t>(status.st_size) < index.covered)
        throw sourceChanged();
    return file;
}

std::vector<ChatMessage> overlay(
    const std::vector<ChatMessage>& messages, const std::unordered_map<std::string, ChatMessage>& inMemory)
{
    std::vector<ChatMessage> result;
    result.reserve(messages.size());
    for (const ChatMessage& message : messages) {
        const auto held = inMemory.find(message.id);
        result.push_back(held == inMemory.end() ? message : held->second);
    }
    return result;
}

} // namespace quix::EditPreparationIndex
