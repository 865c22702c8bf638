#pragma once

// The application's own small state, as revisioned JSON records of one
// SQLite table in desktop.sqlite: chats, drafts and their conflicts, pending
// command intents, anchors, topics, tombstones, kept sides and the records of
// other parts of the application.
//
// Two or more application instances may open the same file. Every write is
// revision-guarded (a row is never replaced by a lower revision), writes of
// several rows run in "BEGIN IMMEDIATE" transactions, and SQLite's data
// version tells an instance that another one wrote. Revisions are
// microseconds since 1970, strictly increasing within a store and above the
// stored revision of the record they replace.
//
// MetadataStore is used from one thread at a time: the store actor
// (MetadataStoreActor) runs every call on its own thread. Its methods are
// synchronous and never suspend, so a read-check-write inside one call
// cannot interleave with another call. DraftVersion and AnchorVersion are the
// objects it shares with other threads, each under its own lock, never held
// while SQL runs. The ordered draft writer and the draft write events have
// locks of their own.
//
// Outside input never changes what SQL does: every statement is a fixed text
// and values are bound parameters.
//
// Every operation throws StoreError (its fixed sentences reach the user), or
// the decoder's AgentError "undecodable_record" when a single stored value it
// had to read does not decode. Bulk readers pass over rows they cannot use
// and count them in skippedRows(); the reference scans, whose answers decide
// deletions, stop instead.

#include "Chats/ChatRecords.h"
#include "Store/DraftRecords.h"
#include "Store/DraftVersion.h"
#include "Store/OrderedDraftWriter.h"
#include "Store/StoreError.h"
#include "Store/StoreRecords.h"
#include "Values/JSON.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;

namespace quix::app {

class WorkspaceLock;

class MetadataStore {
public:
    // The clock of revisions, in microseconds since 1970 (tests fix it).
    using MicrosecondClock = std::function<std::int64_t()>;
    using DraftWriteHandler = std::function<void(const std::string& chatID, bool hasContent, std::int64_t sequence)>;

    struct Options {
        MicrosecondClock clock;
        // This instance's publication lease id: intents it published, or
        // whose owner's lease is free, are the ones it may settle.
        std::optional<std::string> publicationOwner;
    };

    // The connection identity and SQLite's data version.
    struct ExternalRevision {
        std::string connection;
        std::int64_t version { 0 };
        friend bool operator==(const ExternalRevision&, const ExternalRevision&) = default;
    };
    struct PastedImageReferenceToken {
        std::string connection;
        std::int64_t changes { 0 };
        std::int64_t version { 0 };
        friend bool operator==(const PastedImageReferenceToken&, const PastedImageReferenceToken&) = default;
    };

    struct SelectionMetadata {
        std::optional<DraftRecord> draft;
        std::shared_ptr<DraftVersion> draftVersion;
        std::optional<TranscriptAnchor> anchor;
        std::shared_ptr<AnchorVersion> anchorVersion;
        std::vector<SavedDraftConflict> conflicts;
        std::vector<CommandIntent> recovered;
    };

    // The largest value a record of the kind may hold.
    [[nodiscard]] static std::size_t valueLimit(std::string_view kind);

    // Nothing is opened yet.
    explicit MetadataStore(std::filesystem::path url, Options options = {});
    ~MetadataStore();
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    [[nodiscard]] const std::filesystem::path& url() const { return url_; }

    // --- Connection --------------------------------------------------------------

    // The open handle; opens the file on first use. A failed open may be
    // tried again by a later call. Throws unavailable.
    sqlite3* database();
    ExternalRevision dataVersion();
    PastedImageReferenceToken referenceToken();

    // --- Records -----------------------------------------------------------------

    // Reserves a new revision for one record.
    std::int64_t revision(std::string_view kind, std::string_view id);

