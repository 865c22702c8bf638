#include "Session/TaskPresentationSteps.h"

namespace quix {

void noteTaskMessage(std::optional<TaskPresentationRecord>& active, const ChatMessage& message)
{
    if (!active || message.taskRootID != active->rootID || message.taskExecutionID != active->executionID)
        return;
    TaskPresentationRecord& record = *active;
    if (message.role == "user") {
        record.activeInputID = message.id;
    } else if (message.role == "assistant") {
        record.replies += 1;
        for (const JSON& item : message.content) {
            if (JSON::stringValue(JSON::member(item, "type")) == "toolCall")
                record.issuedCalls += 1;
        }
        record.assistantID = message.id;
    } else if (message.role == "toolResult") {
        if (message.toolStats && JSON::isObject(*message.toolStats)) {
            if (const std::optional<double> duration = JSON::numberValue(JSON::member(*message.toolStats, "durationMs")))
                record.toolMs += *duration;
        }
    }
    record.lastSourceID = message.id;
}

} // namespace quix
