#include "Sidebar/TopicRecord.h"

#include "Records/RecordJSON.h"
#include "Records/RecordText.h"
#include "Values/AgentError.h"

#include <cmath>

namespace quix::app {

std::string normalizedTopicTitle(std::string_view title)
{
    return normalizedTitle(title, "Enter a title for this topic.");
}

std::string TopicRecord::jsonText() const
{
    return ObjectWriter()
        .text("id", id)
        .text("workspaceID", workspaceID)
        .text("title", title)
        .number("createdAt", createdAt)
        .boolean("expanded", expanded)
        .integer("revision", revision)
        .finish();
}

TopicRecord TopicRecord::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "topic");
    RecordReader reader(value, "topic");
    TopicRecord topic;
    topic.id = reader.text("id");
    topic.workspaceID = reader.text("workspaceID");
    topic.title = reader.text("title");
    topic.createdAt = reader.number("createdAt");
    topic.expanded = reader.optionalBoolean("expanded").value_or(true);
    topic.revision = reader.optionalInteger("revision").value_or(0);
    return topic;
}

bool TopicRecord::isValid() const
{
    if (!isValidIdentifier(id) || !isValidIdentifier(workspaceID) || workspaceID == "scratch")
        return false;
    if (!std::isfinite(createdAt) || revision < 0)
        return false;
    try {
        return normalizedTopicTitle(title) == title;
    } catch (const AgentError&) {
        return false;
    }
}

} // namespace quix::app