    // The revision-guarded write of a value whose JSON belongs to another part
    // of the application, passed through as it is. Kinds with rules of their
    // own ("chat", "topic", "draft") are refused: they have their own writers.
    void upsertRecord(std::string_view kind, std::string_view id, const JSON& value, std::int64_t revision,
        bool reserveRevision);
    // The stored value as JSON, or none.
    std::optional<JSON> readRecord(std::string_view kind, std::string_view id);
    // The values of the newest 10,000 records of a kind, newest first; rows
    // that are oversized, NULL or do not parse are skipped and counted in
    // skippedRows().
    std::vector<JSON> loadNewestRecords(std::string_view kind);
    void deleteRecord(std::string_view kind, std::string_view id);
    // Keeps the `keep` newest records of a kind.
    void pruneRecords(std::string_view kind, std::int64_t keep);
    void pruneRecordsInOrder(std::string_view kind, std::int64_t keep);
    void deleteRecordInOrder(std::string_view kind, std::string_view id,
        OrderedDraftWriter::TicketPointer ticket = nullptr);
    std::int64_t countRecords(std::string_view kind);

    // Typed writers and readers.
    void saveChat(const ChatRecord& chat, std::optional<std::int64_t> revision = std::nullopt,
        bool clearTitleTask = false);
    std::optional<ChatRecord> readChat(std::string_view id);
    // A draft write; with a version it is the guarded save of drafts edited in
    // two instances.
    void saveComposerDraft(const DraftRecord& draft, const std::shared_ptr<DraftVersion>& version = nullptr,
        std::optional<std::int64_t> revision = std::nullopt);
    void saveIntent(std::string_view kind, const CommandIntent& intent, std::optional<std::int64_t> revision = std::nullopt);
    std::optional<CommandIntent> readIntent(std::string_view kind, std::string_view id);
    std::vector<CommandIntent> loadNewestIntents(std::string_view kind);
    std::optional<std::string> readStringRecord(std::string_view kind, std::string_view id);

    // --- Transactions and draft write events ----------------------------------

    // Runs the body inside one "BEGIN IMMEDIATE" transaction; draft write
    // events are held until COMMIT and dropped on ROLLBACK.
    template <typename Body>
    auto withTransaction(Body&& body) -> std::invoke_result_t<Body&>;

    [[nodiscard]] bool inTransaction() const { return transactionDrafts_.has_value(); }

    void setDraftWriteHandler(DraftWriteHandler handler);
    void postDraftWrite(const std::string& chatID, bool hasContent);
    void flushDraftWrites();
    [[nodiscard]] std::int64_t draftSequence() const { return draftSequence_; }

    // --- Ordered writes ----------------------------------------------------------

    [[nodiscard]] OrderedDraftWriter& draftWriter() { return draftWriter_; }

    // Runs a write body of one key under a ticket (a new one when none is
    // given); inside a body of the same key it runs at once.
    template <typename Body>
    auto performInOrder(const OrderedDraftWriter::Key& key, OrderedDraftWriter::TicketPointer ticket, Body&& body)
        -> std::invoke_result_t<Body&>;

    // --- Drafts and conflicts -------------------------------------------------------

    std::shared_ptr<DraftVersion> readDraft(std::string_view chatID);
    std::vector<SavedDraftConflict> listDraftConflicts(std::string_view chatID);
    void flushDraftVersion(const std::shared_ptr<DraftVersion>& version);
    void writeSubmissions(const std::vector<CommandIntent>& intents);
    std::vector<SavedDraftConflict> saveConflictCopy(const DraftRecord& draft);
    void restoreConflict(const SavedDraftConflict& conflict, const DraftRecord& currentDraft,
        const std::shared_ptr<DraftVersion>& version, OrderedDraftWriter::TicketPointer ticket = nullptr);
    SelectionMetadata loadDraftState(std::string_view chatID, bool includeDraft, bool includeAnchor);

    // --- Pending command intents ----------------------------------------------------

    void publishIntent(const CommandIntent& intent, const std::optional<DraftRecord>& draft,
        const std::shared_ptr<DraftVersion>& version, OrderedDraftWriter::TicketPointer ticket = nullptr);
    void settleIntent(const std::string& chatID, const std::string& intentID,
        const std::optional<CommandIntent>& expected, const std::optional<DraftRecord>& draft,
        const std::shared_ptr<DraftVersion>& draftVersion, const std::shared_ptr<DraftVersion>& submissionVersion,
        OrderedDraftWriter::TicketPointer ticket = nullptr);
    void acknowledgeIntent(const std::string& chatID, const std::string& intentID,
        const std::shared_ptr<DraftVersion>& version);
    void recordSubmissionReviews(const std::string& chatID, const StringSet& keys,
        const std::shared_ptr<DraftVersion>& version);

