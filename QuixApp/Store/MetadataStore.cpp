#include "Store/MetadataStore.h"

#include "ChatSearch/ChatMerge.h"
#include "Records/RecordJSON.h"
#include "Store/MetadataStore+Statement.h"
#include "Store/PublicationLease.h"
#include "Values/RandomUUID.h"

#include <sqlite3.h>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix::app {

namespace {

constexpr const char* schema = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=3000; "
                               "CREATE TABLE IF NOT EXISTS records(kind TEXT NOT NULL,id TEXT NOT NULL,"
                               "value BLOB NOT NULL,revision INTEGER NOT NULL,PRIMARY KEY(kind,id));";

constexpr std::size_t largeLimit = 8'388'608;
constexpr std::size_t smallLimit = 524'288;

// Makes the file 0600 before SQLite sees it: SQLite gives its -wal and -shm
// files the permissions of the database file, so none of the three is ever
// readable by others, not even for a moment.
void createPrivately(const std::filesystem::path& file)
{
    int descriptor;
    do {
        descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        throw StoreError::unavailable();
    const bool tightened = ::fchmod(descriptor, 0600) == 0;
    ::close(descriptor);
    if (!tightened)
        throw StoreError::unavailable();
}

} // namespace

struct MetadataStore::Database {
    std::string identity;
    sqlite3* handle { nullptr };

