#include "Shared/RetainedContent.h"

#include "Shared/PrettyJSON.h"
#include "Shared/RetainedConversation.h"
#include "Text/Text.h"

namespace quix {

namespace {

bool isWord(const std::optional<std::string>& text, std::string_view word)
{
    return text && Text::canonicallyEqual(*text, word);
}

std::string stringMember(const JSON& object, std::string_view key)
{
    const std::string* text = JSON::member(object, key).stringIfAny();
    return text ? *text : std::string();
}

} // namespace

std::string RetainedContent::renderPart(const JSON& part, std::vector<RetainedConversation::Part>& parts)
{
    const std::string* type = JSON::member(part, "type").stringIfAny();
    if (!type)
        return {};
    if (Text::canonicallyEqual(*type, "text")) {
        std::string text = stringMember(part, "text");
        parts.push_back({ "text", text, std::nullopt });
        return text;
    }
    if (Text::canonicallyEqual(*type, "thinking")) {
        std::string thinking = stringMember(part, "thinking");
        std::string rendered = "\n[Exposed reasoning]\n" + thinking + "\n";
        parts.push_back({ "thinking", std::move(thinking), std::nullopt });
        return rendered;
    }
    if (Text::canonicallyEqual(*type, "toolCall")) {
        const std::string* name = JSON::member(part, "name").stringIfAny();
        const std::string toolName = name ? *name : std::string("tool");
        // Absent and null arguments alike show as an empty object.
        std::string arguments = "{}";
        const JSON& value = JSON::member(part, "arguments");
        if (!JSON::isNull(value)) {
            try {
                arguments = prettyPrintedJSON(value);
            } catch (const JSON::EncodingError&) {
                // A number without a JSON text: the arguments show as empty.
            }
        }
        parts.push_back({ "toolArguments", RetainedConversation::canonicalToolArguments(arguments), toolName });
        return "\n[Tool " + toolName + "]\n" + arguments + "\n";
    }
    if (Text::canonicallyEqual(*type, "image")) {
        parts.push_back({ "image", std::string(), std::nullopt });
        return "\n[Image attachment omitted]\n";
    }
    return {};
}

std::string RetainedContent::renderRow(std::string_view role, const std::optional<std::string>& kind,
    const std::optional<std::string>& detail, std::span<const JSON> content,
    const std::optional<ResponseTimeline>& timeline)
{
    if (isWord(kind, "compaction")) {
        std::string summary;
        for (const JSON& part : content) {
            const std::string* type = JSON::member(part, "type").stringIfAny();
            const std::string* text = JSON::member(part, "text").stringIfAny();
            if (type && text && Text::canonicallyEqual(*type, "text"))
                summary += *text;
        }
        return RetainedConversation::compactionSection(summary);
    }
    if (isWord(kind, "branch"))
        return "## Edit\n\nEdited from here \u00B7 earlier replies stay in the journal\n\n";

    std::vector<RetainedConversation::Part> parts;
    std::string section = "## ";
    section += role;
    section += "\n\n";
    for (const JSON& part : content)
        section += renderPart(part, parts);
    section += "\n\n";

    if (!timeline || !timeline->isValid())
        return section;
    std::string row = "## ";
    row += detail ? std::string_view(*detail) : role;
    row += "\n\n";
    row += timeline->evidenceText();
    row += "\n\n";
    if (RetainedConversation::timelineCovers(parts, *timeline))
        return row;
    row += "## Full saved response\n\n";
    row += section;
    return row;
}

} // namespace quix
