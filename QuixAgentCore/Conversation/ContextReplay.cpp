#include "Conversation/ContextReplay.h"

#include "Shared/TextPage.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/ParameterChecks.h"

#include <set>
#include <string_view>
#include <unordered_map>

namespace quix {

namespace {

constexpr std::size_t editorLimitBytes = 262'144;
constexpr std::int64_t editPageUnits = 16'384;

AgentError damaged(const std::string& what)
{
    return AgentError("session_damaged", what + ". History is preserved; inspect or recover a copy before continuing.");
}

// A member that is present and not null.
const JSON* presentMember(const JSON& object, std::string_view key)
{
    const JSON& member = JSON::member(object, key);
    return JSON::isNull(member) ? nullptr : &member;
}

void applyMessage(const JSON& record, ContextReplayState& state)
{
    std::string id = validateIdentity(JSON::member(record, "id"));
    ChatMessage message = ChatMessage::decodeJournalMessage(std::move(id), JSON::member(record, "message"));
    state.history.push_back(message);
    state.visible.push_back(message);
    if (message.replayEligible)
        state.context.push_back(std::move(message));
}

void applyCompaction(const JSON& record, ContextReplayState& state, const ContextReplay::Rules& rules)
{
    ContextReplay::Checkpoint checkpoint = rules.validateCheckpoint(record, state.context);
    std::vector<ChatMessage> context;
    context.reserve(checkpoint.kept.size() + 1);
    context.push_back(checkpoint.summary);
    for (ChatMessage& kept : checkpoint.kept)
        context.push_back(std::move(kept));
    state.context = std::move(context);
    state.history.push_back(checkpoint.summary);
    state.visible.push_back(std::move(checkpoint.summary));
}

void applyLegacyBranch(const JSON& record, ContextReplayState& state, const ContextReplay::Rules& rules)
{
    const std::vector<std::string> kept = rules.checkReferences(JSON::member(record, "keptIds"));
    const std::set<std::string> keptSet(kept.begin(), kept.end());
    std::vector<std::string> keptInContext;
    for (const ChatMessage& message : state.context) {
        if (keptSet.contains(message.id))
            keptInContext.push_back(message.id);
    }
    // The kept messages must all still be in the context, in the same order.
    if (keptInContext != kept)
        throw damaged("Invalid legacy branch");
    rules.applyLegacyBranch(JSON::stringValue(JSON::member(record, "fromMessageId")),
        JSON::stringValue(JSON::member(record, "id")), kept, state);
}

// The messages of the ids, in the ids' order, from any table that maps an id
// to its message; a missing id damages the chat.
template<typename Table, typename Message>
std::vector<ChatMessage> contextMessages(const std::vector<std::string>& ids, const Table& byID, Message message)
{
    std::vector<ChatMessage> messages;
    messages.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto found = byID.find(id);
        if (found == byID.end())
            throw damaged("Missing context source");
        messages.push_back(message(found->second));
    }
    return messages;
}

void applyNativeContext(const JSON& record, ContextReplayState& state, const ContextReplay::Rules& rules)
{
    // The history of a long chat with images is large, and a chat may hold a
    // context record after every turn: the table points into the history, so
    // that a record copies only the messages it names. A later message with
    // the same id replaces an earlier one.
    std::unordered_map<std::string_view, std::size_t> byID;
    byID.reserve(state.history.size());
    for (std::size_t index = 0; index < state.history.size(); ++index)
        byID.insert_or_assign(state.history[index].id, index);
    const auto historyMessage = [&](std::size_t index) -> const ChatMessage& { return state.history[index]; };

    const JSON& data = JSON::member(record, "data");
    const std::vector<std::string> ids = rules.checkReferences(JSON::member(data, "ids"));
    std::vector<ChatMessage> context = contextMessages(ids, byID, historyMessage);

    // The transcript keeps its rows up to the last one the new context holds.
    const std::set<std::string> contextIDs(ids.begin(), ids.end());
    std::size_t visibleCount = 0;
    for (std::size_t i = 0; i < state.visible.size(); ++i) {
        if (contextIDs.contains(state.visible[i].id))
            visibleCount = i + 1;
    }
    std::vector<std::string> visibleIDs;
    visibleIDs.reserve(visibleCount);
    for (std::size_t i = 0; i < visibleCount; ++i)
        visibleIDs.push_back(state.visible[i].id);

    if (const JSON* stored = presentMember(data, "visibleIDs")) {
        if (rules.checkReferences(*stored) != visibleIDs)
            throw damaged("Invalid fork timeline");
    }
    // Ids the history does not hold are left out of the transcript.
    std::vector<ChatMessage> visible;
    visible.reserve(visibleIDs.size());
    for (const std::string& id : visibleIDs) {
        if (const auto found = byID.find(id); found != byID.end())
            visible.push_back(state.history[found->second]);
    }
    state.context = std::move(context);
    state.visible = std::move(visible);
}

} // namespace

