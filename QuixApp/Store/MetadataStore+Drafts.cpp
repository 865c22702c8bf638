// Drafts, their conflicting copies, and the in-memory submissions a draft
// version holds: the guarded draft save that keeps two instances from
// overwriting each other, conflict episodes, restoring a conflict, and
// loading a chat's whole draft state.

#include "Store/MetadataStore.h"

#include "Store/MetadataStore+Statement.h"
#include "Values/RandomUUID.h"

namespace quix::app {

namespace {

std::string conflictKind(std::string_view chatID)
{
    return "draft-conflict:" + std::string(chatID);
}

std::string pendingKind(std::string_view chatID)
{
    return "pending:" + std::string(chatID);
}

DraftRecord emptyDraft(const std::string& id)
{
    DraftRecord draft;
    draft.id = id;
    return draft;
}

} // namespace

void MetadataStore::writeDraftRecord(const DraftRecord& draft, std::int64_t revision)
{
    writeRow("draft", draft.id, draft.jsonText(), revision);
    postDraftWrite(draft.id, draft.hasContent());
}

std::shared_ptr<DraftVersion> MetadataStore::readDraft(std::string_view chatID)
{
    Statement statement(database(), "SELECT value,revision FROM records WHERE kind='draft' AND id=?");
    statement.text(1, chatID);
    auto version = std::make_shared<DraftVersion>();
    if (!statement.step())
        return version;
    if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > valueLimit("draft"))
        throw StoreError::invalidRecord();
    version->value = DraftVersion::Value { DraftRecord::decode(*statement.bytesAt(0)), statement.integerAt(1) };
    return version;
}

std::vector<SavedDraftConflict> MetadataStore::listDraftConflicts(std::string_view chatID)
{
    const std::string kind = conflictKind(chatID);
    Statement statement(database(), "SELECT id,value FROM records WHERE kind=? ORDER BY revision DESC,id");
    statement.text(1, kind);
    std::vector<SavedDraftConflict> conflicts;
    while (statement.step()) {
        if (statement.isNull(0) || statement.isNull(1)
            || static_cast<std::size_t>(statement.length(1)) > valueLimit(kind))
            throw StoreError::invalidRecord();
        conflicts.push_back(SavedDraftConflict { *statement.bytesAt(0), DraftRecord::decode(*statement.bytesAt(1)) });
    }
    return conflicts;
}

void MetadataStore::saveComposerDraft(
    const DraftRecord& draft, const std::shared_ptr<DraftVersion>& version, std::optional<std::int64_t> revision)
{
    database();
    if (!version) {
        writeDraftRecord(draft, revision ? *revision : this->revision("draft", draft.id));
        return;
    }
    std::optional<DraftRecord> snapshot;
    std::optional<std::int64_t> snapshotRevision;
    bool idle = false;
    {
        std::lock_guard guard(version->lock);
        snapshot = version->value.draft;
        snapshotRevision = version->value.revision;
        idle = !version->episode && version->conflicts.empty();
    }
    const DraftRecord known = snapshot ? *snapshot : emptyDraft(draft.id);
    if (idle && draft.normalized() == known.normalized())
        return;
    if (inTransaction()) {
        guardedDraftWrite(draft, version, snapshot, snapshotRevision, revision);
        return;
    }
    withTransaction([&] { guardedDraftWrite(draft, version, snapshot, snapshotRevision, revision); });
}

void MetadataStore::guardedDraftWrite(const DraftRecord& draft, const std::shared_ptr<DraftVersion>& version,
    const std::optional<DraftRecord>&, std::optional<std::int64_t> snapshotRevision,
    std::optional<std::int64_t> revision)
{
    const std::optional<std::int64_t> stored = readDraft(draft.id)->value.revision;
    bool noConflicts = false;
    {
        std::lock_guard guard(version->lock);
        noConflicts = version->conflicts.empty();
    }
    if (noConflicts && stored == snapshotRevision) {
        const std::int64_t rowRevision = revision ? *revision : this->revision("draft", draft.id);
        writeDraftRecord(draft, rowRevision);
        transactionDraftVersions_.push_back(PublishedDraft { version, draft, rowRevision });
        return;
    }
    {
        std::lock_guard guard(version->lock);
        version->recordConflict(draft, stored);
    }
    transactionConflicts_.push_back(version);
    throw StoreError::draftConflict();
}

void MetadataStore::writeConflictsAndSubmissions(
    const std::vector<SavedDraftConflict>& conflicts, const std::vector<CommandIntent>& submissions)
{
    for (const SavedDraftConflict& conflict : conflicts) {
        const std::string kind = conflictKind(conflict.draft.id);
        const OrderedDraftWriter::Key key { conflict.draft.id, OrderedDraftWriter::Payload::conflict };
        performInOrder(key, nullptr, [&] { writeRow(kind, conflict.id, conflict.draft.jsonText(), revision(kind, conflict.id)); });
    }
    writeSubmissions(submissions);
}

