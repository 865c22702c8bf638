#include "Journal/ReplayMessages.h"

#include <algorithm>

namespace quix::ReplayMessages {

bool closeInterrupted(ChatMessage& message)
{
    if (message.kind != "execution" && message.kind != "requestLedger")
        return false;
    if (message.responseTimeline && message.responseTimeline->terminal)
        return false;
    if (message.responseTimeline) {
        message.responseTimeline->finish("interrupted");
        message.responseTimeline->coverage = "partial";
    }
    message.detail = std::string(message.kind == "requestLedger" ? "Request" : "Compaction")
        + " interrupted \xC2\xB7 no terminal receipt";
    return true;
}

void markCompactionAdopted(ChatMessage& message)
{
    if (message.responseTimeline)
        message.responseTimeline->finish("completed");
    message.detail = "Compaction \xC2\xB7 Checkpoint durably adopted";
}

std::optional<std::int64_t> latestPartOrdinal(const ChatMessage& message)
{
    if (!message.responseTimeline || message.responseTimeline->segments().empty())
        return std::nullopt;
    std::int64_t latest = 0;
    bool first = true;
    for (const ResponseTimeline::Segment& segment : message.responseTimeline->segments()) {
        const std::int64_t ordinal = segment.part.sessionOrdinal.value_or(segment.part.ordinal);
        latest = first ? ordinal : std::max(latest, ordinal);
        first = false;
    }
    return latest;
}

ChatMessage branchMarker(const std::string& branchID)
{
    ChatMessage marker("system", { textContentPart(std::string(branchMarkerText)) });
    marker.id = branchID;
    marker.kind = "branch";
    // The marker stands in the timeline only: a later edit must never plan
    // it into the model context.
    marker.replayEligible = false;
    return marker;
}

} // namespace quix::ReplayMessages
