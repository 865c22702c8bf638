#include "Branching/SessionFork.h"

#include "Branching/ParentInformation.h"
#include "Conversation/EditPreparationIndex.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalReplay.h"
#include "Journal/SessionJournal.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <unistd.h>

namespace quix::SessionFork {

namespace {

// Records that describe the source chat itself, not its conversation.
constexpr std::array<std::string_view, 12> sourceOnlyTypes {
    JournalFormat::markerV1,
    JournalFormat::markerV2,
    JournalFormat::markerV3,
    JournalFormat::markerV4,
    "quix-app.native.state.v1",
    "quix-app.side-origin.v1",
    "quix-app.fork-origin.v1",
    "quix-app.context-recovery.v1",
    "quix-app.cost.v1",
    "quix-app.budget-attempt.v1",
    "quix-app.cost-update.v1",
    "quix-app.native.rebind.v1",
};

// State records can be large and are never copied: they are known by their
// first bytes, before any parse.
constexpr std::string_view stateRecordPrefix = R"({"customType":"quix-app.native.state.v1",)";

bool isSourceOnly(const JSON& record)
{
    const std::optional<std::string> customType = JSON::stringValue(JSON::member(record, "customType"));
    return customType && std::find(sourceOnlyTypes.begin(), sourceOnlyTypes.end(), *customType) != sourceOnlyTypes.end();
}

JSON withoutMembers(JSON object, std::span<const std::string_view> keys)
{
    if (JSON::Object* members = object.objectIfAny()) {
        for (std::string_view key : keys)
            (void)members->erase(key);
    }
    return object;
}

AgentError forkTarget(std::string message)
{
    return AgentError("fork_target", std::move(message));
}

// The visible ids cut after the last one the kept context names.
std::vector<std::string> keptVisibleIDs(const std::vector<ChatMessage>& visible, const std::vector<std::string>& contextIDs)
{
    const std::set<std::string, std::less<>> named(contextIDs.begin(), contextIDs.end());
    std::size_t end = 0;
    for (std::size_t index = 0; index < visible.size(); ++index) {
        if (named.contains(visible[index].id))
            end = index + 1;
    }
    std::vector<std::string> ids;
    ids.reserve(end);
    for (std::size_t index = 0; index < end; ++index)
        ids.push_back(visible[index].id);
    return ids;
}

// The source's conversation replayed from its first record up to the record
// of index `cut`, with where that record ends and its id.
struct Rebuilt {
    JournalReplay replay;
    std::uint64_t end { 0 };
    std::string lastID;
};

Rebuilt rebuildUpTo(const AgentSession& source, std::size_t cut, const std::shared_ptr<const JournalReplayAppliers>& appliers)
{
    SessionJournal& journal = *source.journal();
    JournalRecordReader reader = journal.makeReader();
    try {
        JournalReplayConsumer consumer(source.id(), journal.headerCheck(), journal.markerCheck(), false, appliers);
        std::string lastID;
        std::size_t index = 0;
        for (;;) {
            const std::uint64_t offset = reader.completeBytes();
            const std::optional<std::string_view> line = reader.nextLine();
            if (!line)
                break;
            if (line->empty())
                continue;
            consumer.consume(*line, offset);
            if (index++ == cut) {
                lastID = JSON::stringValue(JSON::member(JSON::parse(*line), "id")).value_or("");
                break;
            }
        }
        return { std::move(consumer).finish(), reader.completeBytes(), std::move(lastID) };
    } catch (const AgentError& error) {
        throw forkTarget("The conversation up to that reply cannot be rebuilt: " + error.errorDescription());
    }
}

// A journal under construction: removed with its lock file unless published.
class TemporaryFork {
public:
    explicit TemporaryFork(std::filesystem::path path) : path_(std::move(path)) { }
    TemporaryFork(const TemporaryFork&) = delete;
    TemporaryFork& operator=(const TemporaryFork&) = delete;
    ~TemporaryFork()
    {
        if (published_)
            return;
        if (journal)
            journal->close();
        journal.reset();
        ::unlink(path_.c_str());
        ::unlink(JournalFormat::lockPath(path_).c_str());
    }
    void published() noexcept { published_ = true; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    std::unique_ptr<SessionJournal> journal;

private:
    std::filesystem::path path_;
    bool published_ { false };
};

// Forks are written beside the source journal.
std::filesystem::path journalFolder(const AgentSession& source)
{
    return source.journal()->url().parent_path();
}

void appendCustom(SessionJournal& journal, std::string customType, JSON data)
{
    journal.append(JSON::makeObject({
                       { "type", JSON("custom") },
                       { "customType", JSON(std::move(customType)) },
                       { "data", std::move(data) },
                   }),
        randomUUIDText(), SessionJournal::Sync::No);
}

JSON costRecord(bool reset)
{
    JSON data = JSON::makeObject({ { "usd", JSON(std::int64_t { 0 }) }, { "reported", JSON(std::int64_t { 0 }) },
        { "unreported", JSON(std::int64_t { 0 }) }, { "source", JSON("fork") } });
    if (reset)
        JSON::setMember(data, "reset", JSON(true));
    return data;
}

JSON idleState(const AgentSession& source)
{
    return JSON::makeObject({ { "active", JSON(false) }, { "queue", JSON(JSON::Array {}) },
        { "steering", JSON(JSON::Array {}) }, { "commands", JSON(JSON::Array {}) }, { "queuePaused", JSON(false) },
        { "steeringMode", JSON(source.steeringMode()) }, { "followUpMode", JSON(source.followUpMode()) } });
}

JSON description(const std::string& forkSessionId, const std::filesystem::path& path, JSON origin)
{
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "sessionId", JSON(forkSessionId) },
        { "path", JSON(path.string()) },
        { "origin", std::move(origin) },
    });
}

