#include "Conversation/ChatMessage.h"

#include "Values/RecordCoding.h"
#include "Values/RandomUUID.h"

#include <cmath>
#include <utility>

namespace quix {

using RecordCoding::MemberReader;
using RecordCoding::ObjectBuilder;
using RecordCoding::textsEqual;

namespace {

// The named string member of every content part of the given type, joined.
std::string joinedPartTexts(const std::vector<JSON>& content, std::string_view type, std::string_view member)
{
    std::string joined;
    for (const JSON& part : content) {
        const std::string* partType = JSON::member(part, "type").stringIfAny();
        if (!partType || *partType != type)
            continue;
        if (const std::string* text = JSON::member(part, member).stringIfAny())
            joined += *text;
    }
    return joined;
}

JSON stringArray(const std::vector<std::string>& texts)
{
    JSON::Array elements;
    elements.reserve(texts.size());
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return elements;
}

bool optionalJSONEqual(const std::optional<JSON>& a, const std::optional<JSON>& b)
{
    if (!a || !b)
        return !a && !b;
    return JSON::equals(*a, *b);
}

bool jsonListsEqual(const std::vector<JSON>& a, const std::vector<JSON>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!JSON::equals(a[i], b[i]))
            return false;
    }
    return true;
}

bool optionalJSONListsEqual(const std::optional<std::vector<JSON>>& a, const std::optional<std::vector<JSON>>& b)
{
    if (!a || !b)
        return !a && !b;
    return jsonListsEqual(*a, *b);
}

bool optionalTextListsEqual(const std::optional<std::vector<std::string>>& a,
    const std::optional<std::vector<std::string>>& b)
{
    if (!a || !b)
        return !a && !b;
    if (a->size() != b->size())
        return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (!textsEqual((*a)[i], (*b)[i]))
            return false;
    }
    return true;
}

// A NaN never equals itself, so two messages holding one are unequal, as they
// would be field by field.
bool optionalNumbersEqual(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

bool hasJSONText(const JSON& value)
{
    switch (value.kind()) {
    case JSON::Kind::Number:
        return std::isfinite(*value.numberIfAny());
    case JSON::Kind::Array:
        for (const JSON& element : *value.arrayIfAny()) {
            if (!hasJSONText(element))
                return false;
        }
        return true;
    case JSON::Kind::Object:
        for (const JSONMember& member : *value.objectIfAny()) {
            if (!hasJSONText(member.value))
                return false;
        }
        return true;
    default:
        return true;
    }
}

} // namespace

// --- ContextNote ----------------------------------------------------------------

JSON ContextNote::jsonValue() const
{
    return JSON::makeObject({ { "kind", JSON(kind) }, { "text", JSON(text) } });
}

ContextNote ContextNote::decode(const JSON& value)
{
    const MemberReader reader(value, "context note");
    return ContextNote { reader.text("kind"), reader.text("text") };
}

bool operator==(const ContextNote& a, const ContextNote& b)
{
    return textsEqual(a.kind, b.kind) && textsEqual(a.text, b.text);
}

// --- ChatMessage ----------------------------------------------------------------

ChatMessage::ChatMessage(std::string role, std::vector<JSON> content)
    : id(randomUUIDText())
    , role(std::move(role))
    , content(std::move(content))
{
}

std::string ChatMessage::text() const
{
    return joinedPartTexts(content, "text", "text");
}

std::string ChatMessage::thinkingText() const
{
    return joinedPartTexts(content, "thinking", "thinking");
}

bool ChatMessage::isTurnPrompt() const
{
    const bool delivered = nativeAgentDelivery && !JSON::isNull(*nativeAgentDelivery);
    return role == "user" && !delivered && !kind;
}

std::string ChatMessage::searchText() const
{
    const bool operationRow = kind && (*kind == "execution" || *kind == "requestLedger");
    if (operationRow && responseTimeline)
        return detail.value_or("Operation") + "\n\n" + responseTimeline->evidenceText();
    if (displayText)
        return *displayText;
    return text();
}

