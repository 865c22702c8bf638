#include "Briefs/ChatBrief.h"

#include "Records/RecordJSON.h"

namespace quix::app {

std::string ChatBrief::jsonText() const
{
    return ObjectWriter()
        .text("text", text)
        .texts("keywords", keywords)
        .optionalText("through", through)
        .number("at", at)
        .optionalInteger("activity", activity)
        .finish();
}

ChatBrief ChatBrief::fromJSON(const JSON& value)
{
    RecordReader reader(value, "chat brief");
    ChatBrief brief;
    brief.text = reader.optionalText("text").value_or(std::string());
    brief.keywords = reader.optionalTexts("keywords").value_or(std::vector<std::string> {});
    brief.through = reader.optionalText("through");
    brief.at = reader.optionalNumber("at").value_or(distantPast);
    brief.activity = reader.optionalInteger("activity");
    return brief;
}

} // namespace quix::app
