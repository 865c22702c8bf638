// Pending command intents: published before their command is sent (with the
// draft the input leaves behind), acknowledged once the host has taken the
// command, and settled when the outcome is known.
//
// Ownership between instances goes by publication leases. An intent stored
// by another instance is taken over only while that instance's lease is free
// (it has exited), and the borrowed lease is held until the write commits,
// so the owner cannot come back in between. Settling follows the same rule:
// an instance settles its own intents, intents without an owner and intents
// whose owner's lease is free, never those of a running instance.

#include "Store/MetadataStore.h"

#include "Platform/Base/PlatformError.h"

#include "Store/PublicationLease.h"

namespace quix::app {

namespace {

std::string pendingKind(std::string_view chatID)
{
    return "pending:" + std::string(chatID);
}

bool sameInput(const CommandIntent& a, const CommandIntent& b)
{
    const std::vector<JSON> none;
    return a.turnID == b.turnID && a.text == b.text && a.attachments.value_or(none) == b.attachments.value_or(none)
        && a.skills.value_or(none) == b.skills.value_or(none);
}

std::optional<CommandIntent> heldIntent(const std::shared_ptr<DraftVersion>& version, const std::string& id)
{
    if (!version)
        return std::nullopt;
    std::lock_guard guard(version->lock);
    for (const CommandIntent& intent : version->submissions)
        if (intent.id == id)
            return intent;
    return std::nullopt;
}

void removeHeld(const std::shared_ptr<DraftVersion>& version, const std::string& id)
{
    if (!version)
        return;
    std::lock_guard guard(version->lock);
    version->removeSubmission(id);
}

} // namespace

std::shared_ptr<WorkspaceLock> MetadataStore::borrowLease(const std::string& owner)
{
    std::optional<std::filesystem::path> file = publicationLeaseFile(publicationLeaseFolder(url_), owner);
    if (!file)
        throw StoreError::invalidRecord();
    // Held by a running instance, or its folder gone: either way the lease
    // cannot be had now.
    try {
        return WorkspaceLock::acquire(*file);
    } catch (const PlatformError&) {
        throw StoreError::unavailable();
    }
}

void MetadataStore::publishIntent(const CommandIntent& intent, const std::optional<DraftRecord>& draft,
    const std::shared_ptr<DraftVersion>& version, OrderedDraftWriter::TicketPointer ticket)
{
    if (version) {
        std::lock_guard guard(version->lock);
        version->addSubmission(intent);
    }
    const auto retire = [&] {
        if (ticket) {
            auto guard = draftWriter_.lock();
            draftWriter_.retireTicket(ticket);
        }
    };
    const std::string kind = pendingKind(intent.sessionID);
    try {
        const OrderedDraftWriter::Key key { intent.sessionID, OrderedDraftWriter::Payload::submission };
        performInOrder(key, nullptr, [&] {
            std::shared_ptr<WorkspaceLock> borrowed;
            withTransaction([&] {
                std::optional<CommandIntent> stored = readIntent(kind, intent.id);
                if (stored && stored->submissionOwner && intent.submissionOwner != stored->submissionOwner) {
                    if (!sameInput(*stored, intent))
                        throw StoreError::invalidRecord();
                    try {
                        borrowed = borrowLease(*stored->submissionOwner);
                    } catch (const StoreError& error) {
                        if (error.kind == StoreError::Case::unavailable)
                            throw StoreError::submissionOwned(*stored);
                        throw;
                    }
                }
                if (draft) {
                    try {
                        const OrderedDraftWriter::Key draftKey { draft->id, OrderedDraftWriter::Payload::draft };
                        performInOrder(draftKey, ticket, [&] { saveComposerDraft(*draft, version); });
                    } catch (const StoreError& error) {
                        // A newer draft is already stored; it stays.
                        if (error.kind != StoreError::Case::staleRevision)
                            throw;
                    }
                }
                saveIntent(kind, intent);
            });
        });
    } catch (const StoreError& error) {
        if (error.kind == StoreError::Case::submissionOwned)
            removeHeld(version, intent.id);
        retire();
        throw;
    } catch (...) {
        retire();
        throw;
    }
    removeHeld(version, intent.id);
    retire();
}

void MetadataStore::settleIntent(const std::string& chatID, const std::string& intentID,
    const std::optional<CommandIntent>& expected, const std::optional<DraftRecord>& draft,
    const std::shared_ptr<DraftVersion>& draftVersion, const std::shared_ptr<DraftVersion>& submissionVersion,
    OrderedDraftWriter::TicketPointer ticket)
{
    const OrderedDraftWriter::Key key = draft
        ? OrderedDraftWriter::Key { draft->id, OrderedDraftWriter::Payload::draft }
        : OrderedDraftWriter::Key { chatID, OrderedDraftWriter::Payload::submission };
    performInOrder(key, std::move(ticket), [&] {
        std::shared_ptr<WorkspaceLock> borrowed;
        withTransaction([&] {
            borrowed = nullptr;
            std::optional<CommandIntent> stored;
            try {
                stored = readIntent(pendingKind(chatID), intentID);
            } catch (const StoreError&) {
                throw;
            } catch (const AgentError&) {
                // A value that does not decode names no owner to ask.
            }
            if (stored && stored->submissionOwner && stored->submissionOwner != options_.publicationOwner) {
                try {
                    borrowed = borrowLease(*stored->submissionOwner);
                } catch (const StoreError& error) {
                    if (error.kind == StoreError::Case::unavailable)
                        throw StoreError::submissionOwned(*stored);
                    throw;
                }
            }
            settleInTransaction(chatID, intentID, expected, draft, draftVersion, submissionVersion);
        });
    });
    removeHeld(submissionVersion ? submissionVersion : draftVersion, intentID);
}

void MetadataStore::settleInTransaction(const std::string& chatID, const std::string& intentID,
    const std::optional<CommandIntent>& expected, const std::optional<DraftRecord>& draft,
    const std::shared_ptr<DraftVersion>& draftVersion, const std::shared_ptr<DraftVersion>& submissionVersion)
{
    const std::string kind = pendingKind(chatID);
    const auto deletePending = [&] { deleteRecordInOrder(kind, intentID); };
    if (expected) {
        std::optional<CommandIntent> current = readIntent(kind, intentID);
        if (!current)
            current = heldIntent(submissionVersion ? submissionVersion : draftVersion, intentID);
        if (!current || *current != *expected)
            throw StoreError::staleRevision();
        if (!draft) {
            deletePending();
            return;
        }
        if (draft->id != chatID && !readValue("chat", draft->id))
            throw StoreError::invalidRecord();
    } else if (!draft) {
        deletePending();
        return;
    }
    const OrderedDraftWriter::Key draftKey { draft->id, OrderedDraftWriter::Payload::draft };
    performInOrder(draftKey, nullptr, [&] { saveComposerDraft(*draft, draftVersion); });
    const std::optional<DraftRecord> written = readDraft(draft->id)->value.draft;
    if (written != *draft)
        throw StoreError::staleRevision();
    deletePending();
}

void MetadataStore::acknowledgeIntent(
    const std::string& chatID, const std::string& intentID, const std::shared_ptr<DraftVersion>& version)
{
    const std::string kind = pendingKind(chatID);
    const OrderedDraftWriter::Key key { chatID, OrderedDraftWriter::Payload::submission };
    performInOrder(key, nullptr, [&] {
        withTransaction([&] {
            std::optional<CommandIntent> intent = readIntent(kind, intentID);
            if (!intent)
                intent = heldIntent(version, intentID);
            if (!intent || intent->state == "acknowledged")
                return;
            intent->state = "acknowledged";
            saveIntent(kind, *intent);
        });
    });
}

void MetadataStore::recordSubmissionReviews(
    const std::string& chatID, const StringSet& keys, const std::shared_ptr<DraftVersion>& version)
{
    std::optional<std::string> bytes = readValue("draft", chatID);
    if (!bytes)
        return;
    DraftRecord draft = DraftRecord::decode(*bytes);
    draft.addSubmissionReviews(keys);
    const OrderedDraftWriter::Key key { chatID, OrderedDraftWriter::Payload::draft };
    performInOrder(key, nullptr, [&] { saveComposerDraft(draft, version); });
}

} // namespace quix::app
