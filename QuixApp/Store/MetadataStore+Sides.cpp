// Side conversations kept as chats of their own (the keep intent, its
// registration and retention), the one-transaction save of a handoff chat,
// and the move of a side's pending intents to the chat that takes its work.

#include "Store/MetadataStore.h"

#include "Records/RecordJSON.h"
#include "Store/PublicationLease.h"
#include "Values/Digest.h"

namespace quix::app {

namespace {

// A JSON string as the platform encoder of the first stored keys wrote it:
// forward slashes escaped.
std::string slashEscapedText(std::string_view text)
{
    std::string encoded = encodedText(text);
    std::string result;
    result.reserve(encoded.size());
    for (const char c : encoded) {
        if (c == '/')
            result += '\\';
        result += c;
    }
    return result;
}

std::optional<SideKeepIntent> readKeep(MetadataStore& store, const std::string& id)
{
    std::optional<JSON> value = store.readRecord("side-keep", id);
    if (!value)
        return std::nullopt;
    return SideKeepIntent::decode(JSON::encodedData(*value));
}

} // namespace

std::string MetadataStore::retainedSideKeepKey(const ChatRecord& chat)
{
    std::string array = "[";
    array += slashEscapedText(chat.workspaceID);
    array += ',';
    array += slashEscapedText(chat.id);
    array += ',';
    array += chat.path ? slashEscapedText(*chat.path) : std::string("null");
    array += ']';
    return sha256Hex(array);
}

std::optional<std::pair<ChatRecord, ChatRecord>> MetadataStore::readSideKeepRegistration(const std::string& chatID)
{
    std::optional<JSON> value = readRecord("side-keep-registration", chatID);
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!value || !chat)
        return std::nullopt;
    const SideKeepRegistration registration = SideKeepRegistration::decode(JSON::encodedData(*value));
    if (registration.expected.id != chatID || chat->id != chatID
        || chat->workspaceID != registration.expected.workspaceID || chat->path != registration.path)
        return std::nullopt;
    return std::pair { *chat, registration.expected };
}

ChatRecord MetadataStore::registerKeptSide(ChatRecord chat, const ChatRecord& expected, const DraftRecord& draft,
    const std::shared_ptr<DraftVersion>& draftVersion, OrderedDraftWriter::TicketPointer ticket)
{
    if (chat.id != expected.id)
        throw StoreError::staleRevision();
    const std::optional<SideKeepIntent> intent = readKeep(*this, expected.id);
    if (!intent) {
        std::optional<std::pair<ChatRecord, ChatRecord>> registered = readSideKeepRegistration(expected.id);
        if (registered && registered->second == expected)
            return registered->first;
        throw StoreError::staleRevision();
    }
    if (intent->chat != expected)
        throw StoreError::staleRevision();
    const OrderedDraftWriter::Key key { chat.id, OrderedDraftWriter::Payload::draft };
    return performInOrder(key, std::move(ticket), [&] {
        if (std::optional<ChatRecord> stored = readChat(chat.id)) {
            chat.pinnedAt = stored->pinnedAt;
            chat.archivedAt = stored->archivedAt;
            chat.topicID = stored->topicID;
            chat.titleWasEdited = stored->titleWasEdited;
            chat.titleWasGenerated = stored->titleWasGenerated;
            chat.organizationRevision = stored->organizationRevision;
            if (stored->titleWasEdited == true || stored->titleWasGenerated == true)
                chat.title = stored->title;
        } else if (chat.parentSessionID) {
            std::optional<ChatRecord> parent = readChat(*chat.parentSessionID);
            chat.topicID = parent && parent->workspaceID == chat.workspaceID ? parent->topicID : std::nullopt;
        }
        saveChat(chat);
        saveComposerDraft(draft, draftVersion);
        deleteRecord("side-keep", chat.id);
        writeRow("side-keep-registration", chat.id, SideKeepRegistration { expected, chat.path }.jsonText(),
            revision("side-keep-registration", chat.id));
        deleteRecord("side-keep-retained", retainedSideKeepKey(expected));
        std::optional<ChatRecord> saved = readChat(chat.id);
        if (!saved)
            throw StoreError::invalidRecord();
        return *saved;
    });
}

MetadataStore::SideKeepState MetadataStore::sideKeepState(const std::string& chatID)
{
    return withTransaction([&] {
        SideKeepState state;
        if ((state.intent = readKeep(*this, chatID))) {
            state.kind = SideKeepState::Kind::pending;
        } else if (std::optional<std::pair<ChatRecord, ChatRecord>> registered = readSideKeepRegistration(chatID)) {
            state.kind = SideKeepState::Kind::registered;
            state.chat = registered->first;
            state.expected = registered->second;
        }
        return state;
    });
}