// The fast way, for an idle chat: the journal's committed bytes up to `cut`
// (all of them without one) cloned under a header rewritten in place (shared
// extents where the file system allows, a kernel copy otherwise), then the
// fork's own records. Every copied record keeps its offset, and the records
// the source wrote for itself are overridden by the ones appended after them.
// A derived chat's journal carries its own origin record, which a clone would
// copy beside the new one, so only a chat of its own origin is cloned. None
// whenever this way does not apply or fails; nothing is then left.
std::optional<JSON> cloneAndPublish(AgentSession& source, const std::string& forkSessionId,
    const std::optional<SessionJournal::Cut>& cut, const std::vector<std::string>& contextIDs, const JSON& origin,
    const std::function<void()>& beforePublication)
{
    const JSON::Object* parent = source.parentInfo().objectIfAny();
    const bool derived = parent ? !parent->empty() : !JSON::isNull(source.parentInfo());
    if (derived || source.hasRunTask() || forkSessionId == source.id())
        return std::nullopt;
    try {
        (void)validateIdentity(JSON(forkSessionId));
    } catch (const AgentError&) {
        return std::nullopt;
    }
    SessionJournal& journal = *source.journal();
    const std::filesystem::path folder = journal.url().parent_path();
    const std::filesystem::path finalPath = folder / ("fork_" + forkSessionId + ".jsonl");
    TemporaryFork temporary(folder / (".fork-" + randomUUIDText() + ".jsonl"));
    try {
        temporary.journal = journal.cloneFork(temporary.path(), forkSessionId, source.cwd(), cut);
        if (!temporary.journal)
            return std::nullopt;
        SessionJournal& copy = *temporary.journal;
        const JSON binding = source.profile().binding();
        if (copy.currentBinding() != std::optional<JSON>(binding))
            copy.rebind(binding, SessionJournal::Sync::No);
        appendCustom(copy, "quix-app.fork-origin.v1", origin);
        appendCustom(copy, "quix-app.cost.v1", costRecord(true));
        appendCustom(copy, "quix-app.native.state.v1", idleState(source));
        appendCustom(copy, "quix-app.native.context.v1", JSON::makeObject({ { "ids", jsonStrings(contextIDs) } }));
        copy.synchronize();
        if (beforePublication)
            beforePublication();
        copy.relocate(finalPath);
        temporary.published();
        copy.close();
        return description(forkSessionId, finalPath, origin);
    } catch (const std::exception&) {
        // The complete way then builds the fork, or reports why it cannot.
        return std::nullopt;
    }
}

} // namespace

