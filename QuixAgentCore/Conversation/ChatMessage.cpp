#include "Conversation/ChatMessage.h"

#include "Values/RecordCoding.h"
#include "Values/RandomUUID.h"

#include <cmath>
#include <utility>

namespace quix {

using RecordCoding::optional;
using RecordCoding::required;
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

constexpr auto noteTable = RecordCoding::table("context note", {
    required<&ContextNote::kind>("kind"),
    required<&ContextNote::text>("text"),
});

// A JSON member that holds null reads as absent, except that `usage` may
// hold a null that is written as one.
constexpr auto messageTable = RecordCoding::table("chat message", {
    required<&ChatMessage::id>("id"),
    required<&ChatMessage::role>("role"),
    required<&ChatMessage::content>("content"),
    optional<&ChatMessage::providerItems>("providerItems"),
    optional<&ChatMessage::providerIdentity>("providerIdentity"),
    optional<&ChatMessage::providerBinding>("providerBinding"),
    optional<&ChatMessage::reasoningReplay>("reasoningReplay"),
    optional<&ChatMessage::presentationSourceID>("presentationSourceID"),
    optional<&ChatMessage::operationID>("operationID"),
    optional<&ChatMessage::responseTimeline>("responseTimeline"),
    optional<&ChatMessage::toolCallId>("toolCallId"),
    optional<&ChatMessage::toolName>("toolName"),
    required<&ChatMessage::isError>("isError"),
    required<&ChatMessage::replayEligible>("replayEligible"),
    optional<&ChatMessage::displayText>("displayText"),
    optional<&ChatMessage::userInput>("userInput"),
    optional<&ChatMessage::sourceMessageIDs>("sourceMessageIDs"),
    optional<&ChatMessage::requestAttemptIDs>("requestAttemptIDs"),
    optional<&ChatMessage::kind>("kind"),
    optional<&ChatMessage::detail>("detail"),
    optional<&ChatMessage::timestamp>("timestamp"),
    optional<&ChatMessage::toolStats>("toolStats"),
    optional<&ChatMessage::nativeSubagent>("nativeSubagent"),
    optional<&ChatMessage::nativeAgentDelivery>("nativeAgentDelivery"),
    optional<&ChatMessage::nativeInherited>("nativeInherited"),
    optional<&ChatMessage::stopReason>("stopReason"),
    optional<&ChatMessage::usage>("usage"),
    optional<&ChatMessage::contextUsageBinding>("contextUsageBinding"),
    optional<&ChatMessage::turn>("turn"),
    optional<&ChatMessage::modelMs>("modelMs"),
    optional<&ChatMessage::taskRootID>("taskRootID"),
    optional<&ChatMessage::taskExecutionID>("taskExecutionID"),
    optional<&ChatMessage::inputLane>("inputLane"),
    optional<&ChatMessage::compaction>("compaction"),
    optional<&ChatMessage::retainedOutput>("retainedOutput"),
    optional<&ChatMessage::contextNote>("contextNote"),
});

} // namespace

// --- ContextNote ----------------------------------------------------------------

JSON ContextNote::jsonValue() const
{
    return noteTable.encode(*this);
}

ContextNote ContextNote::decode(const JSON& value)
{
    return noteTable.decode(value);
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
    return messageTable.encode(*this);
}

ChatMessage ChatMessage::decode(const JSON& value)
{
    return messageTable.decode(value);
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