    // --- Anchors -------------------------------------------------------------------

    std::shared_ptr<AnchorVersion> readAnchor(std::string_view chatID);
    void saveAnchor(const std::shared_ptr<AnchorVersion>& version, const std::optional<TranscriptAnchor>& anchor,
        const std::string& chatID);

    // --- Topics --------------------------------------------------------------------

    std::vector<TopicRecord> listTopics();
    TopicRecord createTopic(TopicRecord topic);
    TopicRecord renameTopic(const std::string& id, std::string_view title);
    TopicRecord setTopicExpanded(const std::string& id, bool expanded);
    std::optional<TopicRecord> readTopic(std::string_view id);

    // --- Deletion tombstones ------------------------------------------------------

    void recordFamilyDeletion(const std::vector<SessionDeletionRecord>& records, bool repairCompleted);
    void completeFamilyRepair(const std::string& ownerID);
    std::vector<SessionDeletionRecord> listFamilyDeletions();
    void recordToolOutputWorkspaces(const std::vector<SessionDeletionRecord>& records);
    std::map<std::string, std::set<std::string>> deletedToolOutputWorkspaces();

    // --- Chat settings -------------------------------------------------------------

    void saveChatWithModelDefaults(const ChatRecord& chat);
    ChatRecord setCostLimit(const std::string& chatID, const std::optional<CostLimit>& limit);

    // --- Chat listing and reads -------------------------------------------------------

    // A chat with the row revision it was read with.
    using ListedChat = std::pair<ChatRecord, std::int64_t>;

    // The chats for the sidebar and the launch restore, normalized and in
    // sidebar order; sets unlistedChats().
    std::vector<ChatRecord> listChats(const std::vector<ProfileRecord>& profiles);
    std::vector<ListedChat> missingParentChats(const std::vector<ChatRecord>& chats);
    std::vector<ChatRecord> normalizeChats(const std::vector<ListedChat>& rows, const std::vector<ProfileRecord>& profiles);
    struct LiveChats {
        std::map<std::string, ChatRecord> chats;
        std::set<std::string> ids;
    };
    LiveChats listLiveChats();
    std::vector<ChatRecord> readChats(const std::vector<std::string>& ids, const std::vector<ProfileRecord>& profiles);
    std::optional<ChatRecord> chatForJournalFile(const std::filesystem::path& file, const std::filesystem::path& stateFolder);

    // --- Lineage ---------------------------------------------------------------------

    std::map<std::string, std::map<std::string, std::vector<std::string>>> sideChatAncestry();
    std::vector<std::pair<ChatRecord, int>> sideChatFamily(const std::string& rootID, const std::string& workspaceID);

    // --- Organization ----------------------------------------------------------------

    struct ChatOrganizationChange {
        enum class Kind { title, pinned, archived };
        Kind kind;
        std::string title;
        bool flag { false };

        // The change's effect on one chat.
        void apply(ChatRecord& chat, double now) const;
    };
    struct ChatOrganizationBatch {
        std::vector<ChatRecord> records;
        std::set<std::string> changed;
        std::set<std::string> missing;
        std::set<std::string> unchanged;
        std::set<std::string> rejected;
        double transactionMilliseconds { 0 };
    };
    struct OrganizationRow {
        std::string id;
        std::string workspaceID;
        std::optional<std::string> topicID;
        std::optional<std::string> parentSessionID;
        std::optional<SubagentLink> delegation;
        std::optional<std::string> backgroundTask;
        std::optional<bool> connectionTest;
        std::optional<double> pinnedAt;
        std::optional<double> archivedAt;
    };

    // `now` is seconds since 2001, the stamp of new pins and archives.
    ChatOrganizationBatch applyOrganization(const std::vector<std::string>& ids, const ChatOrganizationChange& change,
        double now);
    // Inside a transaction the caller opened.
    std::vector<ChatRecord> moveChatsToTopic(const std::set<std::string>& ids, const std::string& workspaceID,
        const std::optional<std::string>& topicID);
    std::vector<ChatRecord> deleteTopic(const std::string& topicID);
    void raiseOrganizationRevision(const std::string& chatID, std::int64_t revision);
    std::vector<OrganizationRow> listOrganizationRows();