JSON originObject(const AgentSession& source)
{
    JSON origin = parentInformation(source).object;
    static constexpr std::array<std::string_view, 2> dropped { "parentToolMode", "cacheSessionId" };
    origin = withoutMembers(std::move(origin), dropped);
    JSON::setMember(origin, "relationship", JSON("fork"));
    const std::size_t context = source.context().size();
    const std::size_t boundary = source.boundary().size();
    JSON::setMember(origin, "omittedIncompleteEntries",
        JSON(static_cast<std::int64_t>(context > boundary ? context - boundary : 0)));
    return origin;
}

std::size_t findCut(const AgentSession& source, const std::string& atMessageId, JournalRecordReader& reader)
{
    bool found = false;
    bool ended = false;
    std::set<std::string, std::less<>> pending;
    std::size_t cut = 0;
    for (std::size_t index = 0;; ++index) {
        const std::optional<JSON> record = reader.next();
        if (!record)
            break;
        if (!JSON::isObject(*record) || JSON::stringValue(JSON::member(*record, "type")) != "message")
            continue;
        const JSON& message = JSON::member(*record, "message");
        if (!found) {
            if (JSON::stringValue(JSON::member(*record, "id")) != atMessageId)
                continue;
            found = true;
            const ChatMessage reply = ChatMessage::decodeJournalMessage(atMessageId, message);
            if (reply.role != "assistant" || reply.kind)
                throw forkTarget("Choose one of the assistant's replies to fork from.");
            if (!reply.replayEligible)
                throw forkTarget("That reply was stopped before it finished, so it is not part of the conversation. "
                                 "Fork from an earlier reply.");
            for (const JSON& block : reply.content) {
                if (JSON::stringValue(JSON::member(block, "type")) != "toolCall")
                    continue;
                if (std::optional<std::string> id = JSON::stringValue(JSON::member(block, "id")))
                    pending.insert(std::move(*id));
            }
            cut = index;
            continue;
        }
        if (pending.empty() || ended)
            continue;
        const std::optional<std::string> role = JSON::stringValue(JSON::member(message, "role"));
        if (role == "toolResult") {
            const std::optional<std::string> callID = JSON::stringValue(JSON::member(message, "toolCallId"));
            if (const auto call = callID ? pending.find(*callID) : pending.end(); call != pending.end()) {
                pending.erase(call);
                cut = index;
            }
        } else if (role == "assistant" || role == "user") {
            ended = true;
        }
    }
    if (!found)
        throw forkTarget("That reply is not in this conversation's journal yet.");
    if (!pending.empty() && source.hasRunTask()) {
        const auto& context = source.context();
        if (std::any_of(context.begin(), context.end(), [&](const ChatMessage& m) { return m.id == atMessageId; }))
            throw AgentError("fork_tools_running", "That reply's tools are still running. Fork from it once they finish.");
    }
    return cut;
}