    ~Database() { sqlite3_close_v2(handle); }
};

std::size_t MetadataStore::valueLimit(std::string_view kind)
{
    if (kind == "draft" || kind.starts_with("draft-conflict:") || kind.starts_with("pending:"))
        return largeLimit;
    return smallLimit;
}

MetadataStore::MetadataStore(std::filesystem::path url, Options options)
    : url_(std::move(url))
    , options_(std::move(options))
{
    if (!options_.clock)
        options_.clock = currentMicroseconds;
}

MetadataStore::~MetadataStore() = default;

// --- Connection ----------------------------------------------------------------------

sqlite3* MetadataStore::database()
{
    if (connection_)
        return connection_->handle;
    // A failed open is tried again by the next call: a state folder that
    // appears later, or a lock another instance held for a moment, does not
    // cost the application its storage until it restarts.
    const std::filesystem::path folder = url_.parent_path();
    std::error_code ignored;
    if (!folder.empty() && !std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, ignored);
        ::chmod(folder.c_str(), 0700);
    }
    if (url_.native().find('\0') != std::string::npos)
        throw StoreError::unavailable();
    createPrivately(url_);
    auto database = std::make_unique<Database>();
    database->identity = randomUUIDText();
    const int opened = sqlite3_open_v2(url_.c_str(), &database->handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (opened != SQLITE_OK || !database->handle)
        throw StoreError::unavailable();
    // Before any other statement: switching to WAL may already have to wait
    // for another instance's lock.
    if (sqlite3_busy_timeout(database->handle, 3000) != SQLITE_OK)
        throw StoreError::unavailable();
    if (sqlite3_exec(database->handle, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreError::unavailable();
    if (::chmod(url_.c_str(), 0600) != 0)
        throw StoreError::unavailable();
    connection_ = std::move(database);
    return connection_->handle;
}

MetadataStore::ExternalRevision MetadataStore::dataVersion()
{
    Statement statement(database(), "PRAGMA data_version");
    if (!statement.step())
        throw StoreError::unavailable();
    return ExternalRevision { connection_->identity, statement.integerAt(0) };
}

MetadataStore::PastedImageReferenceToken MetadataStore::referenceToken()
{
    const ExternalRevision version = dataVersion();
    return PastedImageReferenceToken { version.connection, sqlite3_total_changes64(connection_->handle),
        version.version };
}

void MetadataStore::execute(const char* sql)
{
    if (sqlite3_exec(database(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreError::unavailable();
}

void MetadataStore::beginImmediate()
{
    execute("BEGIN IMMEDIATE");
}

void MetadataStore::commitOrThrow()
{
    if (sqlite3_exec(database(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreError::unavailable();
}

void MetadataStore::rollback()
{
    if (connection_)
        sqlite3_exec(connection_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

// --- Revisions --------------------------------------------------------------------------

std::optional<std::int64_t> MetadataStore::storedRevision(std::string_view kind, std::string_view id)
{
    Statement statement(database(), "SELECT revision FROM records WHERE kind=? AND id=?");
    statement.text(1, kind).text(2, id);
    if (!statement.step())
        return std::nullopt;
    return statement.integerAt(0);
}

std::int64_t MetadataStore::revision(std::string_view kind, std::string_view id)
{
    const std::int64_t stored = storedRevision(kind, id).value_or(0);
    const std::int64_t floor = std::max(lastReservedRevision_, stored);
    if (floor == std::numeric_limits<std::int64_t>::max())
        throw StoreError::invalidRecord();
    const std::int64_t next = std::max(options_.clock(), floor + 1);
    lastReservedRevision_ = next;
    return next;
}

// --- Rows --------------------------------------------------------------------------------

void MetadataStore::writeRow(std::string_view kind, std::string_view id, std::string_view bytes, std::int64_t revision)
{
    sqlite3* handle = database();
    if (bytes.size() > valueLimit(kind))
        throw StoreError::invalidRecord();
    Statement statement(handle,
        "INSERT INTO records VALUES(?,?,?,?) ON CONFLICT(kind,id) DO UPDATE SET "
        "value=excluded.value,revision=excluded.revision WHERE excluded.revision>=records.revision");
    statement.text(1, kind).text(2, id).blob(3, bytes).integer(4, revision);
    statement.step();
    if (sqlite3_changes(handle) != 1)
        throw StoreError::staleRevision();
    if (kind.starts_with("receipt:"))
        pruneRecordsInOrder(kind, 128);
}

std::optional<std::string> MetadataStore::readValue(std::string_view kind, std::string_view id)
{
    Statement statement(database(), "SELECT value FROM records WHERE kind=? AND id=?");
    statement.text(1, kind).text(2, id);
    if (!statement.step())
        return std::nullopt;
    if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > valueLimit(kind))
        throw StoreError::invalidRecord();
    return statement.bytesAt(0);
}

void MetadataStore::upsertRecord(
    std::string_view kind, std::string_view id, const JSON& value, std::int64_t revision, bool reserveRevision)
{
    database();
    if (kind == "chat" || kind == "topic" || kind == "draft")
        throw StoreError::invalidRecord();
    if (reserveRevision)
        revision = this->revision(kind, id);
    const std::string bytes = JSON::encodedData(value);
    writeRow(kind, id, bytes, revision);
}

std::optional<JSON> MetadataStore::readRecord(std::string_view kind, std::string_view id)
{
    std::optional<std::string> bytes = readValue(kind, id);
    if (!bytes)
        return std::nullopt;
    return parseRecordJSON(*bytes, "record");
}

std::optional<std::string> MetadataStore::readStringRecord(std::string_view kind, std::string_view id)
{
    std::optional<JSON> value = readRecord(kind, id);
    if (!value)
        return std::nullopt;
    const std::string* text = value->stringIfAny();
    if (!text)
        throw undecodable("string record");
    return *text;
}

std::vector<JSON> MetadataStore::loadNewestRecords(std::string_view kind)
{
    Statement statement(database(), "SELECT value FROM records WHERE kind=? ORDER BY revision DESC LIMIT 10000");
    statement.text(1, kind);
    std::vector<JSON> values;
    const std::size_t limit = valueLimit(kind);
    while (statement.step()) {
        // A bad row costs the reader that row only, never its neighbours.
        if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > limit) {
            skippedRows_ += 1;
            continue;
        }
        try {
            values.push_back(JSON::parse(*statement.bytesAt(0)));
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    return values;
}

void MetadataStore::deleteRecord(std::string_view kind, std::string_view id)
{
    Statement statement(database(), "DELETE FROM records WHERE kind=? AND id=?");
    statement.text(1, kind).text(2, id);
    statement.step();
    if (kind == "draft")
        postDraftWrite(std::string(id), false);
}

void MetadataStore::pruneRecords(std::string_view kind, std::int64_t keep)
{
    Statement statement(database(),
        "DELETE FROM records WHERE kind=? AND id NOT IN "
        "(SELECT id FROM records WHERE kind=? ORDER BY revision DESC LIMIT ?)");
    statement.text(1, kind).text(2, kind).integer(3, std::max<std::int64_t>(keep, 0));
    statement.step();
}

void MetadataStore::pruneRecordsInOrder(std::string_view kind, std::int64_t keep)
{
    if (kind.starts_with("draft-conflict:")) {
        if (std::optional<OrderedDraftWriter::Key> key = OrderedDraftWriter::Key::parse(kind, "")) {
            performInOrder(*key, nullptr, [&] { pruneRecords(kind, keep); });
            return;
        }
    }
    pruneRecords(kind, keep);
}

void MetadataStore::deleteRecordInOrder(
    std::string_view kind, std::string_view id, OrderedDraftWriter::TicketPointer ticket)
{
    std::optional<OrderedDraftWriter::Key> key = OrderedDraftWriter::Key::parse(kind, id);
    if (!key) {
        deleteRecord(kind, id);
        return;
    }
    performInOrder(*key, std::move(ticket), [&] { deleteRecord(kind, id); });
}

std::int64_t MetadataStore::countRecords(std::string_view kind)
{
    Statement statement(database(), "SELECT COUNT(*) FROM records WHERE kind=?");
    statement.text(1, kind);
    if (!statement.step())
        throw StoreError::unavailable();
    return statement.integerAt(0);
}

// --- Typed records ------------------------------------------------------------------------

std::optional<ChatRecord> MetadataStore::readChat(std::string_view id)
{
    std::optional<std::string> bytes = readValue("chat", id);
    if (!bytes)
        return std::nullopt;
    decodedChats_ += 1;
    return ChatRecord::decode(*bytes);
}

void MetadataStore::saveChat(const ChatRecord& chat, std::optional<std::int64_t> revision, bool clearTitleTask)
{
    database();
    if (readValue("session-deleted", chat.id))
        throw StoreError::invalidRecord();
    ChatRecord value = chat;
    if (std::optional<ChatRecord> stored = readChat(chat.id))
        value = mergeChat(std::move(value), *stored, clearTitleTask);
    value = applyChatTopicRule(std::move(value));
    const std::int64_t rowRevision = revision ? *revision : this->revision("chat", chat.id);
    writeRow("chat", chat.id, value.jsonText(), rowRevision);
}

ChatRecord MetadataStore::applyChatTopicRule(ChatRecord chat)
{
    if (!chat.topicID)
        return chat;
    std::optional<TopicRecord> topic;
    try {
        topic = readTopic(*chat.topicID);
    } catch (const StoreError& error) {
        if (error.kind == StoreError::Case::unavailable)
            throw;
    } catch (const AgentError&) {
    }
    return app::applyChatTopicRule(std::move(chat), topic);
}

std::optional<TopicRecord> MetadataStore::readTopic(std::string_view id)
{
    std::optional<std::string> bytes = readValue("topic", id);
    if (!bytes)
        return std::nullopt;
    return TopicRecord::decode(*bytes);
}

void MetadataStore::saveIntent(std::string_view kind, const CommandIntent& intent, std::optional<std::int64_t> revision)
{
    database();
    const std::int64_t rowRevision = revision ? *revision : this->revision(kind, intent.id);
    writeRow(kind, intent.id, intent.jsonText(), rowRevision);
}

std::optional<CommandIntent> MetadataStore::readIntent(std::string_view kind, std::string_view id)
{
    std::optional<std::string> bytes = readValue(kind, id);
    if (!bytes)
        return std::nullopt;
    return CommandIntent::decode(*bytes);
}

std::vector<CommandIntent> MetadataStore::loadNewestIntents(std::string_view kind)
{
    std::vector<CommandIntent> intents;
    for (const JSON& value : loadNewestRecords(kind)) {
        try {
            intents.push_back(CommandIntent::fromJSON(value));
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    return intents;
}

// --- Transactions and draft write events ------------------------------------------------

void MetadataStore::commitTransaction()
{
    commitOrThrow();
    std::vector<PublishedDraft> published = std::exchange(transactionDraftVersions_, {});
    transactionConflicts_.clear();
    for (PublishedDraft& entry : published) {
        std::lock_guard guard(entry.version->lock);
        entry.version->value = DraftVersion::Value { entry.draft, entry.revision };
        entry.version->episode.reset();
    }
    flushDraftWrites();
}

void MetadataStore::failTransaction(std::exception_ptr error)
{
    transactionDraftVersions_.clear();
    transactionDrafts_.reset();
    rollback();
    std::vector<std::shared_ptr<DraftVersion>> versions = std::exchange(transactionConflicts_, {});
    for (const std::shared_ptr<DraftVersion>& version : versions)
        flushDraftVersion(version);
    std::rethrow_exception(error);
}

void MetadataStore::setDraftWriteHandler(DraftWriteHandler handler)
{
    std::lock_guard guard(draftWritesLock_);
    draftWriteHandler_ = std::move(handler);
}

void MetadataStore::postDraftWrite(const std::string& chatID, bool hasContent)
{
    if (transactionDrafts_) {
        transactionDrafts_->emplace_back(chatID, hasContent);
        return;
    }
    draftSequence_ += 1;
    DraftWriteHandler handler;
    {
        std::lock_guard guard(draftWritesLock_);
        handler = draftWriteHandler_;
    }
    if (handler)
        handler(chatID, hasContent, draftSequence_);
}

void MetadataStore::flushDraftWrites()
{
    std::optional<std::vector<std::pair<std::string, bool>>> held = std::exchange(transactionDrafts_, std::nullopt);
    if (!held)
        return;
    for (const auto& [chatID, hasContent] : *held)
        postDraftWrite(chatID, hasContent);
}

} // namespace quix::app
