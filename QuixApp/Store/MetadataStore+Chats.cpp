// Chats in bulk: the sidebar listing with its row cap and the parents it
// lacks, normalization and its write-back, the live chats, lineage walks, the
// organization batches and topics of chats, and titles and briefs.

#include "Store/MetadataStore.h"

#include "Records/RecordJSON.h"
#include "Store/MetadataStore+Statement.h"
#include "Text/Text.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <limits>

#include <sys/stat.h>

namespace quix::app {

namespace {

constexpr std::size_t chatLimit = 524'288;

constexpr const char* listingSQL = "WITH chats AS (\n"
                                   "    SELECT value,revision,id,CASE WHEN length(value)>524288 THEN NULL WHEN json_valid(CAST(value AS TEXT))\n"
                                   "        THEN json_type(CAST(value AS TEXT),'$.delegation') ELSE NULL END AS delegation\n"
                                   "    FROM records WHERE kind='chat'\n"
                                   "), roots AS (\n"
                                   "    SELECT value,revision,id FROM chats WHERE delegation IS NOT 'object'\n"
                                   "    ORDER BY revision DESC,id ASC LIMIT 10000\n"
                                   ")\n"
                                   "SELECT value,revision FROM (\n"
                                   "    SELECT value,revision,id FROM roots UNION ALL\n"
                                   "    SELECT value,revision,id FROM chats WHERE delegation='object'\n"
                                   ") ORDER BY revision DESC,id ASC";

// The organization counter one higher, or invalidRecord when it cannot grow.
std::int64_t bumped(const std::optional<std::int64_t>& revision)
{
    const std::int64_t stored = revision.value_or(0);
    if (stored < 0 || stored == std::numeric_limits<std::int64_t>::max())
        throw StoreError::invalidRecord();
    return stored + 1;
}

double uptimeSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::string> resolved(const std::string& path)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    return canonical.string();
}

} // namespace

// --- Listing ------------------------------------------------------------------------------

std::vector<ChatRecord> MetadataStore::listChats(const std::vector<ProfileRecord>& profiles)
{
    std::vector<ListedChat> listing;
    {
        Statement statement(database(), listingSQL);
        while (statement.step()) {
            if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > chatLimit)
                continue;
            decodedChats_ += 1;
            try {
                listing.emplace_back(ChatRecord::decode(*statement.bytesAt(0)), statement.integerAt(1));
            } catch (const AgentError&) {
                // Counted below among the unlisted rows.
            }
        }
    }
    std::vector<ChatRecord> chats;
    for (const ListedChat& row : listing)
        chats.push_back(row.first);
    for (ListedChat& parent : missingParentChats(chats))
        listing.push_back(std::move(parent));
    unlistedChats_ = std::max<std::int64_t>(0, countRecords("chat") - static_cast<std::int64_t>(listing.size()));
    return normalizeChats(listing, profiles);
}

std::vector<MetadataStore::ListedChat> MetadataStore::missingParentChats(const std::vector<ChatRecord>& chats)
{
    std::set<std::string> known;
    for (const ChatRecord& chat : chats)
        known.insert(chat.id);
    std::set<std::string> tried;
    std::vector<ChatRecord> work = chats;
    std::vector<ListedChat> result;
    while (!work.empty()) {
        const ChatRecord chat = std::move(work.back());
        work.pop_back();
        const std::optional<std::string> parent = lineageParent(chat);
        if (!parent || known.contains(*parent))
            continue;
        if (!tried.insert(chat.workspaceID + std::string(1, '\0') + *parent).second)
            continue;
        if (readStringRecord("session-deleted", *parent))
            continue;
        Statement statement(database(), "SELECT value,revision FROM records WHERE kind='chat' AND id=?");
        statement.text(1, *parent);
        if (!statement.step() || statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > chatLimit)
            continue;
        decodedChats_ += 1;
        std::optional<ChatRecord> found;
        try {
            found = ChatRecord::decode(*statement.bytesAt(0));
        } catch (const AgentError&) {
            continue;
        }
        if (found->id != *parent || found->delegation || found->workspaceID != chat.workspaceID)
            continue;
        known.insert(*parent);
        result.emplace_back(*found, statement.integerAt(1));
        work.push_back(*found);
    }
    return result;
}

