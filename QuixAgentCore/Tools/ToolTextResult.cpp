#include "Tools/ToolTextResult.h"

#include "Conversation/ChatMessage.h"

namespace quix {

JSON toolTextResult(std::string text, bool isError)
{
    JSON::Array content;
    content.push_back(textContentPart(std::move(text)));
    return JSON::makeObject({ { "content", JSON(std::move(content)) }, { "isError", JSON(isError) } });
}

} // namespace quix
