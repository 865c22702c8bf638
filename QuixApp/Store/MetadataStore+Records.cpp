// Transcript anchors, topics, deletion tombstones and the chat settings that
// are saved as one unit.

#include "Store/MetadataStore.h"

#include "Records/RecordJSON.h"
#include "Store/MetadataStore+Statement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app {

namespace {

bool isUUIDText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (index == 8 || index == 13 || index == 18 || index == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- Anchors ----------------------------------------------------------------------------

std::shared_ptr<AnchorVersion> MetadataStore::readAnchor(std::string_view chatID)
{
    Statement statement(database(),
        "SELECT kind,value,revision FROM records WHERE kind IN ('anchor','anchor-deleted') AND id=? "
        "ORDER BY revision DESC LIMIT 1");
    statement.text(1, chatID);
    auto version = std::make_shared<AnchorVersion>();
    if (!statement.step())
        return version;
    const std::optional<std::string> kind = statement.bytesAt(0);
    if (!kind)
        throw StoreError::unavailable();
    if (*kind == "anchor-deleted") {
        version->value = AnchorVersion::Value { std::nullopt, statement.integerAt(2) };
        return version;
    }
    if (statement.isNull(1) || static_cast<std::size_t>(statement.length(1)) > valueLimit("anchor"))
        throw StoreError::invalidRecord();
    version->value = AnchorVersion::Value { TranscriptAnchor::decode(*statement.bytesAt(1)), statement.integerAt(2) };
    return version;
}

void MetadataStore::saveAnchor(const std::shared_ptr<AnchorVersion>& version,
    const std::optional<TranscriptAnchor>& anchor, const std::string& chatID)
{
    AnchorVersion::Value known;
    {
        std::lock_guard guard(version->lock);
        known = version->value;
    }
    if (anchor == known.anchor)
        return;
    const OrderedDraftWriter::Key key { chatID, OrderedDraftWriter::Payload::anchor };
    std::optional<std::int64_t> written = withTransaction([&]() -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> stored = readAnchor(chatID)->value.revision;
        if (stored != known.revision)
            return std::nullopt;
        constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        if (stored == largest)
            throw StoreError::invalidRecord();
        const std::int64_t next = std::max(revision("anchor", chatID), known.revision.value_or(0) + 1);
        performInOrder(key, nullptr, [&] {
            if (anchor) {
                writeRow("anchor", chatID, anchor->jsonText(), next);
                deleteRecord("anchor-deleted", chatID);
            } else {
                writeRow("anchor-deleted", chatID, encodedInteger(next), next);
                deleteRecord("anchor", chatID);
            }
        });
        return next;
    });
    if (!written)
        return;
    std::lock_guard guard(version->lock);
    version->value = AnchorVersion::Value { anchor, *written };
}

// --- Topics -----------------------------------------------------------------------------

void MetadataStore::saveTopic(const TopicRecord& topic)
{
    writeRow("topic", topic.id, topic.jsonText(), topic.revision);
}

std::vector<TopicRecord> MetadataStore::listTopics()
{
    std::vector<TopicRecord> topics;
    for (const JSON& value : loadNewestRecords("topic")) {
        try {
            TopicRecord topic = TopicRecord::decode(JSON::encodedData(value));
            if (topic.isValid() && topic.revision > 0)
                topics.push_back(std::move(topic));
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    std::sort(topics.begin(), topics.end(), [](const TopicRecord& a, const TopicRecord& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    return topics;
}

TopicRecord MetadataStore::createTopic(TopicRecord topic)
{
    topic.title = normalizedTopicTitle(topic.title);
    if (!topic.isValid() || topic.revision != 0)
        throw StoreError::invalidRecord();
    return withTransaction([&] {
        if (readValue("topic", topic.id) || readValue("topic-deleted", topic.id))
            throw StoreError::invalidRecord();
        topic.revision = revision("topic", topic.id);
        saveTopic(topic);
        return topic;
    });
}

TopicRecord MetadataStore::renameTopic(const std::string& id, std::string_view title)
{
    return withTransaction([&] {
        std::optional<TopicRecord> topic = readTopic(id);
        if (!topic || !topic->isValid())
            throw StoreError::invalidRecord();
        const std::string normalized = normalizedTopicTitle(title);
        if (normalized == topic->title)
            return *topic;
        topic->title = normalized;
        topic->revision = revision("topic", id);
        saveTopic(*topic);
        return *topic;
    });
}

TopicRecord MetadataStore::setTopicExpanded(const std::string& id, bool expanded)
{
    return withTransaction([&] {
        std::optional<TopicRecord> topic = readTopic(id);
        if (!topic || !topic->isValid())
            throw StoreError::invalidRecord();
        if (topic->expanded == expanded)
            return *topic;
        topic->expanded = expanded;
        topic->revision = revision("topic", id);
        saveTopic(*topic);
        return *topic;
    });
}

// --- Deletion tombstones ------------------------------------------------------------------

void MetadataStore::recordFamilyDeletion(const std::vector<SessionDeletionRecord>& records, bool repairCompleted)
{
    if (records.empty())
        throw StoreError::invalidRecord();
    const std::string owner = records.front().ownerID;
    std::set<std::string> ids;
    std::set<std::string> owners;
    bool ownerPresent = false;
    for (const SessionDeletionRecord& record : records) {
        ids.insert(record.id);
        owners.insert(record.ownerID);
        ownerPresent = ownerPresent || record.id == owner;
    }
    if (!ownerPresent || ids.size() != records.size() || owners.size() != 1)
        throw StoreError::invalidRecord();
    for (const SessionDeletionRecord& record : records) {
        if (record.id == owner)
            continue;
        if (record.sideDepth ? !record.isSideEntry() : !isUUIDText(record.id))
            throw StoreError::invalidRecord();
    }
    withTransaction([&] {
        for (SessionDeletionRecord record : records) {
            writeRow("session-deleted", record.id, encodedText(owner), revision("session-deleted", record.id));
            if (record.id == owner)
                record.repairCompleted = repairCompleted ? std::optional(true) : std::nullopt;
            writeRow("session-delete", record.id, record.jsonText(), revision("session-delete", record.id));
        }
    });
}

void MetadataStore::completeFamilyRepair(const std::string& ownerID)
{
    std::optional<std::string> bytes = readValue("session-delete", ownerID);
    std::optional<std::string> tombstone = readStringRecord("session-deleted", ownerID);
    if (!bytes || !tombstone || *tombstone != ownerID)
        throw StoreError::invalidRecord();
    SessionDeletionRecord record = SessionDeletionRecord::decode(*bytes);
    if (record.id != ownerID || record.ownerID != ownerID)
        throw StoreError::invalidRecord();
    record.repairCompleted = true;
    writeRow("session-delete", ownerID, record.jsonText(), revision("session-delete", ownerID));
}

std::vector<SessionDeletionRecord> MetadataStore::listFamilyDeletions()
{
    Statement statement(database(), "SELECT value FROM records WHERE kind=? ORDER BY id");
    statement.text(1, "session-delete");
    std::vector<SessionDeletionRecord> records;
    while (statement.step()) {
        // A work item that cannot be read is passed over and counted; the
        // others can still be finished.
        if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > valueLimit("session-delete")) {
            skippedRows_ += 1;
            continue;
        }
        try {
            records.push_back(SessionDeletionRecord::decode(*statement.bytesAt(0)));
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    return records;
}

void MetadataStore::recordToolOutputWorkspaces(const std::vector<SessionDeletionRecord>& records)
{
    withTransaction([&] {
        for (const SessionDeletionRecord& record : records) {
            std::optional<std::string> tombstone = readStringRecord("session-deleted", record.id);
            if (!tombstone || *tombstone != record.ownerID)
                throw StoreError::invalidRecord();
            std::optional<std::string> noted = readStringRecord("tool-output-deleted-workspace", record.id);
            if (!noted)
                writeRow("tool-output-deleted-workspace", record.id, encodedText(record.workspaceID),
                    revision("tool-output-deleted-workspace", record.id));
            else if (*noted != record.workspaceID)
                throw StoreError::invalidRecord();
        }
    });
}

std::map<std::string, std::set<std::string>> MetadataStore::deletedToolOutputWorkspaces()
{
    Statement statement(database(),
        "SELECT s.id,s.value,d.value FROM records s JOIN records d ON d.id=s.id AND d.kind='session-deleted' "
        "WHERE s.kind='tool-output-deleted-workspace'");
    std::map<std::string, std::set<std::string>> result;
    while (statement.step()) {
        std::optional<std::string> id = statement.bytesAt(0);
        std::optional<std::string> project = statement.bytesAt(1);
        std::optional<std::string> owner = statement.bytesAt(2);
        if (!id || !project || !owner) {
            skippedRows_ += 1;
            continue;
        }
        try {
            const JSON projectValue = JSON::parse(*project);
            const JSON ownerValue = JSON::parse(*owner);
            const std::string* projectID = projectValue.stringIfAny();
            const std::string* ownerID = ownerValue.stringIfAny();
            if (!projectID || !ownerID || projectID->empty() || ownerID->empty()) {
                skippedRows_ += 1;
                continue;
            }
            result[*projectID].insert(*id);
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    return result;
}

// --- Chat settings ------------------------------------------------------------------------

void MetadataStore::saveChatWithModelDefaults(const ChatRecord& chat)
{
    withTransaction([&] {
        saveChat(chat);
        writeRow("chat-model-defaults", chat.profileID, ChatModelDefaults::from(chat).jsonText(),
            revision("chat-model-defaults", chat.profileID));
    });
}

ChatRecord MetadataStore::setCostLimit(const std::string& chatID, const std::optional<CostLimit>& limit)
{
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!chat)
        throw StoreError::invalidRecord();
    if (limit && limit->usd) {
        const double amount = *limit->usd;
        if (!std::isfinite(amount) || amount <= 0 || amount > 1'000'000)
            throw StoreError::invalidRecord();
    }
    const std::int64_t rowRevision = revision("chat", chatID);
    chat->costLimit = limit;
    chat->costLimitRevision = rowRevision;
    saveChat(*chat, rowRevision);
    return *readChat(chatID);
}

} // namespace quix::app
