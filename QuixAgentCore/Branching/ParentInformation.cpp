#include "Branching/ParentInformation.h"

#include "Conversation/EditPreparationIndex.h"
#include "RunLoop/ReasoningRefusal.h"
#include "Session/AgentSession.h"
#include "Values/ISOTime.h"

#include <algorithm>

namespace quix {

bool toolModeIsReadOnly(const AgentSession& session)
{
    if (!session.readOnly())
        return false;
    const JSON& parent = session.parentInfo();
    const bool fork = JSON::stringValue(JSON::member(parent, "relationship")) == "fork";
    return !(fork && JSON::stringValue(JSON::member(parent, "parentToolMode")) == "editing");
}

ParentInformation parentInformation(const AgentSession& parent)
{
    ParentInformation information;
    information.boundary = parent.boundary();
    const std::vector<std::string> ids = messageIDs(information.boundary);

    JSON object = JSON::makeObject({
        { "parentSessionId", JSON(parent.id()) },
        { "cutoffEntryId", ids.empty() ? JSON() : JSON(ids.back()) },
        { "contextRevision", JSON(EditPreparationIndex::timelineDigest(ids)) },
        { "capturedAt", JSON(ISOTime::now()) },
        { "instructionRevision", parent.appliedRevision() ? JSON(*parent.appliedRevision()) : JSON() },
        { "parentToolMode", JSON(toolModeIsReadOnly(parent) ? "read-only" : "editing") },
        { "cacheSessionId", JSON(parent.cacheSessionID()) },
    });
    // A std::set already holds each reply once, in ascending order.
    JSON routes(JSON::Object {});
    bool withholds = false;
    for (const auto& [route, replies] : effectiveReasoningWithheld(parent)) {
        if (replies.empty())
            continue;
        JSON::setMember(routes, route, jsonStrings(std::vector<std::string>(replies.begin(), replies.end())));
        withholds = true;
    }
    if (withholds)
        JSON::setMember(object, "reasoningWithheld", std::move(routes));
    information.object = std::move(object);
    return information;
}

std::vector<std::string> messageIDs(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const ChatMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

std::vector<std::string> rowIDs(const std::vector<JournalCheckpoint::Row>& rows)
{
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const JournalCheckpoint::Row& row : rows)
        ids.push_back(row.id);
    return ids;
}

JSON jsonStrings(const std::vector<std::string>& strings)
{
    JSON::Array values;
    values.reserve(strings.size());
    for (const std::string& text : strings)
        values.emplace_back(text);
    return JSON(std::move(values));
}

JSON submissionsJSON(const std::vector<Submission>& submissions)
{
    JSON::Array values;
    values.reserve(submissions.size());
    for (const Submission& submission : submissions)
        values.push_back(submission.jsonValue());
    return JSON(std::move(values));
}

std::vector<JournalCheckpoint::Row> rowsBeyondCut(const std::vector<JournalCheckpoint::Row>& rows, std::uint64_t offset)
{
    using Kind = JournalCheckpoint::Row::Kind;
    std::vector<JournalCheckpoint::Row> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept), [offset](const JournalCheckpoint::Row& row) {
        return row.kind == Kind::compaction || row.kind == Kind::branch || row.offset >= offset;
    });
    return kept;
}

} // namespace quix