std::vector<ChatMessage> messagesForIDs(const std::vector<std::string>& ids,
    const std::map<std::string, ChatMessage>& byID)
{
    return contextMessages(ids, byID, [](const ChatMessage& message) -> const ChatMessage& { return message; });
}

namespace ContextReplay {

void apply(const JSON& record, ContextReplayState& state, const Rules& rules)
{
    const std::string* type = JSON::member(record, "type").stringIfAny();
    if (!type)
        return;
    if (*type == "message") {
        applyMessage(record, state);
    } else if (*type == "compaction") {
        applyCompaction(record, state, rules);
    } else if (*type == "branch") {
        if (presentMember(record, "nativeBranchVersion"))
            rules.applyBranch(record, state);
        else
            applyLegacyBranch(record, state, rules);
    } else if (*type == "custom") {
        const std::string* customType = JSON::member(record, "customType").stringIfAny();
        if (customType && *customType == "quix-app.native.context.v1")
            applyNativeContext(record, state, rules);
    }
}

ContextReplayState replay(const std::vector<JSON>& records, const Rules& rules)
{
    ContextReplayState state;
    for (const JSON& record : records)
        apply(record, state, rules);
    return state;
}

ContextReplayState replay(const std::function<std::optional<JSON>()>& nextRecord, std::int64_t lastIndex,
    const Rules& rules)
{
    ContextReplayState state;
    for (std::int64_t index = 0; index <= lastIndex; ++index) {
        std::optional<JSON> record = nextRecord();
        if (!record)
            break;
        apply(*record, state, rules);
    }
    return state;
}

} // namespace ContextReplay

JSON editSourceResult(const std::string& messageID, const ChatMessage& message, const std::string& sourceTimeline,
    const std::string& sourcePrefix, std::int64_t offset, const std::optional<std::string>& expectedTimeline,
    const std::optional<std::string>& expectedDigest)
{
    const std::string messageText = message.text();
    const std::string& text = message.displayText ? *message.displayText : messageText;
    if (text.size() > editorLimitBytes)
        throw AgentError("message_limit", "The original input exceeds the editor limit.");
    const std::string digest = sha256Hex(text);
    if ((expectedTimeline && *expectedTimeline != sourceTimeline) || (expectedDigest && *expectedDigest != digest))
        throw AgentError("edit_changed", "The source changed during edit preparation. Select the message again.");

    JSON result = textPage(text, offset, editPageUnits);
    JSON::setMember(result, "messageId", messageID);
    JSON::setMember(result, "sourceTimeline", sourceTimeline);
    JSON::setMember(result, "sourceTextDigest", digest);
    JSON::setMember(result, "sourcePrefix", sourcePrefix);
    if (offset != 0)
        return result;
    JSON::setMember(result, "input", message.userInput ? *message.userInput : JSON(nullptr));
    bool hasImage = false;
    for (const JSON& part : message.content) {
        const std::string* type = JSON::member(part, "type").stringIfAny();
        hasImage = hasImage || (type && *type == "image");
    }
    // Messages sent before user input was stored can only be edited as text.
    const bool displayDiffers = message.displayText && *message.displayText != messageText;
    JSON::setMember(result, "legacyInputs", !message.userInput && (displayDiffers || hasImage));
    return result;
}

} // namespace quix
