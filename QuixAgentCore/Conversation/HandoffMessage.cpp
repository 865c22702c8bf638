#include "Conversation/HandoffMessage.h"

#include "Values/ParameterChecks.h"

#include <string>
#include <utility>

namespace quix {

ChatMessage decodeHandoffMessage(const JSON& entry)
{
    // JSON::member reads every member of a value that is not an object as
    // null, which is what reading such an entry as an empty object means.
    const std::string* type = JSON::member(entry, "type").stringIfAny();
    if (type && *type == "message") {
        std::string id = validateIdentity(JSON::member(entry, "id"));
        return ChatMessage::decodeJournalMessage(std::move(id), JSON::member(entry, "message"));
    }

    const std::string* summary = JSON::member(entry, "summary").stringIfAny();
    ChatMessage message("system", { textContentPart(summary ? *summary : std::string()) });
    message.id = validateIdentity(JSON::member(entry, "id"));
    return message;
}

} // namespace quix