    // --- Titles and briefs -------------------------------------------------------------

    std::optional<ChatRecord> beginTitleTask(const ChatRecord& task, const std::string& chatID);
    bool releaseTitleTask(const std::string& chatID, const std::string& taskID);
    std::optional<ChatRecord> applyGeneratedTitle(std::string_view title, const std::string& chatID,
        const std::string& taskID);
    std::optional<ChatRecord> saveBrief(const ChatBrief& brief, const std::string& chatID);
    void saveChats(const std::vector<ChatRecord>& records);
    // Creates or refreshes the saved chat of a discovered sub-agent; none when
    // it is not to be saved.
    std::optional<ChatRecord> saveDiscoveredSubagent(const DiscoveredSubagent& subagent, const std::string& workspaceID);

    // --- Kept sides, handoffs and adopted submissions -------------------------------

    struct SideKeepState {
        enum class Kind { pending, registered, missing };
        Kind kind { Kind::missing };
        std::optional<SideKeepIntent> intent;
        std::optional<ChatRecord> chat;
        std::optional<ChatRecord> expected;
    };

    // Inside a transaction the caller opened.
    ChatRecord registerKeptSide(ChatRecord chat, const ChatRecord& expected, const DraftRecord& draft,
        const std::shared_ptr<DraftVersion>& draftVersion, OrderedDraftWriter::TicketPointer ticket = nullptr);
    std::optional<std::pair<ChatRecord, ChatRecord>> readSideKeepRegistration(const std::string& chatID);
    SideKeepState sideKeepState(const std::string& chatID);
    // Inside a transaction the caller opened.
    void retainSideKeep(const ChatRecord& chat, const std::optional<std::string>& owner);
    void retainSideKeepForDeletion(const SessionDeletionRecord& record);
    [[nodiscard]] static std::string retainedSideKeepKey(const ChatRecord& chat);
    void saveHandoffChat(const ChatRecord& chat, const DraftRecord& draft, const std::optional<JSON>& handoff);

    std::vector<CommandIntent> adoptSideSubmissions(const std::string& sideID, const std::string& chatID,
        const std::shared_ptr<DraftVersion>& version, bool removeSideKeep, const std::optional<std::string>& owner,
        const std::optional<std::string>& otherOwner);
    // The lease of a publication owner; unavailable while its instance runs.
    std::shared_ptr<WorkspaceLock> takePublicationLease(const std::string& owner);
    std::vector<std::shared_ptr<WorkspaceLock>> takePublicationLeases(const std::set<std::string>& owners);

    // --- Stored-file reference scans -------------------------------------------------

    struct PastedImageReferences {
        PastedImageReferenceToken token;
        std::set<std::string> names;
        std::set<std::string> journals;
    };
    struct ToolOutputReferences {
        std::set<std::string> journals;
        std::set<std::string> names;
        PastedImageReferenceToken token;
    };

    // Which pasted images the records name and which journals name more.
    // Throws staleRevision when another connection wrote during the scan.
    PastedImageReferences pastedImageReferences(const std::filesystem::path& stateFolder);
    // Which of the candidate tool outputs the records name (ignoring the
    // records of the excluded chats), and which journals name more.
    ToolOutputReferences toolOutputReferences(const std::filesystem::path& stateFolder,
        const std::set<std::string>& candidates, const std::set<std::string>& excludedChats);

    // --- Counters ------------------------------------------------------------------

    [[nodiscard]] std::int64_t decodedChats() const { return decodedChats_; }
    [[nodiscard]] std::int64_t unlistedChats() const { return unlistedChats_; }
    [[nodiscard]] std::int64_t organizationCommits() const { return organizationCommits_; }
    // Rows the bulk readers passed over, since the store was made.
    [[nodiscard]] std::int64_t skippedRows() const { return skippedRows_; }

private:
    class Statement;
    struct Database;

