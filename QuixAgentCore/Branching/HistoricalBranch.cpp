#include "Branching/HistoricalBranch.h"

#include "Conversation/EditPreparationIndex.h"
#include "Journal/ReplayMessages.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quix::HistoricalBranch {

namespace {

constexpr std::string_view unavailable = "The user message is unavailable or belongs to an abandoned branch.";

std::optional<std::vector<std::string>> idList(const JSON& compaction, std::string_view key)
{
    const JSON& value = JSON::member(compaction, key);
    if (JSON::isNull(value))
        return std::nullopt;
    std::vector<std::string> ids;
    if (const JSON::Array* elements = value.arrayIfAny()) {
        for (const JSON& element : *elements) {
            if (const std::string* id = element.stringIfAny())
                ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const ChatMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

const Node* nodeOf(const NodeTable& nodes, const std::string& id)
{
    const auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
}

// A list of strings of a checkpoint key, or none when the key is absent or
// not an array of strings.
std::optional<std::vector<std::string>> strings(const JSON& value)
{
    const JSON::Array* elements = value.arrayIfAny();
    if (!elements)
        return std::nullopt;
    std::vector<std::string> ids;
    ids.reserve(elements->size());
    for (const JSON& element : *elements) {
        const std::string* id = element.stringIfAny();
        if (!id)
            return std::nullopt;
        ids.push_back(*id);
    }
    return ids;
}

JSON stringArray(const std::vector<std::string>& ids)
{
    JSON::Array elements;
    elements.reserve(ids.size());
    for (const std::string& id : ids)
        elements.emplace_back(id);
    return JSON(std::move(elements));
}

} // namespace

Node Node::of(const ChatMessage& message)
{
    Node node;
    node.id = message.id;
    node.role = message.role;
    node.eligible = message.replayEligible;
    node.summary = message.kind && *message.kind == "compaction";
    if (message.compaction && message.compaction->objectIfAny()) {
        node.dependencies = idList(*message.compaction, "dependencyIDs");
        node.summarized = idList(*message.compaction, "summarySourceIDs");
    }
    for (const JSON& item : message.content) {
        if (!item.objectIfAny())
            continue;
        const std::string* type = JSON::member(item, "type").stringIfAny();
        if (!type || *type != "toolCall")
            continue;
        const std::string* id = JSON::member(item, "id").stringIfAny();
        node.calls.push_back(id ? *id : std::string());
    }
    node.result = message.toolCallId;
    return node;
}

PlanError::PlanError(std::string reason)
    : reason_(std::move(reason))
    , description_(reason_ + std::string(preserved))
{
}

NodeTable nodeTable(const std::vector<ChatMessage>& history)
{
    NodeTable nodes;
    nodes.reserve(history.size());
    for (const ChatMessage& message : history)
        nodes.try_emplace(message.id, Node::of(message));
    return nodes;
}

std::optional<std::unordered_set<std::string>> expandIDs(const std::vector<std::string>& ids,
    bool viaDependencies, std::int64_t& budget, const NodeTable& nodes)
{
    std::vector<std::pair<std::string, bool>> stack;
    stack.reserve(ids.size());
    // Pushed in list order and popped from the end, as the walk is defined.
    for (const std::string& id : ids)
        stack.emplace_back(id, false);
    std::unordered_set<std::string> expanding;
    std::unordered_set<std::string> finished;
    std::unordered_set<std::string> result;
    while (!stack.empty()) {
        auto [id, finishing] = std::move(stack.back());
        stack.pop_back();
        if (--budget < 0)
            return std::nullopt;
        if (finishing) {
            expanding.erase(id);
            finished.insert(std::move(id));
            continue;
        }
        if (finished.contains(id))
            continue;
        if (!expanding.insert(id).second)
            return std::nullopt;
        const Node* node = nodeOf(nodes, id);
        if (!node)
            return std::nullopt;
        stack.emplace_back(id, true);
        if (!node->summary) {
            result.insert(id);
            continue;
        }
        const std::optional<std::vector<std::string>>& next = viaDependencies ? node->dependencies : node->summarized;
        if (!next)
            return std::nullopt;
        for (const std::string& child : *next)
            stack.emplace_back(child, false);
    }
    return result;
}

void validatePlan(const std::vector<std::string>& ids, const NodeTable& nodes)
{
    const std::unordered_set<std::string> distinct(ids.begin(), ids.end());
    if (ids.size() > nodeLimit || distinct.size() != ids.size())
        throw PlanError("Duplicate or excessive replay identities.");
    std::unordered_set<std::string> outstanding;
    for (const std::string& id : ids) {
        const Node* node = nodeOf(nodes, id);
        if (!node || !node->eligible)
            throw PlanError("Missing replay source: " + id + ".");
        if (node->role == "toolResult") {
            if (!node->result || outstanding.erase(*node->result) == 0)
                throw PlanError("Orphan or duplicate tool result.");
            continue;
        }
        if (!outstanding.empty())
            throw PlanError("Incomplete assistant/tool group.");
        std::unordered_set<std::string> calls;
        for (const std::string& call : node->calls) {
            if (call.empty() || !calls.insert(call).second)
                throw PlanError("Invalid tool call identities.");
        }
        outstanding = std::move(calls);
    }
    if (!outstanding.empty())
        throw PlanError("Incomplete assistant/tool group.");
}

ReplayPlan makePlan(const std::string& fromMessageID, const NodeTable& nodes,
    const std::vector<std::string>& visibleIDs, const std::vector<std::string>& contextIDs)
{
    if (nodes.size() > nodeLimit)
        throw PlanError(std::string(unavailable));
    const std::unordered_set<std::string> visibleSet(visibleIDs.begin(), visibleIDs.end());
    if (visibleSet.size() != visibleIDs.size())
        throw PlanError(std::string(unavailable));
    const auto position = std::find(visibleIDs.begin(), visibleIDs.end(), fromMessageID);
    if (position == visibleIDs.end())
        throw PlanError(std::string(unavailable));
    const Node* edited = nodeOf(nodes, fromMessageID);
    if (!edited || edited->role != "user" || !edited->eligible)
        throw PlanError(std::string(unavailable));

    const std::vector<std::string> prefix(visibleIDs.begin(), position);
    std::vector<std::string> kept;
    for (const std::string& id : prefix) {
        const Node* node = nodeOf(nodes, id);
        if (!node)
            throw PlanError("Missing historical source: " + id + ".");
        if (node->eligible && !node->summary)
            kept.push_back(id);
    }
    const std::unordered_set<std::string> initialKept(kept.begin(), kept.end());

    std::int64_t budget = workBudget;
    std::unordered_set<std::string> applied;
    for (const std::string& id : contextIDs) {
        const Node* node = nodeOf(nodes, id);
        if (!node || !node->summary || !node->dependencies || !node->summarized)
            continue;
        const auto dependencies = expandIDs(*node->dependencies, true, budget, nodes);
        if (!dependencies)
            continue;
        const auto sources = expandIDs(*node->summarized, false, budget, nodes);
        if (!sources || dependencies->empty() || sources->empty())
            continue;
        const auto in = [](const std::unordered_set<std::string>& set) {
            return [&set](const std::string& member) { return set.contains(member); };
        };
        if (!std::all_of(dependencies->begin(), dependencies->end(), in(initialKept))
            || !std::all_of(sources->begin(), sources->end(), in(*dependencies))
            || std::any_of(sources->begin(), sources->end(), in(applied)))
            continue;
        const auto first = std::find_if(kept.begin(), kept.end(), in(*sources));
        if (first == kept.end())
            continue;
        const std::size_t firstPosition = static_cast<std::size_t>(first - kept.begin());
        budget -= static_cast<std::int64_t>(kept.size());
        if (budget < 0)
            continue;
        std::vector<std::string> candidate;
        candidate.reserve(kept.size() + 1);
        for (const std::string& keptID : kept) {
            if (!sources->contains(keptID))
                candidate.push_back(keptID);
        }
        const std::size_t at = std::min(firstPosition, candidate.size());
        candidate.insert(candidate.begin() + static_cast<std::ptrdiff_t>(at), id);
        try {
            validatePlan(candidate, nodes);
        } catch (const PlanError&) {
            continue;
        }
        kept = std::move(candidate);
        applied.insert(sources->begin(), sources->end());
    }
    validatePlan(kept, nodes);

    const std::unordered_set<std::string> keptSet(kept.begin(), kept.end());
    ReplayPlan plan;
    for (const std::string& id : prefix) {
        const Node* node = nodeOf(nodes, id);
        if (node->summary && !keptSet.contains(id))
            continue;
        plan.selectedTimelinePrefix.push_back(id);
    }
    plan.keptIds = std::move(kept);
    plan.sourceTimelineDigest = EditPreparationIndex::timelineDigest(visibleIDs);
    plan.prefixDigest = EditPreparationIndex::timelineDigest(
        std::vector<std::string>(visibleIDs.begin(), std::next(position)));
    return plan;
}

JSON Checkpoint::json() const
{
    JSON object = JSON::makeObject({
        { "nativeBranchVersion", JSON(static_cast<long long>(nativeBranchVersion)) },
        { "fromMessageId", JSON(fromMessageId) },
        { "keptIds", stringArray(keptIds) },
        { "selectedTimelinePrefix", stringArray(selectedTimelinePrefix) },
        { "sourceTimelineDigest", JSON(sourceTimelineDigest) },
    });
    JSON::Object& members = *object.objectIfAny();
    if (sourceJournalHead)
        members.set("sourceJournalHead", JSON(*sourceJournalHead));
    if (targetDigest)
        members.set("targetDigest", JSON(*targetDigest));
    return object;
}

Checkpoint Checkpoint::decode(const JSON& object)
{
    const auto missing = [](std::string_view key) {
        return AgentError("session_damaged", "Invalid branch checkpoint: " + std::string(key) + ".");
    };
    Checkpoint checkpoint;
    const double* version = JSON::member(object, "nativeBranchVersion").numberIfAny();
    if (!version || std::trunc(*version) != *version || std::abs(*version) > 9.0e15)
        throw missing("nativeBranchVersion");
    checkpoint.nativeBranchVersion = static_cast<std::int64_t>(*version);
    const std::optional<std::string> from = JSON::stringValue(JSON::member(object, "fromMessageId"));
    if (!from)
        throw missing("fromMessageId");
    checkpoint.fromMessageId = *from;
    std::optional<std::vector<std::string>> kept = strings(JSON::member(object, "keptIds"));
    if (!kept)
        throw missing("keptIds");
    checkpoint.keptIds = std::move(*kept);
    std::optional<std::vector<std::string>> prefix = strings(JSON::member(object, "selectedTimelinePrefix"));
    if (!prefix)
        throw missing("selectedTimelinePrefix");
    checkpoint.selectedTimelinePrefix = std::move(*prefix);
    const std::optional<std::string> digest = JSON::stringValue(JSON::member(object, "sourceTimelineDigest"));
    if (!digest)
        throw missing("sourceTimelineDigest");
    checkpoint.sourceTimelineDigest = *digest;
    checkpoint.sourceJournalHead = JSON::stringValue(JSON::member(object, "sourceJournalHead"));
    checkpoint.targetDigest = JSON::stringValue(JSON::member(object, "targetDigest"));
    return checkpoint;
}

ReplayPlan Checkpoint::check(const NodeTable& nodes, const std::vector<std::string>& visibleIDs,
    const std::vector<std::string>& contextIDs) const
{
    if (nativeBranchVersion != currentVersion)
        throw PlanError("Unsupported native branch version. Update Tessel Agent to read this conversation.");
    ReplayPlan plan = makePlan(fromMessageId, nodes, visibleIDs, contextIDs);
    if (plan.keptIds != keptIds || plan.selectedTimelinePrefix != selectedTimelinePrefix
        || plan.sourceTimelineDigest != sourceTimelineDigest)
        throw PlanError("The branch checkpoint does not match its historical sources.");
    return plan;
}

ReplayPlan planEdit(const std::string& fromMessageID, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& context)
{
    try {
        std::unordered_set<std::string> seen;
        seen.reserve(history.size());
        for (const ChatMessage& message : history) {
            if (!seen.insert(message.id).second)
                throw PlanError("Duplicate historical identities.");
        }
        return makePlan(fromMessageID, nodeTable(history), idsOf(visible), idsOf(context));
    } catch (const PlanError& error) {
        throw AgentError("edit_target", error.what());
    }
}

ReplayPlan replay(const JSON& entry, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& context)
{
    try {
        // Read through the canonical bytes, as a stored record is read.
        const Checkpoint checkpoint = Checkpoint::decode(JSON::parse(JSON::encodedData(entry)));
        // A replayed history with a repeated id cannot be planned over; it is
        // refused as the edit path refuses it, never planned on the first one.
        std::unordered_set<std::string> seen;
        seen.reserve(history.size());
        for (const ChatMessage& message : history) {
            if (!seen.insert(message.id).second)
                throw PlanError("Duplicate historical identities.");
        }
        return checkpoint.check(nodeTable(history), idsOf(visible), idsOf(context));
    } catch (const PlanError& error) {
        throw AgentError("session_damaged", error.what());
    } catch (const AgentError& error) {
        throw AgentError("session_damaged", error.message);
    } catch (const std::exception& error) {
        throw AgentError("session_damaged", error.what());
    }
}

void apply(const ReplayPlan& plan, std::vector<ChatMessage>& history, std::vector<ChatMessage>& visible,
    std::vector<ChatMessage>& context, const std::string& entryID)
{
    // The history names every message (the first of two with one id wins).
    // Messages still in the old context or rows are moved from there rather
    // than copied, which keeps an edit of a long chat cheap; the lists are
    // replaced at the end, so nothing throws after they began to change.
    std::unordered_map<std::string, const ChatMessage*> byID;
    byID.reserve(history.size());
    for (const ChatMessage& message : history)
        byID.try_emplace(message.id, &message);
    const auto positions = [](std::vector<ChatMessage>& list) {
        std::unordered_map<std::string, ChatMessage*> at;
        at.reserve(list.size());
        for (ChatMessage& message : list)
            at.try_emplace(message.id, &message);
        return at;
    };
    const auto take = [&byID](std::unordered_map<std::string, ChatMessage*>& from, const std::string& id,
                          std::vector<ChatMessage>& into) {
        const auto source = byID.find(id);
        if (source == byID.end())
            return;
        // Only a message equal to the history's may stand for it.
        if (const auto moved = from.find(id); moved != from.end() && *moved->second == *source->second) {
            into.push_back(std::move(*moved->second));
            from.erase(moved);
        } else {
            into.push_back(*source->second);
        }
    };

    std::unordered_map<std::string, ChatMessage*> oldContext = positions(context);
    std::unordered_map<std::string, ChatMessage*> oldVisible = positions(visible);
    std::vector<ChatMessage> newContext;
    newContext.reserve(plan.keptIds.size());
    for (const std::string& id : plan.keptIds)
        take(oldContext, id, newContext);
    std::vector<ChatMessage> newVisible;
    newVisible.reserve(plan.selectedTimelinePrefix.size() + newContext.size() + 1);
    std::unordered_set<std::string> shown;
    for (const std::string& id : plan.selectedTimelinePrefix) {
        if (shown.insert(id).second)
            take(oldVisible, id, newVisible);
    }
    for (const ChatMessage& message : newContext) {
        if (byID.contains(message.id) && shown.insert(message.id).second)
            newVisible.push_back(message);
    }
    ChatMessage marker = ReplayMessages::branchMarker(entryID);
    newVisible.push_back(marker);
    context = std::move(newContext);
    visible = std::move(newVisible);
    history.push_back(std::move(marker));
}

void applyRecord(const JSON& record, ContextReplayState& state)
{
    const std::string entryID = validateIdentity(JSON::member(record, "id"));
    const ReplayPlan plan = replay(record, state.history, state.visible, state.context);
    apply(plan, state.history, state.visible, state.context, entryID);
}

std::vector<std::string> prefixThroughLastMember(const std::vector<std::string>& ids,
    const std::vector<std::string>& members)
{
    const std::unordered_set<std::string> memberSet(members.begin(), members.end());
    const auto last = std::find_if(ids.rbegin(), ids.rend(), [&](const std::string& id) { return memberSet.contains(id); });
    if (last == ids.rend())
        return {};
    return std::vector<std::string>(ids.begin(), last.base());
}

} // namespace quix::HistoricalBranch