std::vector<ChatRecord> MetadataStore::normalizeChats(
    const std::vector<ListedChat>& rows, const std::vector<ProfileRecord>& profiles)
{
    std::vector<ChatRecord> copies;
    std::vector<ListedChat> changed;
    for (const auto& [chat, revision] : rows) {
        ChatRecord copy = chat;
        if (!copy.sidebarOrder)
            copy.sidebarOrder = revision;
        const auto profile = std::find_if(
            profiles.begin(), profiles.end(), [&](const ProfileRecord& candidate) { return candidate.id == chat.profileID; });
        if (!copy.outputBudgetVersion && profile != profiles.end()) {
            if (!copy.backgroundTask && copy.maxOutputTokens) {
                const std::int64_t ceiling = *copy.maxOutputTokens;
                copy.modelOutputLimit = ceiling;
                const std::int64_t window = copy.contextWindow.value_or(profile->contextWindow);
                if (window - 1 > 0)
                    copy.maxOutputTokens = std::min({ window - 1, ceiling, profile->maxOutputTokens });
                else
                    copy.maxOutputTokens = std::min({ ceiling, profile->maxOutputTokens, std::int64_t { 1 } });
            }
            copy.outputBudgetVersion = 1;
        }
        if (copy != chat)
            changed.emplace_back(copy, revision);
        copies.push_back(std::move(copy));
    }
    if (!changed.empty())
        withTransaction([&] {
            for (const auto& [chat, revision] : changed)
                saveChat(chat, revision);
        });
    sortInSidebarOrder(copies);
    return copies;
}

MetadataStore::LiveChats MetadataStore::listLiveChats()
{
    Statement statement(database(),
        "SELECT c.id,c.value FROM records c WHERE c.kind='chat' AND NOT EXISTS"
        "(SELECT 1 FROM records d WHERE d.kind='session-deleted' AND d.id=c.id)");
    LiveChats live;
    while (statement.step()) {
        const std::optional<std::string> id = statement.bytesAt(0);
        if (!id)
            continue;
        live.ids.insert(*id);
        if (statement.isNull(1) || static_cast<std::size_t>(statement.length(1)) > chatLimit)
            continue;
        try {
            ChatRecord chat = ChatRecord::decode(*statement.bytesAt(1));
            if (chat.id == *id)
                live.chats.emplace(*id, std::move(chat));
        } catch (const AgentError&) {
        }
    }
    return live;
}

std::vector<ChatRecord> MetadataStore::readChats(
    const std::vector<std::string>& ids, const std::vector<ProfileRecord>& profiles)
{
    database();
    const std::set<std::string> distinct(ids.begin(), ids.end());
    std::vector<ListedChat> pairs;
    for (const std::string& id : distinct) {
        if (readStringRecord("session-deleted", id))
            continue;
        Statement statement(database(), "SELECT value,revision FROM records WHERE kind='chat' AND id=?");
        statement.text(1, id);
        if (!statement.step() || statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > chatLimit)
            continue;
        decodedChats_ += 1;
        try {
            ChatRecord chat = ChatRecord::decode(*statement.bytesAt(0));
            if (chat.id == id)
                pairs.emplace_back(std::move(chat), statement.integerAt(1));
        } catch (const AgentError&) {
        }
    }
    return normalizeChats(pairs, profiles);
}

