#include "History/SessionVersions.h"

#include "History/SessionSnapshot.h"
#include "History/Versions/MessageVersionStore.h"
#include "Session/AgentSession.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <set>

namespace quix {

namespace {

constexpr std::size_t previewBytes = 512;
constexpr std::size_t maxTurns = 256;
constexpr std::size_t maxGroups = 256;
constexpr std::int64_t envelopeReserve = 8192;
constexpr std::int64_t displayPageBytes = 262144;

const JSON& memberOrNull(const JSON& params, std::string_view key)
{
    static const JSON none;
    return JSON::isObject(params) ? JSON::member(params, key) : none;
}

std::optional<std::string> optionalIdentity(const JSON& params, std::string_view key)
{
    const JSON& value = memberOrNull(params, key);
    if (JSON::isNull(value))
        return std::nullopt;
    return validateIdentity(value);
}

const ChatMessage* lastInHistory(const std::vector<ChatMessage>& history, const std::string& id)
{
    const auto found = std::find_if(history.rbegin(), history.rend(), [&](const ChatMessage& m) { return m.id == id; });
    return found == history.rend() ? nullptr : &*found;
}

std::optional<std::size_t> firstInHistory(const std::vector<ChatMessage>& history, const std::string& id)
{
    const auto found = std::find_if(history.begin(), history.end(), [&](const ChatMessage& m) { return m.id == id; });
    if (found == history.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - history.begin());
}

bool isVisibleRow(const AgentSession& session, const std::string& id)
{
    return std::any_of(session.visible().begin(), session.visible().end(),
        [&](const ChatMessage& m) { return m.id == id; });
}

// The first 512 bytes of the text, read the way a lenient decoder reads
// them, without the replacement characters a cut character leaves at the
// ends.
std::string preview(const ChatMessage& message)
{
    const std::string text = message.displayText ? *message.displayText : message.text();
    std::string cut = Text::repairedUTF8(std::string_view(text).substr(0, std::min(text.size(), previewBytes)));
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    while (cut.starts_with(replacement))
        cut.erase(0, replacement.size());
    while (cut.ends_with(replacement))
        cut.erase(cut.size() - replacement.size());
    return cut;
}

JSON versionJSON(const AgentSession& session, std::size_t index, const std::string& id,
    const std::set<std::string>& liveIDs)
{
    const MessageVersionStore& store = session.versionStore();
    const ChatMessage* message = lastInHistory(session.history(), id);
    const std::optional<std::vector<const ChatMessage*>> rows
        = store.versionRows(id, session.visible(), session.history());
    JSON::Array turns;
    std::set<std::string> requests;
    if (rows) {
        for (const ChatMessage* row : *rows) {
            if (row->role == "user" && turns.size() < maxTurns)
                turns.emplace_back(row->id);
            if (row->requestAttemptIDs)
                requests.insert(row->requestAttemptIDs->begin(), row->requestAttemptIDs->end());
        }
    }
    JSON version = JSON::makeObject({
        { "index", JSON(index + 1) },
        { "messageId", JSON(id) },
        { "live", JSON(liveIDs.contains(id)) },
        { "rows", JSON(rows ? rows->size() : 0) },
        { "text", JSON(message ? preview(*message) : std::string()) },
        { "turns", JSON(std::move(turns)) },
        { "requests", JSON(requests.size()) },
    });
    if (message && message->timestamp)
        JSON::setMember(version, "at", JSON(*message->timestamp));
    return version;
}

std::set<std::string> liveUserIDs(const AgentSession& session)
{
    std::set<std::string> ids;
    for (const ChatMessage& row : session.visible()) {
        if (row.role == "user")
            ids.insert(row.id);
    }
    return ids;
}

JSON groupJSON(const AgentSession& session, const std::vector<std::string>& members)
{
    const std::set<std::string> live = liveUserIDs(session);
    JSON::Array versions;
    JSON current;
    for (std::size_t index = 0; index < members.size(); ++index) {
        versions.push_back(versionJSON(session, index, members[index], live));
        if (live.contains(members[index]))
            current = JSON(index + 1);
    }
    return JSON::makeObject({
        { "group", JSON(members.front()) },
        { "count", JSON(members.size()) },
        { "current", std::move(current) },
        { "versions", JSON(std::move(versions)) },
    });
}

AgentError noAnchor()
{
    return AgentError("version_missing", "That version has no retained anchor in the current chat.");
}

JSON containingVersion(const AgentSession& session, const std::string& c)
{
    const MessageVersionStore& store = session.versionStore();
    const std::optional<std::size_t> h = firstInHistory(session.history(), c);
    if (!h)
        throw AgentError("message_missing", "Message is not retained");
    if (isVisibleRow(session, c))
        return JSON::makeObject({ { "messageId", JSON(c) }, { "versions", JSON(JSON::Array {}) } });

    const std::optional<std::string> a = store.anchor(*h, {});
    const std::vector<std::string>* group = a ? store.group(*a) : nullptr;
    const auto s = group ? std::find(group->begin(), group->end(), *a) : std::vector<std::string>::const_iterator {};
    if (!group || s == group->end())
        throw AgentError("version_missing", "That message's earlier version is not retained.");

    const std::vector<std::string>* climbing = group;
    std::set<std::string> excluded;
    for (;;) {
        const auto live = std::find_if(climbing->begin(), climbing->end(),
            [&](const std::string& id) { return isVisibleRow(session, id); });
        if (live != climbing->end()) {
            JSON result = groupJSON(session, *group);
            JSON::setMember(result, "messageId", JSON(c));
            JSON::setMember(result, "anchor", JSON(*live));
            JSON::setMember(result, "selected", JSON(static_cast<std::size_t>(s - group->begin()) + 1));
            return result;
        }
        excluded.insert(climbing->begin(), climbing->end());
        const std::optional<std::size_t> position = firstInHistory(session.history(), climbing->back());
        if (!position)
            throw noAnchor();
        const std::optional<std::string> next = store.anchor(*position, excluded);
        if (!next || excluded.contains(*next))
            throw noAnchor();
        climbing = store.group(*next);
        if (!climbing)
            throw noAnchor();
    }
}

// The task key of a row or record: the UTF-8 length of the root id in
// decimal, a colon, the root id and the execution id.
std::string taskKey(const std::string& rootID, const std::string& executionID)
{
    return std::to_string(rootID.size()) + ":" + rootID + executionID;
}

JSON pageTaskRecords(const AgentSession& session, const std::vector<const ChatMessage*>& page)
{
    std::set<std::string> keys;
    std::set<std::string> ids;
    for (const ChatMessage* row : page) {
        ids.insert(row->id);
        if (row->taskExecutionID)
            keys.insert(taskKey(row->taskRootID.value_or(""), *row->taskExecutionID));
    }
    JSON::Array records;
    try {
        for (const TaskPresentationRecord& record : session.recentTaskPresentations()) {
            if (keys.contains(taskKey(record.rootID, record.executionID))
                || (record.anchorSourceID && ids.contains(*record.anchorSourceID)))
                records.push_back(JSON::parse(JSON::encodedData(record.jsonValue())));
        }
    } catch (const std::exception&) {
        return JSON(JSON::Array {});
    }
    return JSON(std::move(records));
}

} // namespace

VersionsQuery VersionsQuery::read(const JSON& params)
{
    VersionsQuery query;
    query.containing = optionalIdentity(params, "containing");
    query.messageID = optionalIdentity(params, "messageId");
    return query;
}

VersionPageQuery VersionPageQuery::read(const JSON& params)
{
    VersionPageQuery query;
    query.messageID = validateIdentity(memberOrNull(params, "messageId"));
    query.around = optionalIdentity(params, "around");
    query.offset = boundedIntegerParameter(memberOrNull(params, "offset"), 0, maxOffset);
    return query;
}

JSON versionGroupJSON(const AgentSession& session, const std::string& groupID)
{
    const std::vector<std::string>* group = session.versionStore().group(groupID);
    if (!group)
        return JSON();
    return groupJSON(session, *group);
}

JSON sessionVersions(const AgentSession& session, const VersionsQuery& query)
{
    if (query.containing)
        return containingVersion(session, *query.containing);
    if (query.messageID) {
        const std::string& m = *query.messageID;
        if (!firstInHistory(session.history(), m))
            throw AgentError("message_missing", "Message is not retained");
        if (const std::vector<std::string>* group = session.versionStore().group(m)) {
            JSON result = groupJSON(session, *group);
            JSON::setMember(result, "messageId", JSON(m));
            return result;
        }
        return JSON::makeObject({
            { "messageId", JSON(m) },
            { "count", JSON(1) },
            { "versions", JSON(JSON::Array {}) },
        });
    }
    const std::vector<std::vector<std::string>> groups = session.versionStore().ledger.versionGroups();
    const std::size_t from = groups.size() > maxGroups ? groups.size() - maxGroups : 0;
    JSON::Array list;
    for (std::size_t index = from; index < groups.size(); ++index)
        list.push_back(groupJSON(session, groups[index]));
    return JSON::makeObject({ { "groups", JSON(std::move(list)) } });
}

JSON sessionVersionPage(const AgentSession& session, const VersionPageQuery& query,
    const std::function<void()>& checkCancelled)
{
    const MessageVersionStore& store = session.versionStore();
    const std::string& m = query.messageID;
    const std::vector<std::string>* group = store.group(m);
    const auto v = group ? std::find(group->begin(), group->end(), m) : std::vector<std::string>::const_iterator {};
    if (!group || v == group->end())
        throw AgentError("version_missing", "That message has no earlier versions.");
    const std::optional<std::vector<const ChatMessage*>> rows = store.versionRows(m, session.visible(), session.history());
    if (!rows)
        throw AgentError("version_missing", "That version's rows are not retained.");

    std::size_t start = 0;
    if (query.around) {
        const auto found = std::find_if(rows->begin(), rows->end(), [&](const ChatMessage* row) { return row->id == *query.around; });
        if (found == rows->end())
            throw AgentError("message_missing", "That message is not in this version.");
        start = static_cast<std::size_t>(found - rows->begin());
    } else {
        start = static_cast<std::size_t>(query.offset);
    }
    if (start > rows->size())
        throw AgentError("invalid_range", "The version page starts past its last row.");

    std::int64_t total = envelopeReserve;
    JSON::Array messages;
    std::vector<const ChatMessage*> taken;
    for (std::size_t index = start; index < rows->size(); ++index) {
        if (checkCancelled)
            checkCancelled();
        const ChatMessage& row = *(*rows)[index];
        JSON object = JSON::membersExcluding(sessionDisplayRow(session, row), { "versions" });
        if (row.requestAttemptIDs && !row.requestAttemptIDs->empty()) {
            JSON::Array attempts;
            for (const std::string& attempt : *row.requestAttemptIDs)
                attempts.emplace_back(attempt);
            JSON::setMember(object, "requestAttemptIDs", JSON(std::move(attempts)));
        }
        std::int64_t size = displayPageBytes;
        try {
            size = static_cast<std::int64_t>(JSON::encodedData(object).size());
        } catch (const JSON::EncodingError&) {
        }
        if (!messages.empty() && total + size + 1 > displayPageBytes)
            break;
        total += size + 1;
        messages.push_back(std::move(object));
        taken.push_back(&row);
    }
    const std::size_t end = start + taken.size();
    JSON result = JSON::makeObject({
        { "messageId", JSON(m) },
        { "version", JSON(static_cast<std::size_t>(v - group->begin()) + 1) },
        { "count", JSON(group->size()) },
        { "live", JSON(isVisibleRow(session, m)) },
        { "messages", JSON(std::move(messages)) },
        { "start", JSON(start) },
        { "end", JSON(end) },
        { "total", JSON(rows->size()) },
        { "next", end < rows->size() ? JSON(end) : JSON() },
        { "taskRecords", pageTaskRecords(session, taken) },
    });
    if (checkCancelled)
        checkCancelled();
    return result;
}

} // namespace quix
