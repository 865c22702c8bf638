#include "Conversation/ChatMessage.h"

#include "Text/Text.h"

// The row the snapshot shows for a message: its texts, one card per tool call,
// a response timeline the application can render (rebuilt from the content
// when the reply streamed none or only part of one), a one-line summary of a
// tool result, and the accounting and task identifiers the transcript shows.
// The read model adds keys of its own afterwards. A pure function of the
// message and its arguments that never fails.

namespace quix {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
constexpr std::size_t maxDetailBytes = 1024;
constexpr std::size_t maxModelEvidence = 8;

bool isPartOfType(const JSON& part, std::string_view type)
{
    const std::string* partType = JSON::member(part, "type").stringIfAny();
    return partType && *partType == type;
}

std::optional<std::string> textMember(const JSON& object, std::string_view key)
{
    if (const std::string* text = JSON::member(object, key).stringIfAny())
        return *text;
    return std::nullopt;
}

// The canonical JSON text of a tool call's arguments; "null" when it has none.
std::string argumentsText(const JSON& part)
{
    return JSON::encodedText(JSON::member(part, "arguments"));
}

std::vector<ResponseTimeline::CanonicalPart> displayParts(const std::vector<JSON>& content)
{
    std::vector<ResponseTimeline::CanonicalPart> parts;
    for (const JSON& part : content) {
        if (isPartOfType(part, "text"))
            parts.push_back({ "text", textMember(part, "text").value_or(""), std::nullopt, std::nullopt });
        else if (isPartOfType(part, "thinking"))
            parts.push_back({ "reasoningText", textMember(part, "thinking").value_or(""), std::nullopt, std::nullopt });
        else if (isPartOfType(part, "toolCall"))
            parts.push_back({ "toolArguments", argumentsText(part), textMember(part, "id"), textMember(part, "name") });
    }
    return parts;
}

// A card for a tool call the read model holds nothing for yet: the input
// display with clamping switched off.
JSON preparedCard(const std::string& key, const JSON& part)
{
    const std::string input = argumentsText(part);
    return JSON::makeObject({
        { "id", JSON(key) },
        { "name", JSON::member(part, "name") },
        { "state", JSON("prepared") },
        { "output", JSON("") },
        { "durationMs", JSON() },
        { "truncated", JSON(false) },
        { "input", JSON(input) },
        { "inputTruncated", JSON(false) },
        { "inputBytes", JSON(input.size()) },
    });
}

JSON::Array toolCards(const std::vector<JSON>& content, const std::map<std::string, JSON>& toolRows)
{
    JSON::Array cards;
    for (const JSON& part : content) {
        if (!isPartOfType(part, "toolCall"))
            continue;
        const std::string key = textMember(part, "id").value_or("unknown");
        const auto known = toolRows.find(key);
        if (known != toolRows.end() && JSON::isObject(known->second))
            cards.push_back(known->second);
        else
            cards.push_back(preparedCard(key, part));
    }
    return cards;
}

// At most 1,024 bytes cut on a character boundary, without replacement
// characters at either end.
std::string shownDetail(std::string_view detail)
{
    std::string_view shown = Text::prefixOfBytes(detail, maxDetailBytes);
    while (shown.starts_with(replacementCharacter))
        shown.remove_prefix(replacementCharacter.size());
    while (shown.ends_with(replacementCharacter))
        shown.remove_suffix(replacementCharacter.size());
    return std::string(shown);
}

std::string toolResultDetail(const ChatMessage& message)
{
    std::string outcome = message.isError ? "failed" : "recorded";
    if (message.toolStats) {
        if (std::optional<std::string> stated = textMember(*message.toolStats, "outcome"))
            outcome = *stated;
    }
    return "Tool result \xC2\xB7 " + message.toolName.value_or("tool") + " \xC2\xB7 " + outcome;
}

JSON::Array skillEntries(const std::optional<JSON>& userInput)
{
    JSON::Array entries;
    if (!userInput)
        return entries;
    const JSON::Array* skills = JSON::member(*userInput, "skills").arrayIfAny();
    if (!skills)
        return entries;
    for (const JSON& skill : *skills) {
        std::optional<std::string> id = textMember(skill, "id");
        std::optional<std::string> name = textMember(skill, "name");
        if (!id || !name)
            continue;
        JSON::Object entry;
        entry.set("id", std::move(*id));
        entry.set("name", std::move(*name));
        for (const char* key : { "path", "contentHash", "metadataHash", "arguments" })
            entry.set(key, textMember(skill, key).value_or(""));
        for (const char* key : { "description", "scope", "policy" }) {
            if (std::optional<std::string> text = textMember(skill, key))
                entry.set(key, std::move(*text));
        }
        entries.emplace_back(std::move(entry));
    }
    return entries;
}

JSON::Object replyObject(const ChatMessage& message)
{
    JSON::Object reply;
    if (message.requestAttemptIDs && !message.requestAttemptIDs->empty())
        reply.set("attempt", message.requestAttemptIDs->front());
    if (message.providerIdentity && JSON::isObject(*message.providerIdentity)) {
        const JSON& identity = *message.providerIdentity;
        if (std::optional<std::string> requested = textMember(identity, "requestedAlias"))
            reply.set("requested", std::move(*requested));
        JSON::Array models;
        if (const JSON::Array* evidence = JSON::member(identity, "evidence").arrayIfAny()) {
            for (const JSON& item : *evidence) {
                if (models.size() == maxModelEvidence)
                    break;
                if (textMember(item, "kind") != "model")
                    continue;
                std::optional<std::string> value = textMember(item, "value");
                std::optional<std::string> source = textMember(item, "source");
                if (!value || !source)
                    continue;
                models.push_back(JSON::makeObject({ { "name", JSON(std::move(*value)) }, { "source", JSON(std::move(*source)) } }));
            }
        }
        if (!models.empty())
            reply.set("models", std::move(models));
    }
    if (message.usage)
        reply.set("usage", *message.usage);
    return reply;
}

} // namespace