std::optional<ChatRecord> MetadataStore::chatForJournalFile(
    const std::filesystem::path& file, const std::filesystem::path& stateFolder)
{
    const std::optional<std::string> target = resolved(file.string());
    struct stat fileStatus {};
    if (!target || ::lstat(target->c_str(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode))
        throw StoreError::unreadableRecord();
    std::optional<ChatRecord> result;
    for (const auto& [id, chat] : listLiveChats().chats) {
        if (chat.imported)
            continue;
        const std::string candidate = chat.path ? *chat.path : defaultJournalPath(stateFolder.string(), chat);
        const std::optional<std::string> candidateResolved = resolved(candidate);
        bool matches = candidateResolved && *candidateResolved == *target;
        struct stat candidateStatus {};
        if (!matches && candidateResolved && ::stat(candidateResolved->c_str(), &candidateStatus) == 0)
            matches = candidateStatus.st_dev == fileStatus.st_dev && candidateStatus.st_ino == fileStatus.st_ino;
        if (!matches)
            continue;
        if (result)
            throw StoreError::invalidRecord();
        result = chat;
        result->path = candidate;
    }
    return result;
}

// --- Lineage ------------------------------------------------------------------------------

std::map<std::string, std::map<std::string, std::vector<std::string>>> MetadataStore::sideChatAncestry()
{
    const LiveChats live = listLiveChats();
    std::map<std::string, std::map<std::string, std::vector<std::string>>> result;
    for (const auto& [id, chat] : live.chats) {
        if (chat.delegation || !chat.parentSessionID)
            continue;
        std::set<std::string> seen { chat.id };
        std::vector<std::string> chain;
        const ChatRecord* current = &chat;
        bool keep = true;
        for (;;) {
            const std::optional<std::string> parent = lineageParent(*current);
            if (!parent)
                break;
            if (!seen.insert(*parent).second || chain.size() >= 128) {
                keep = false;
                break;
            }
            const auto found = live.chats.find(*parent);
            if (found == live.chats.end()) {
                keep = !live.ids.contains(*parent);
                break;
            }
            if (found->second.workspaceID != chat.workspaceID || found->second.delegation)
                break;
            chain.push_back(*parent);
            current = &found->second;
        }
        if (keep)
            result[chat.workspaceID][chat.id] = std::move(chain);
    }
    return result;
}

std::vector<std::pair<ChatRecord, int>> MetadataStore::sideChatFamily(
    const std::string& rootID, const std::string& workspaceID)
{
    std::map<std::string, ChatRecord> chats = listLiveChats().chats;
    for (const JSON& value : loadNewestRecords("side-keep")) {
        try {
            SideKeepIntent keep = SideKeepIntent::decode(JSON::encodedData(value));
            if (!chats.contains(keep.chat.id) && !readStringRecord("session-deleted", keep.chat.id))
                chats.emplace(keep.chat.id, keep.chat);
        } catch (const StoreError&) {
            throw;
        } catch (const AgentError&) {
            skippedRows_ += 1;
        }
    }
    std::map<std::string, std::vector<const ChatRecord*>> children;
    for (const auto& [id, chat] : chats)
        if (chat.workspaceID == workspaceID && !chat.delegation && !chat.imported && isSideChat(chat)
            && chat.parentSessionID)
            children[*chat.parentSessionID].push_back(&chat);
    std::deque<std::pair<std::string, int>> queue { { rootID, 0 } };
    std::set<std::string> seen { rootID };
    std::vector<std::pair<ChatRecord, int>> result;
    while (!queue.empty()) {
        const auto [id, depth] = queue.front();
        queue.pop_front();
        if (depth >= 128)
            continue;
        std::vector<const ChatRecord*> kids = children[id];
        std::sort(kids.begin(), kids.end(), [](const ChatRecord* a, const ChatRecord* b) { return a->id < b->id; });
        for (const ChatRecord* kid : kids)
            if (seen.insert(kid->id).second) {
                result.emplace_back(*kid, depth + 1);
                queue.emplace_back(kid->id, depth + 1);
            }
    }
    return result;
}

// --- Organization ---------------------------------------------------------------------------

void MetadataStore::ChatOrganizationChange::apply(ChatRecord& chat, double now) const
{
    switch (kind) {
    case Kind::title:
        if (chat.backgroundTask)
            throw StoreError::invalidRecord();
        chat.title = normalizedChatTitle(title);
        chat.titleWasEdited = true;
        chat.titleWasGenerated.reset();
        return;
    case Kind::pinned:
        chat.pinnedAt = flag ? std::optional(chat.pinnedAt.value_or(now)) : std::nullopt;
        return;
    case Kind::archived:
        chat.archivedAt = flag ? std::optional(chat.archivedAt.value_or(now)) : std::nullopt;
        return;
    }
}

std::vector<MetadataStore::OrganizationRow> MetadataStore::listOrganizationRows()
{
    Statement statement(database(), "SELECT value FROM records WHERE kind='chat' ORDER BY id");
    std::vector<OrganizationRow> rows;
    while (statement.step()) {
        if (statement.isNull(0) || static_cast<std::size_t>(statement.length(0)) > chatLimit)
            continue;
        try {
            const JSON value = JSON::parse(*statement.bytesAt(0));
            RecordReader reader(value, "chat");
            OrganizationRow row;
            row.id = reader.text("id");
            row.workspaceID = reader.text("workspaceID");
            row.topicID = reader.optionalText("topicID");
            row.parentSessionID = reader.optionalText("parentSessionID");
            if (const JSON* link = reader.find("delegation"))
                row.delegation = SubagentLink::fromJSON(*link);
            row.backgroundTask = reader.optionalText("backgroundTask");
            row.connectionTest = reader.optionalBoolean("connectionTest");
            row.pinnedAt = reader.optionalNumber("pinnedAt");
            row.archivedAt = reader.optionalNumber("archivedAt");
            rows.push_back(std::move(row));
        } catch (const AgentError&) {
        }
    }
    return rows;
}

MetadataStore::ChatOrganizationBatch MetadataStore::applyOrganization(
    const std::vector<std::string>& ids, const ChatOrganizationChange& change, double now)
{
    if (ids.empty() || ids.size() > 500)
        throw StoreError::invalidRecord();
    for (const std::string& id : ids)
        if (id.empty() || id.size() > 128)
            throw StoreError::invalidRecord();
    const double start = uptimeSeconds();
    ChatOrganizationBatch batch = withTransaction([&] {
        ChatOrganizationBatch result;
        std::set<std::string> family;
        if (change.kind == ChatOrganizationChange::Kind::archived) {
            std::map<std::string, std::string> roots;
            for (const std::string& id : ids) {
                std::optional<ChatRecord> chat;
                try {
                    chat = readChat(id);
                } catch (const StoreError& error) {
                    if (error.kind != StoreError::Case::invalidRecord)
                        throw;
                } catch (const AgentError&) {
                    // Rejected below, with the rest of its row's checks.
                }
                if (chat && !chat->delegation)
                    roots[id] = chat->workspaceID;
            }
            for (const OrganizationRow& row : listOrganizationRows()) {
                if (!row.delegation || !row.delegation->isValid() || row.delegation->childSessionID != row.id)
                    continue;
                const auto root = roots.find(row.delegation->budgetOwnerSessionID);
                if (root != roots.end() && root->second == row.workspaceID)
                    family.insert(row.id);
            }
        }
        std::vector<std::string> work = ids;
        work.insert(work.end(), family.begin(), family.end());
        std::set<std::string> done;
        std::vector<ChatRecord> writes;
        for (const std::string& id : work) {
            if (!done.insert(id).second)
                continue;
            std::optional<ChatRecord> stored;
            try {
                stored = readChat(id);
            } catch (const StoreError& error) {
                if (error.kind != StoreError::Case::invalidRecord)
                    throw;
                result.rejected.insert(id);
                continue;
            } catch (const AgentError&) {
                result.rejected.insert(id);
                continue;
            }
            if (!stored) {
                result.missing.insert(id);
                continue;
            }
            if (stored->id != id || (stored->delegation && !family.contains(id))) {
                result.rejected.insert(id);
                continue;
            }
            ChatRecord copy = *stored;
            try {
                change.apply(copy, now);
            } catch (const StoreError& error) {
                if (error.kind != StoreError::Case::invalidRecord)
                    throw;
                result.rejected.insert(id);
                continue;
            }
            if (copy == *stored) {
                result.unchanged.insert(id);
                result.records.push_back(copy);
                continue;
            }
            try {
                copy.organizationRevision = bumped(stored->organizationRevision);
            } catch (const StoreError&) {
                result.rejected.insert(id);
                continue;
            }
            if (copy.jsonText().size() > chatLimit) {
                result.rejected.insert(id);
                continue;
            }
            writes.push_back(copy);
            result.records.push_back(copy);
        }
        for (const ChatRecord& chat : writes) {
            saveChat(chat);
            result.changed.insert(chat.id);
        }
        return result;
    });
    organizationCommits_ += 1;
    batch.transactionMilliseconds = (uptimeSeconds() - start) * 1000;
    return batch;
}

std::vector<ChatRecord> MetadataStore::moveChatsToTopic(
    const std::set<std::string>& ids, const std::string& workspaceID, const std::optional<std::string>& topicID)
{
    if (ids.empty() || !isValidIdentifier(workspaceID) || workspaceID == "scratch")
        throw StoreError::invalidRecord();
    if (topicID) {
        std::optional<TopicRecord> topic = readTopic(*topicID);
        if (!topic || !topic->isValid() || topic->workspaceID != workspaceID)
            throw StoreError::invalidRecord();
    }
    std::map<std::string, ChatRecord> selected;
    for (const std::string& id : ids) {
        std::optional<ChatRecord> chat = readChat(id);
        if (!chat || chat->workspaceID != workspaceID || chat->backgroundTask || chat->connectionTest == true
            || chat->delegation)
            throw StoreError::invalidRecord();
        selected.emplace(id, *chat);
    }
    std::map<std::string, std::vector<std::string>> children;
    for (const OrganizationRow& row : listOrganizationRows())
        if (row.workspaceID == workspaceID && !row.backgroundTask && row.connectionTest != true && row.parentSessionID)
            children[*row.parentSessionID].push_back(row.id);
    std::vector<std::string> stack(ids.begin(), ids.end());
    while (!stack.empty()) {
        const std::string id = stack.back();
        stack.pop_back();
        for (const std::string& child : children[id]) {
            if (selected.contains(child))
                continue;
            if (std::optional<ChatRecord> chat = readChat(child)) {
                selected.emplace(child, *chat);
                stack.push_back(child);
            }
        }
    }
    std::vector<ChatRecord> result;
    for (auto& [id, chat] : selected) {
        if (chat.topicID != topicID) {
            chat.topicID = topicID;
            chat.organizationRevision = bumped(chat.organizationRevision);
        }
        result.push_back(chat);
    }
    for (const ChatRecord& chat : result)
        saveChat(chat);
    return result;
}

std::vector<ChatRecord> MetadataStore::deleteTopic(const std::string& topicID)
{
    std::optional<TopicRecord> topic = readTopic(topicID);
    if (!topic || !topic->isValid())
        throw StoreError::invalidRecord();
    std::vector<ChatRecord> released;
    for (const OrganizationRow& row : listOrganizationRows()) {
        if (row.topicID != topicID)
            continue;
        if (std::optional<ChatRecord> chat = readChat(row.id)) {
            chat->topicID.reset();
            chat->organizationRevision = bumped(chat->organizationRevision);
            released.push_back(*chat);
        }
    }
    const std::int64_t tombstone = revision("topic", topicID);
    for (const ChatRecord& chat : released)
        saveChat(chat);
    writeRow("topic-deleted", topicID, encodedInteger(tombstone), tombstone);
    deleteRecord("topic", topicID);
    return released;
}

void MetadataStore::raiseOrganizationRevision(const std::string& chatID, std::int64_t revision)
{
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!chat)
        return;
    const bool raise = chat->organizationRevision ? *chat->organizationRevision < revision
                                                  : revision != std::numeric_limits<std::int64_t>::min();
    if (!raise)
        return;
    chat->organizationRevision = revision;
    saveChat(*chat);
}