JSON fork(AgentSession& source, const std::string& forkSessionId, const std::optional<std::string>& atMessageId,
    const std::shared_ptr<const JournalReplayAppliers>& appliers, const std::function<void()>& beforePublication)
{
    if (source.subagents().hasOrigin())
        throw AgentError("managed_subagent", "Sub-agents are managed by their parent; only viewing and Stop are available");
    if (source.closed() || !source.journal() || source.ephemeral())
        throw AgentError("session_unavailable", "Save this session before forking its context");
    SessionJournal::sweepAbandonedForks(journalFolder(source), abandonedForkAge);
    if (!atMessageId) {
        std::optional<JSON> fast = cloneAndPublish(
            source, forkSessionId, std::nullopt, messageIDs(source.boundary()), originObject(source), beforePublication);
        if (fast)
            return std::move(*fast);
    }

    (void)validateIdentity(JSON(forkSessionId));
    if (forkSessionId == source.id())
        throw AgentError("session_conflict", "A fork needs a new session identity");
    SessionJournal& journal = *source.journal();

    JSON origin = originObject(source);
    std::optional<std::size_t> cut;
    std::vector<std::string> contextIDs;
    std::vector<std::string> visibleIDs;
    if (atMessageId) {
        JournalRecordReader scan = journal.makeReader();
        cut = findCut(source, *atMessageId, scan);
        const Rebuilt rebuilt = rebuildUpTo(source, *cut, appliers);
        contextIDs = messageIDs(rebuilt.replay.context);
        visibleIDs = keptVisibleIDs(rebuilt.replay.visible, contextIDs);
        const auto kept = [&](const std::vector<std::string>& ids) {
            return std::find(ids.begin(), ids.end(), *atMessageId) != ids.end();
        };
        if (!kept(contextIDs) || !kept(visibleIDs))
            throw forkTarget("That reply is not part of the conversation it belongs to, so it cannot be forked.");
        JSON::setMember(origin, "forkedAtMessageId", JSON(*atMessageId));
        JSON::setMember(origin, "cutoffEntryId", contextIDs.empty() ? JSON() : JSON(contextIDs.back()));
        JSON::setMember(origin, "contextRevision", JSON(EditPreparationIndex::timelineDigest(contextIDs)));
        JSON::setMember(origin, "omittedIncompleteEntries", JSON(std::int64_t { 0 }));
        std::optional<JSON> fast = cloneAndPublish(source, forkSessionId,
            SessionJournal::Cut { rebuilt.end, rebuilt.lastID }, contextIDs, origin, beforePublication);
        if (fast)
            return std::move(*fast);
    } else {
        contextIDs = messageIDs(source.boundary());
        visibleIDs = keptVisibleIDs(source.visible(), contextIDs);
    }

    const std::filesystem::path folder = journal.url().parent_path();
    const std::filesystem::path finalPath = folder / ("fork_" + forkSessionId + ".jsonl");
    TemporaryFork temporary(folder / (".fork-" + randomUUIDText() + ".jsonl"));
    temporary.journal = SessionJournal::create(temporary.path(), forkSessionId, source.cwd(), source.profile().binding());
    SessionJournal& copy = *temporary.journal;
    if (journal.markerKind() == JournalFormat::markerV3 || journal.markerKind() == JournalFormat::markerV4)
        copy.promote(journal.markerKind(), SessionJournal::AllowV2::No);

    JournalRecordReader reader = journal.makeReader();
    static constexpr std::array<std::string_view, 4> envelope { "id", "parentId", "timestamp", "nativeState" };
    for (std::size_t index = 0;; ++index) {
        std::optional<std::string_view> line = reader.nextLine();
        while (line && line->empty())
            line = reader.nextLine();
        if (!line)
            break;
        if (!line->starts_with(stateRecordPrefix)) {
            const JSON record = JSON::parse(*line);
            if (!isSourceOnly(record)) {
                const std::string id = validateIdentity(JSON::member(record, "id"));
                copy.append(withoutMembers(record, envelope), id, SessionJournal::Sync::No);
            }
        }
        if (cut && index == *cut)
            break;
    }
    reader.checkPathUnchanged(journal.url());

    appendCustom(copy, "quix-app.native.context.v1",
        JSON::makeObject({ { "ids", jsonStrings(contextIDs) }, { "visibleIDs", jsonStrings(visibleIDs) } }));
    appendCustom(copy, "quix-app.fork-origin.v1", origin);
    appendCustom(copy, "quix-app.cost.v1", costRecord(false));
    appendCustom(copy, "quix-app.native.state.v1", idleState(source));

    copy.synchronize();
    if (beforePublication)
        beforePublication();
    copy.relocate(finalPath);
    temporary.published();
    copy.close();

    return description(forkSessionId, finalPath, std::move(origin));
}

} // namespace quix::SessionFork