JSON ChatMessage::jsonValue() const
{
    ObjectBuilder object;
    object.add("id", id);
    object.add("role", role);
    object.add("content", JSON::Array(content));
    if (providerItems)
        object.add("providerItems", JSON::Array(*providerItems));
    object.addIfPresent("providerIdentity", providerIdentity);
    object.addIfPresent("providerBinding", providerBinding);
    object.addIfPresent("reasoningReplay", reasoningReplay);
    object.addIfPresent("presentationSourceID", presentationSourceID);
    object.addIfPresent("operationID", operationID);
    if (responseTimeline)
        object.add("responseTimeline", responseTimeline->jsonValue());
    object.addIfPresent("toolCallId", toolCallId);
    object.addIfPresent("toolName", toolName);
    object.add("isError", isError);
    object.add("replayEligible", replayEligible);
    object.addIfPresent("displayText", displayText);
    object.addIfPresent("userInput", userInput);
    if (sourceMessageIDs)
        object.add("sourceMessageIDs", stringArray(*sourceMessageIDs));
    if (requestAttemptIDs)
        object.add("requestAttemptIDs", stringArray(*requestAttemptIDs));
    object.addIfPresent("kind", kind);
    object.addIfPresent("detail", detail);
    object.addIfPresent("timestamp", timestamp);
    object.addIfPresent("toolStats", toolStats);
    object.addIfPresent("nativeSubagent", nativeSubagent);
    object.addIfPresent("nativeAgentDelivery", nativeAgentDelivery);
    object.addIfPresent("nativeInherited", nativeInherited);
    object.addIfPresent("stopReason", stopReason);
    object.addIfPresent("usage", usage);
    object.addIfPresent("contextUsageBinding", contextUsageBinding);
    object.addIfPresent("turn", turn);
    object.addIfPresent("modelMs", modelMs);
    object.addIfPresent("taskRootID", taskRootID);
    object.addIfPresent("taskExecutionID", taskExecutionID);
    object.addIfPresent("inputLane", inputLane);
    object.addIfPresent("compaction", compaction);
    object.addIfPresent("retainedOutput", retainedOutput);
    if (contextNote)
        object.add("contextNote", contextNote->jsonValue());
    return object.build();
}

ChatMessage ChatMessage::decode(const JSON& value)
{
    const MemberReader reader(value, "chat message");
    auto json = [&](std::string_view key) -> std::optional<JSON> {
        if (const JSON* member = reader.optional(key))
            return *member;
        return std::nullopt;
    };

    ChatMessage message;
    message.id = reader.text("id");
    message.role = reader.text("role");
    message.content = reader.array("content");
    if (const JSON* items = reader.optional("providerItems")) {
        if (!items->arrayIfAny())
            reader.fail("providerItems");
        message.providerItems = *items->arrayIfAny();
    }
    message.providerIdentity = json("providerIdentity");
    message.providerBinding = json("providerBinding");
    if (const JSON* replay = reader.optional("reasoningReplay")) {
        if (!replay->boolIfAny())
            reader.fail("reasoningReplay");
        message.reasoningReplay = *replay->boolIfAny();
    }
    message.presentationSourceID = reader.optionalText("presentationSourceID");
    message.operationID = reader.optionalText("operationID");
    if (const JSON* timeline = reader.optional("responseTimeline"))
        message.responseTimeline = ResponseTimeline::decode(*timeline);
    message.toolCallId = reader.optionalText("toolCallId");
    message.toolName = reader.optionalText("toolName");
    message.isError = reader.boolean("isError");
    message.replayEligible = reader.boolean("replayEligible");
    message.displayText = reader.optionalText("displayText");
    message.userInput = json("userInput");
    if (const JSON* ids = reader.optional("sourceMessageIDs"))
        message.sourceMessageIDs = reader.textsOf(*ids, "sourceMessageIDs");
    if (const JSON* ids = reader.optional("requestAttemptIDs"))
        message.requestAttemptIDs = reader.textsOf(*ids, "requestAttemptIDs");
    message.kind = reader.optionalText("kind");
    message.detail = reader.optionalText("detail");
    message.timestamp = reader.optionalNumber("timestamp");
    message.toolStats = json("toolStats");
    message.nativeSubagent = json("nativeSubagent");
    message.nativeAgentDelivery = json("nativeAgentDelivery");
    message.nativeInherited = json("nativeInherited");
    message.stopReason = reader.optionalText("stopReason");
    message.usage = json("usage");
    message.contextUsageBinding = reader.optionalText("contextUsageBinding");
    message.turn = reader.optionalText("turn");
    message.modelMs = reader.optionalNumber("modelMs");
    message.taskRootID = reader.optionalText("taskRootID");
    message.taskExecutionID = reader.optionalText("taskExecutionID");
    message.inputLane = reader.optionalText("inputLane");
    message.compaction = json("compaction");
    message.retainedOutput = reader.optionalText("retainedOutput");
    if (const JSON* note = reader.optional("contextNote"))
        message.contextNote = ContextNote::decode(*note);
    return message;
}

