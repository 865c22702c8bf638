#include "SideConversations/SideKeepIntent.h"

#include "Records/RecordJSON.h"

namespace quix::app {

std::string SideKeepIntent::jsonText() const
{
    return ObjectWriter().encoded("chat", chat.jsonText()).optionalText("publicationOwner", publicationOwner).finish();
}

SideKeepIntent SideKeepIntent::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "side keep");
    RecordReader reader(value, "side keep");
    const JSON* chat = reader.find("chat");
    if (!chat)
        reader.fail("chat");
    return SideKeepIntent { ChatRecord::fromJSON(*chat), reader.optionalText("publicationOwner") };
}

} // namespace quix::app
