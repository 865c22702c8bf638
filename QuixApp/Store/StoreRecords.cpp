#include "Store/StoreRecords.h"

#include "Records/RecordJSON.h"

namespace quix::app {

std::string normalizedChatTitle(std::string_view title)
{
    return normalizedTitle(title, "Enter a title for this chat.");
}

std::optional<ChatRecord> eligibleParentChat(const ChatRecord& parent, std::string_view workspaceID)
{
    if (parent.workspaceID != workspaceID || parent.delegation || parent.imported)
        return std::nullopt;
    return parent;
}

std::string SideKeepRegistration::jsonText() const
{
    return ObjectWriter().encoded("expected", expected.jsonText()).optionalText("path", path).finish();
}

SideKeepRegistration SideKeepRegistration::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "side keep registration");
    RecordReader reader(value, "side keep registration");
    const JSON* expected = reader.find("expected");
    if (!expected)
        reader.fail("expected");
    return SideKeepRegistration { ChatRecord::fromJSON(*expected), reader.optionalText("path") };
}

} // namespace quix::app