JSON ChatMessage::timelineJSON(const ResponseTimeline& timeline)
{
    JSON stored = timeline.jsonValue();
    if (!hasJSONText(stored))
        return nullptr;
    return stored;
}

bool operator==(const ChatMessage& a, const ChatMessage& b)
{
    return textsEqual(a.id, b.id)
        && textsEqual(a.role, b.role)
        && jsonListsEqual(a.content, b.content)
        && optionalJSONListsEqual(a.providerItems, b.providerItems)
        && optionalJSONEqual(a.providerIdentity, b.providerIdentity)
        && optionalJSONEqual(a.providerBinding, b.providerBinding)
        && a.reasoningReplay == b.reasoningReplay
        && textsEqual(a.presentationSourceID, b.presentationSourceID)
        && textsEqual(a.operationID, b.operationID)
        && a.responseTimeline == b.responseTimeline
        && textsEqual(a.toolCallId, b.toolCallId)
        && textsEqual(a.toolName, b.toolName)
        && a.isError == b.isError
        && a.replayEligible == b.replayEligible
        && textsEqual(a.displayText, b.displayText)
        && optionalJSONEqual(a.userInput, b.userInput)
        && optionalTextListsEqual(a.sourceMessageIDs, b.sourceMessageIDs)
        && optionalTextListsEqual(a.requestAttemptIDs, b.requestAttemptIDs)
        && textsEqual(a.kind, b.kind)
        && textsEqual(a.detail, b.detail)
        && optionalNumbersEqual(a.timestamp, b.timestamp)
        && optionalJSONEqual(a.toolStats, b.toolStats)
        && optionalJSONEqual(a.nativeSubagent, b.nativeSubagent)
        && optionalJSONEqual(a.nativeAgentDelivery, b.nativeAgentDelivery)
        && optionalJSONEqual(a.nativeInherited, b.nativeInherited)
        && textsEqual(a.stopReason, b.stopReason)
        && optionalJSONEqual(a.usage, b.usage)
        && textsEqual(a.contextUsageBinding, b.contextUsageBinding)
        && textsEqual(a.turn, b.turn)
        && optionalNumbersEqual(a.modelMs, b.modelMs)
        && textsEqual(a.taskRootID, b.taskRootID)
        && textsEqual(a.taskExecutionID, b.taskExecutionID)
        && textsEqual(a.inputLane, b.inputLane)
        && optionalJSONEqual(a.compaction, b.compaction)
        && textsEqual(a.retainedOutput, b.retainedOutput)
        && a.contextNote == b.contextNote;
}

JSON textContentPart(std::string text)
{
    return JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::move(text)) } });
}

std::vector<ChatMessage> replayableMessages(const std::vector<ChatMessage>& messages)
{
    std::vector<ChatMessage> replayable;
    for (const ChatMessage& message : messages) {
        if (message.replayEligible)
            replayable.push_back(message);
    }
    return replayable;
}

} // namespace quix