// --- Titles and briefs ----------------------------------------------------------------------

std::optional<ChatRecord> MetadataStore::beginTitleTask(const ChatRecord& task, const std::string& chatID)
{
    if (task.id.empty() || task.id.size() > 128 || task.id == chatID || task.workspaceID != "scratch"
        || task.title != "Title generation" || task.toolMode != "read-only" || task.connectionTest != true
        || task.imported || task.backgroundTask != "session-title" || task.sourceSessionID != chatID
        || task.parentSessionID || task.path)
        throw StoreError::invalidRecord();
    return withTransaction([&]() -> std::optional<ChatRecord> {
        std::optional<ChatRecord> target = readChat(chatID);
        if (!target || target->titleTaskSessionID || target->titleWasEdited == true || target->backgroundTask
            || target->connectionTest == true || target->imported || target->workspaceID == "scratch"
            || target->profileID != task.profileID || readValue("chat", task.id))
            return std::nullopt;
        target->titleTaskSessionID = task.id;
        saveChat(*target);
        saveChat(task);
        return target;
    });
}

bool MetadataStore::releaseTitleTask(const std::string& chatID, const std::string& taskID)
{
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!chat || chat->titleTaskSessionID != taskID || chat->titleWasGenerated == true)
        return false;
    std::optional<ChatRecord> task = readChat(taskID);
    if (task && !task->backgroundTaskNotice)
        return false;
    chat->titleTaskSessionID.reset();
    saveChat(*chat, std::nullopt, true);
    return true;
}