JSON ChatMessage::displayRow(const std::map<std::string, JSON>& toolRows, std::string_view state) const
{
    JSON::Array cards = toolCards(content, toolRows);
    const std::size_t cardCount = cards.size();

    JSON::Object row;
    row.set("id", id);
    row.set("role", role == "toolResult" ? std::string("tool") : role);
    row.set("text", displayText ? *displayText : text());
    row.set("thinking", thinkingText());
    row.set("tools", std::move(cards));
    row.set("state", std::string(state));
    row.set("truncated", false);
    if (presentationSourceID)
        row.set("presentationSourceID", *presentationSourceID);
    if (operationID)
        row.set("operationID", *operationID);

    if (role == "toolResult") {
        row.set("kind", "toolResult");
        row.set("detail", toolResultDetail(*this));
        if (toolCallId)
            row.set("toolCallID", *toolCallId);
    }

    if (responseTimeline)
        row.set("responseTimeline", timelineJSON(responseTimeline->canonicalIfPartial(id, displayParts(content))));
    else if (role == "assistant")
        row.set("responseTimeline", timelineJSON(ResponseTimeline::canonical(id, displayParts(content))));

    if (role == "assistant")
        row.set("toolCallCount", cardCount);

    if (kind)
        row.set("kind", *kind);
    if (nativeAgentDelivery) {
        row.set("nativeAgentDelivery", *nativeAgentDelivery);
        row.set("kind", "agent_message");
    }
    if (nativeInherited)
        row.set("nativeInherited", *nativeInherited);
    if (stopReason)
        row.set("stopReason", *stopReason);

    if (detail)
        row.set("detail", shownDetail(*detail));

    if (timestamp)
        row.set("at", *timestamp);
    if (turn)
        row.set("turn", *turn);
    if (taskRootID)
        row.set("taskRootID", *taskRootID);
    if (taskExecutionID)
        row.set("taskExecutionID", *taskExecutionID);
    if (modelMs)
        row.set("modelMs", *modelMs);

    if (role == "user") {
        JSON::Array skills = skillEntries(userInput);
        if (!skills.empty())
            row.set("skills", std::move(skills));
        std::size_t imageCount = 0;
        for (const JSON& part : content) {
            if (isPartOfType(part, "image"))
                ++imageCount;
        }
        if (imageCount != 0)
            row.set("imageCount", imageCount);
    }

    if (role == "assistant") {
        JSON::Object reply = replyObject(*this);
        if (!reply.empty())
            row.set("reply", std::move(reply));
    }
    return row;
}

} // namespace quix