void MetadataStore::retainSideKeep(const ChatRecord& chat, const std::optional<std::string>& owner)
{
    const std::optional<SideKeepIntent> intent = readKeep(*this, chat.id);
    if (!intent)
        return;
    if (intent->chat != chat)
        throw StoreError::staleRevision();
    std::shared_ptr<WorkspaceLock> borrowed;
    if (intent->publicationOwner && intent->publicationOwner != owner)
        borrowed = borrowLease(*intent->publicationOwner);
    if (!readValue("chat", chat.id))
        for (const CommandIntent& pending : loadNewestIntents("pending:" + chat.id))
            if (pending.state == "intent")
                throw StoreError::unavailable();
    const std::string retainedKey = retainedSideKeepKey(intent->chat);
    writeRow("side-keep-retained", retainedKey, intent->jsonText(), revision("side-keep-retained", retainedKey));
    deleteRecord("side-keep", chat.id);
}

void MetadataStore::retainSideKeepForDeletion(const SessionDeletionRecord& record)
{
    withTransaction([&] {
        const std::optional<SideKeepIntent> intent = readKeep(*this, record.id);
        if (!intent)
            return;
        const bool sameCopy = intent->chat.workspaceID == record.workspaceID && intent->chat.path && record.path
            && *intent->chat.path == *record.path;
        if (!sameCopy) {
            const std::string retainedKey = retainedSideKeepKey(intent->chat);
            writeRow("side-keep-retained", retainedKey, intent->jsonText(), revision("side-keep-retained", retainedKey));
        }
        deleteRecord("side-keep", record.id);
    });
}

void MetadataStore::saveHandoffChat(const ChatRecord& chat, const DraftRecord& draft, const std::optional<JSON>& handoff)
{
    withTransaction([&] {
        saveChat(chat);
        const OrderedDraftWriter::Key key { chat.id, OrderedDraftWriter::Payload::draft };
        DraftRecord stored = draft;
        stored.id = chat.id;
        performInOrder(key, nullptr, [&] { saveComposerDraft(stored); });
        if (handoff)
            upsertRecord("handoff", chat.id, *handoff, 0, true);
    });
}

// --- Adopted submissions ------------------------------------------------------------------

std::shared_ptr<WorkspaceLock> MetadataStore::takePublicationLease(const std::string& owner)
{
    return borrowLease(owner);
}

std::vector<std::shared_ptr<WorkspaceLock>> MetadataStore::takePublicationLeases(const std::set<std::string>& owners)
{
    std::vector<std::shared_ptr<WorkspaceLock>> leases;
    for (const std::string& owner : owners)
        leases.push_back(takePublicationLease(owner));
    return leases;
}

std::vector<CommandIntent> MetadataStore::adoptSideSubmissions(const std::string& sideID, const std::string& chatID,
    const std::shared_ptr<DraftVersion>& version, bool removeSideKeep, const std::optional<std::string>& owner,
    const std::optional<std::string>& otherOwner)
{
    std::vector<CommandIntent> snapshot;
    {
        std::lock_guard guard(version->lock);
        snapshot = version->submissions;
    }
    const std::string sideKind = "pending:" + sideID;
    const OrderedDraftWriter::Key key { sideID, OrderedDraftWriter::Payload::submission };
    std::vector<CommandIntent> moved = performInOrder(key, nullptr, [&] {
        return withTransaction([&] {
            if (!readValue("chat", chatID))
                throw StoreError::invalidRecord();
            std::vector<CommandIntent> list = loadNewestIntents(sideKind);
            std::set<std::string> storedIDs;
            for (const CommandIntent& intent : list)
                storedIDs.insert(intent.id);
            for (const CommandIntent& held : snapshot)
                if (!storedIDs.contains(held.id))
                    list.push_back(held);
            std::set<std::string> owners;
            for (const CommandIntent& intent : list)
                if (intent.submissionOwner)
                    owners.insert(*intent.submissionOwner);
            if (owner)
                owners.insert(*owner);
            if (otherOwner)
                owners.insert(*otherOwner);
            // This instance holds its own lease for its whole life; a second
            // lock of the same file would only fail against itself.
            if (options_.publicationOwner)
                owners.erase(*options_.publicationOwner);
            // Held until the body ends, before COMMIT.
            std::vector<std::shared_ptr<WorkspaceLock>> leases = takePublicationLeases(owners);
            std::vector<CommandIntent> result;
            for (const CommandIntent& intent : list) {
                CommandIntent adopted = intent;
                adopted.sessionID = chatID;
                if (owner)
                    adopted.submissionOwner = owner;
                writeSubmissions({ adopted });
                deleteRecordInOrder(sideKind, intent.id);
                result.push_back(std::move(adopted));
            }
            if (removeSideKeep)
                deleteRecord("side-keep", sideID);
            return result;
        });
    });
    std::lock_guard guard(version->lock);
    for (const CommandIntent& intent : snapshot)
        version->removeSubmission(intent.id);
    return moved;
}

} // namespace quix::app