std::optional<ChatRecord> MetadataStore::applyGeneratedTitle(
    std::string_view title, const std::string& chatID, const std::string& taskID)
{
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!chat || chat->titleTaskSessionID != taskID || chat->titleWasEdited == true || chat->backgroundTask
        || Text::graphemeCount(title) > 80)
        return std::nullopt;
    std::optional<ChatRecord> task = readChat(taskID);
    if (!task || task->backgroundTask != "session-title" || task->sourceSessionID != chatID)
        return std::nullopt;
    chat->title = normalizedChatTitle(title);
    chat->titleWasGenerated = true;
    chat->organizationRevision = bumped(chat->organizationRevision);
    saveChat(*chat);
    return chat;
}

std::optional<ChatRecord> MetadataStore::saveBrief(const ChatBrief& brief, const std::string& chatID)
{
    std::optional<ChatRecord> chat = readChat(chatID);
    if (!chat || chat->backgroundTask)
        return std::nullopt;
    if (chat->brief && brief.at < chat->brief->at)
        return std::nullopt;
    chat->brief = brief;
    saveChat(*chat);
    return chat;
}

void MetadataStore::saveChats(const std::vector<ChatRecord>& records)
{
    withTransaction([&] {
        for (const ChatRecord& chat : records)
            saveChat(chat);
    });
}

