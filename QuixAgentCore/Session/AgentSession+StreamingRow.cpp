#include "Session/AgentSession.h"

namespace quix {

StreamingRow AgentSession::streamingRow(const std::string& rowID)
{
    StreamingRowContext context;
    context.turn = currentTurnID_;
    context.taskRootID = taskRootID_;
    if (activeTaskPresentation_)
        context.taskExecutionID = activeTaskPresentation_->executionID;
    return streamingRow_.row(rowID, streaming_, context);
}

std::pair<JSON, std::int64_t> AgentSession::streamedSegmentJSON(const ResponseTimeline::Segment& segment)
{
    return streamingRow_.segmentJSON(segment);
}

std::optional<StreamingRowPatch> AgentSession::streamingRowPatch(const StreamingRowState& previous,
    const StreamingRowState& current, bool allowToolInputs)
{
    return streamingRow_.patch(previous, current, allowToolInputs);
}

} // namespace quix