void MetadataStore::flushDraftVersion(const std::shared_ptr<DraftVersion>& version)
{
    std::string keyID;
    {
        std::lock_guard guard(version->lock);
        if (!version->conflicts.empty())
            keyID = version->conflicts.front().draft.id;
        else if (!version->submissions.empty())
            keyID = version->submissions.front().sessionID;
        else
            return;
    }
    const OrderedDraftWriter::Key key { keyID, OrderedDraftWriter::Payload::conflict };
    performInOrder(key, nullptr, [&] {
        std::vector<SavedDraftConflict> conflicts;
        std::vector<CommandIntent> submissions;
        {
            std::lock_guard guard(version->lock);
            conflicts = version->conflicts;
            submissions = version->submissions;
        }
        withTransaction([&] { writeConflictsAndSubmissions(conflicts, submissions); });
        for (const SavedDraftConflict& conflict : conflicts)
            version->removeConflict(conflict);
        std::lock_guard guard(version->lock);
        for (const CommandIntent& intent : submissions)
            version->removeSubmission(intent.id);
    });
}

void MetadataStore::writeSubmissions(const std::vector<CommandIntent>& intents)
{
    for (const CommandIntent& intent : intents) {
        const std::string kind = pendingKind(intent.sessionID);
        if (readValue(kind, intent.id))
            continue;
        const OrderedDraftWriter::Key key { intent.sessionID, OrderedDraftWriter::Payload::submission };
        performInOrder(key, nullptr, [&] { saveIntent(kind, intent); });
    }
}

std::vector<SavedDraftConflict> MetadataStore::saveConflictCopy(const DraftRecord& draft)
{
    std::vector<SavedDraftConflict> list = listDraftConflicts(draft.id);
    const DraftRecord normalized = draft.normalized();
    for (const SavedDraftConflict& conflict : list)
        if (conflict.draft.normalized() == normalized)
            return list;
    const std::string kind = conflictKind(draft.id);
    const std::string id = randomUUIDText();
    const OrderedDraftWriter::Key key { draft.id, OrderedDraftWriter::Payload::conflict };
    performInOrder(key, nullptr, [&] { writeRow(kind, id, draft.jsonText(), revision(kind, id)); });
    return list;
}

void MetadataStore::restoreConflict(const SavedDraftConflict& conflict, const DraftRecord& currentDraft,
    const std::shared_ptr<DraftVersion>& version, OrderedDraftWriter::TicketPointer ticket)
{
    const std::string chatID = currentDraft.id;
    const OrderedDraftWriter::Key key { chatID, OrderedDraftWriter::Payload::draft };
    performInOrder(key, std::move(ticket), [&] {
        std::vector<SavedDraftConflict> conflicts;
        std::vector<CommandIntent> submissions;
        {
            std::lock_guard guard(version->lock);
            conflicts = version->conflicts;
            submissions = version->submissions;
        }
        withTransaction([&] {
            writeConflictsAndSubmissions(conflicts, submissions);
            if (currentDraft.id != conflict.draft.id)
                throw StoreError::staleRevision();
            const std::string kind = conflictKind(chatID);
            std::optional<std::string> stored = readValue(kind, conflict.id);
            if (!stored || DraftRecord::decode(*stored) != conflict.draft)
                throw StoreError::staleRevision();
            const DraftRecord restored = conflict.draft.normalized();
            if (std::optional<DraftRecord> storedDraft = readDraft(chatID)->value.draft)
                if (storedDraft->normalized() != restored)
                    saveConflictCopy(*storedDraft);
            if (currentDraft.normalized() != restored)
                saveConflictCopy(currentDraft);
            const std::int64_t rowRevision = revision("draft", chatID);
            writeDraftRecord(conflict.draft, rowRevision);
            transactionDraftVersions_.push_back(PublishedDraft { version, conflict.draft, rowRevision });
            deleteRecordInOrder(kind, conflict.id);
        });
        for (const SavedDraftConflict& written : conflicts)
            version->removeConflict(written);
        std::lock_guard guard(version->lock);
        for (const CommandIntent& intent : submissions)
            version->removeSubmission(intent.id);
    });
}

MetadataStore::SelectionMetadata MetadataStore::loadDraftState(
    std::string_view chatID, bool includeDraft, bool includeAnchor)
{
    SelectionMetadata metadata;
    if (includeDraft) {
        metadata.draftVersion = readDraft(chatID);
        std::lock_guard guard(metadata.draftVersion->lock);
        metadata.draft = metadata.draftVersion->value.draft;
    }
    if (includeAnchor) {
        metadata.anchorVersion = readAnchor(chatID);
        std::lock_guard guard(metadata.anchorVersion->lock);
        metadata.anchor = metadata.anchorVersion->value.anchor;
    }
    metadata.conflicts = listDraftConflicts(chatID);
    metadata.recovered = loadNewestIntents(pendingKind(chatID));
    return metadata;
}

} // namespace quix::app