std::optional<ChatRecord> MetadataStore::saveDiscoveredSubagent(
    const DiscoveredSubagent& subagent, const std::string& workspaceID)
{
    const SubagentLink& link = subagent.header.link;
    if (!link.isValid() || readStringRecord("session-deleted", link.childSessionID)
        || readStringRecord("session-deleted", link.budgetOwnerSessionID))
        return std::nullopt;
    std::optional<ChatRecord> parent;
    if (std::optional<ChatRecord> stored = readChat(link.budgetOwnerSessionID))
        parent = eligibleParentChat(*stored, workspaceID);
    std::optional<std::string> notice = subagent.issue;
    if (!notice && !parent)
        notice = std::string(viewOnlySubagentNotice);
    const std::optional<ChatRecord> existing = readChat(link.childSessionID);
    const std::string resolvedPath = resolved(subagent.path).value_or(subagent.path);
    ChatRecord record;
    if (existing) {
        if (existing->workspaceID != workspaceID || (existing->delegation && *existing->delegation != link)
            || !existing->path || resolved(*existing->path).value_or(*existing->path) != resolvedPath)
            throw StoreError::invalidRecord();
        record = *existing;
    } else {
        record.id = link.childSessionID;
        record.workspaceID = workspaceID;
        record.title = subagent.header.description;
        record.path = subagent.path;
        record.profileID = parent ? parent->profileID : std::string();
        record.toolMode = subagent.header.readOnly ? "read-only" : "editing";
        record.model = subagent.header.model.model;
        record.thinkingLevel = subagent.header.model.thinkingLevel;
        record.contextWindow = subagent.header.model.contextWindow;
        record.maxOutputTokens = subagent.header.model.maxOutputTokens;
        record.modelOutputLimit = subagent.header.model.modelOutputLimit;
        record.outputBudgetVersion = 1;
        record.sidebarOrder = currentMicroseconds();
        if (!notice)
            record.parentSessionID = link.budgetOwnerSessionID;
    }
    record.delegation = link;
    if (subagent.number && *subagent.number >= 1)
        record.subagentNumber = subagent.number;
    if (normalizedSubagentTaskName(subagent.header.taskName))
        record.subagentTaskName = subagent.header.taskName;
    record.path = resolvedPath;
    if (!subagent.task.empty())
        record.delegationTask = std::string(Text::graphemePrefix(subagent.task, 4096));
    if (notice) {
        record.delegationIssue = notice;
        record.parentSessionID.reset();
    } else if (record.delegationIssue) {
        record.parentSessionID.reset();
    }
    if (parent && !record.delegationIssue) {
        record.archivedAt = parent->archivedAt;
        record.topicID = parent->topicID;
        record.pinnedAt.reset();
        record.parentSessionID = parent->id;
    }
    if (!existing || record != *existing)
        saveChat(record);
    return record;
}

} // namespace quix::app