    // Writes one row under the revision guard; the value limit applies.
    void writeRow(std::string_view kind, std::string_view id, std::string_view bytes, std::int64_t revision);
    // The stored bytes of one record within its kind's limit; none when no row.
    std::optional<std::string> readValue(std::string_view kind, std::string_view id);
    void execute(const char* sql);
    void beginImmediate();
    void commitOrThrow();
    void rollback();
    std::optional<std::int64_t> storedRevision(std::string_view kind, std::string_view id);

    // The transaction's failure path: rollback, then the flush of the
    // versions whose conflicts must not be lost.
    [[noreturn]] void failTransaction(std::exception_ptr error);
    void commitTransaction();

    void guardedDraftWrite(const DraftRecord& draft, const std::shared_ptr<DraftVersion>& version,
        const std::optional<DraftRecord>& snapshot, std::optional<std::int64_t> snapshotRevision,
        std::optional<std::int64_t> revision);
    void writeDraftRecord(const DraftRecord& draft, std::int64_t revision);
    void writeConflictsAndSubmissions(const std::vector<SavedDraftConflict>& conflicts,
        const std::vector<CommandIntent>& submissions);
    void settleInTransaction(const std::string& chatID, const std::string& intentID,
        const std::optional<CommandIntent>& expected, const std::optional<DraftRecord>& draft,
        const std::shared_ptr<DraftVersion>& draftVersion, const std::shared_ptr<DraftVersion>& submissionVersion);
    std::shared_ptr<WorkspaceLock> borrowLease(const std::string& owner);

    // The chat's topic rule over the topic stored under its topic id.
    [[nodiscard]] ChatRecord applyChatTopicRule(ChatRecord chat);
    void saveTopic(const TopicRecord& topic);

    std::mutex draftWritesLock_;
    DraftWriteHandler draftWriteHandler_;
    OrderedDraftWriter draftWriter_;
    std::set<OrderedDraftWriter::Key> activeDraftWrites_;
    std::int64_t draftSequence_ { 0 };
    std::optional<std::vector<std::pair<std::string, bool>>> transactionDrafts_;
    struct PublishedDraft {
        std::shared_ptr<DraftVersion> version;
        std::optional<DraftRecord> draft;
        std::int64_t revision;
    };
    std::vector<PublishedDraft> transactionDraftVersions_;
    std::vector<std::shared_ptr<DraftVersion>> transactionConflicts_;
    std::filesystem::path url_;
    Options options_;
    std::unique_ptr<Database> connection_;
    std::int64_t lastReservedRevision_ { 0 };
    std::int64_t unlistedChats_ { 0 };
    std::int64_t decodedChats_ { 0 };
    std::int64_t organizationCommits_ { 0 };
    std::int64_t skippedRows_ { 0 };
};

// --- Template definitions ------------------------------------------------------------

template <typename Body>
auto MetadataStore::withTransaction(Body&& body) -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    beginImmediate();
    transactionDrafts_.emplace();
    try {
        if constexpr (std::is_void_v<Result>) {
            body();
            commitTransaction();
        } else {
            Result result = body();
            commitTransaction();
            return result;
        }
    } catch (...) {
        failTransaction(std::current_exception());
    }
}

template <typename Body>
auto MetadataStore::performInOrder(
    const OrderedDraftWriter::Key& key, OrderedDraftWriter::TicketPointer ticket, Body&& body)
    -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    if (!ticket && activeDraftWrites_.contains(key))
        return body();
    if (!ticket)
        ticket = draftWriter_.issueTicket(key);
    try {
        draftWriter_.beginTicket(ticket, key);
    } catch (...) {
        auto guard = draftWriter_.lock();
        draftWriter_.retireTicket(ticket);
        throw StoreError::staleRevision();
    }
    const bool inserted = activeDraftWrites_.insert(key).second;
    const auto finish = [&] {
        if (inserted)
            activeDraftWrites_.erase(key);
        auto guard = draftWriter_.lock();
        draftWriter_.retireTicket(ticket);
    };
    try {
        if constexpr (std::is_void_v<Result>) {
            body();
            finish();
        } else {
            Result result = body();
            finish();
            return result;
        }
    } catch (...) {
        finish();
        throw;
    }
}

} // namespace quix::app
