#include "Branching/SideInformation.h"

#include "Conversation/EditPreparationIndex.h"
#include "Session/AgentSession.h"

namespace quix {

SideStart sideStart(const AgentSession& parent, const std::string& capturedAt)
{
    SideStart start;
    start.boundary = parent.boundary();
    std::vector<std::string> ids;
    ids.reserve(start.boundary.size());
    for (const ChatMessage& message : start.boundary)
        ids.push_back(message.id);

    const std::optional<std::string>& revision = parent.appliedRevision();
    start.parentInfo = JSON::makeObject({
        { "parentSessionId", JSON(parent.id()) },
        { "cutoffEntryId", ids.empty() ? JSON() : JSON(ids.back()) },
        { "contextRevision", JSON(EditPreparationIndex::timelineDigest(ids)) },
        { "capturedAt", JSON(capturedAt) },
        { "instructionRevision", revision ? JSON(*revision) : JSON() },
        { "parentToolMode", JSON(parent.readOnly() ? "read-only" : "editing") },
        { "cacheSessionId", JSON(parent.cacheSessionID()) },
    });
    // A std::set keeps each route's replies free of duplicates and sorted.
    if (!parent.reasoningWithheld().empty()) {
        JSON::Object routes;
        for (const auto& [route, replies] : parent.reasoningWithheld()) {
            JSON::Array array;
            for (const std::string& reply : replies)
                array.emplace_back(reply);
            routes.set(route, JSON(std::move(array)));
        }
        JSON::setMember(start.parentInfo, "reasoningWithheld", JSON(std::move(routes)));
    }
    return start;
}

} // namespace quix
