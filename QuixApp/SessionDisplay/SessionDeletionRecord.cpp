#include "SessionDisplay/SessionDeletionRecord.h"

#include "Records/RecordJSON.h"
#include "Records/RecordText.h"

namespace quix::app {

std::string SessionDeletionRecord::jsonText() const
{
    return ObjectWriter()
        .text("id", id)
        .text("ownerID", ownerID)
        .text("workspaceID", workspaceID)
        .optionalText("path", path)
        .optionalBoolean("repairCompleted", repairCompleted)
        .optionalInteger("sideDepth", sideDepth)
        .finish();
}

SessionDeletionRecord SessionDeletionRecord::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "session deletion");
    RecordReader reader(value, "session deletion");
    SessionDeletionRecord record;
    record.id = reader.text("id");
    record.ownerID = reader.text("ownerID");
    record.workspaceID = reader.text("workspaceID");
    record.path = reader.optionalText("path");
    record.repairCompleted = reader.optionalBoolean("repairCompleted");
    record.sideDepth = reader.optionalInteger("sideDepth");
    return record;
}

bool SessionDeletionRecord::isSideEntry() const
{
    if (!sideDepth || *sideDepth < 1 || *sideDepth > 128)
        return false;
    if (id.empty() || id.size() > 128 || id == "." || id == "..")
        return false;
    std::size_t index = 0;
    while (index < id.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(id, index, length);
        if (c == '/' || c == '\\' || c == ':' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028
            || c == 0x2029)
            return false;
        index += length;
    }
    return true;
}

} // namespace quix::app
