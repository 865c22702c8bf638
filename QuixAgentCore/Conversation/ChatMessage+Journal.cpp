#include "Conversation/ChatMessage.h"

#include "Values/AgentError.h"

#include <chrono>

// The journal form of a message.
//
// The object keeps the keys of a plain chat transcript ("role", "content",
// "timestamp", "toolCallId", "toolName", "isError", "usage") and puts every
// host-specific value under a key that begins with "native", so that readers
// which know only transcripts still read the conversation. The application
// reads these objects straight from the journal files, so the reader is as
// lenient as the writer is strict: apart from the role and the compaction
// metadata version, a missing or mistyped key reads as absent or as its
// default and never fails the record. That is why this form is written by hand
// rather than by a field table, which refuses a mistyped member.

namespace quix {

namespace {

bool isKnownRole(std::string_view role)
{
    return role == "user" || role == "assistant" || role == "toolResult" || role == "system";
}

std::optional<JSON> presentJSON(const JSON& member)
{
    if (JSON::isNull(member))
        return std::nullopt;
    return member;
}

std::optional<std::string> presentText(const JSON& member)
{
    if (const std::string* text = member.stringIfAny())
        return *text;
    return std::nullopt;
}

std::optional<double> presentNumber(const JSON& member)
{
    if (const double* number = member.numberIfAny())
        return *number;
    return std::nullopt;
}

std::optional<ResponseTimeline> presentTimeline(const JSON& member)
{
    if (JSON::isNull(member))
        return std::nullopt;
    try {
        return ResponseTimeline::decode(member);
    } catch (const AgentError&) {
        // A damaged timeline costs the reply its streaming record, never the
        // message: the transcript falls back to the canonical rebuild.
        return std::nullopt;
    }
}

double currentTimeMs()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() * 1000.0;
}

} // namespace

JSON ChatMessage::journalMessage() const
{
    return journalMessage(currentTimeMs());
}

JSON ChatMessage::journalMessage(double writeTimeMs) const
{
    JSON::Object object;
    object.set("role", role);
    object.set("content", JSON::Array(content));
    object.set("timestamp", timestamp.value_or(writeTimeMs));
    object.set("nativeReplayEligible", replayEligible);

    auto setText = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            object.set(key, *value);
    };
    auto setJSON = [&](const char* key, const std::optional<JSON>& value) {
        if (value)
            object.set(key, *value);
    };

    setText("toolCallId", toolCallId);
    setText("toolName", toolName);
    setJSON("usage", usage);
    if (providerItems)
        object.set("nativeProviderItems", JSON::Array(*providerItems));
    setJSON("nativeProviderIdentity", providerIdentity);
    setJSON("nativeProviderBinding", providerBinding);
    if (reasoningReplay == true)
        object.set("nativeReasoningReplay", true);
    setText("nativePresentationSourceID", presentationSourceID);
    setText("nativeOperationID", operationID);
    if (responseTimeline)
        object.set("nativeResponseTimeline", timelineJSON(*responseTimeline));
    setText("nativeDisplayText", displayText);
    setJSON("nativeUserInput", userInput);
    if (requestAttemptIDs) {
        JSON::Array ids;
        for (const std::string& attempt : *requestAttemptIDs)
            ids.emplace_back(attempt);
        object.set("nativeRequestAttemptIds", std::move(ids));
    }
    setText("nativeKind", kind);
    setText("nativeDetail", detail);
    setJSON("nativeToolStats", toolStats);
    setJSON("nativeSubagent", nativeSubagent);
    setJSON("nativeAgentDelivery", nativeAgentDelivery);
    setJSON("nativeInherited", nativeInherited);
    setText("nativeTurn", turn);
    if (modelMs)
        object.set("nativeModelMs", *modelMs);
    setText("nativeTaskRoot", taskRootID);
    setText("nativeTaskExecution", taskExecutionID);
    setText("nativeInputLane", inputLane);
    setJSON("nativeCompaction", compaction);
    setText("nativeRetainedOutput", retainedOutput);
    setText("nativeStopReason", stopReason);
    setText("nativeContextUsageBinding", contextUsageBinding);
    if (contextNote)
        object.set("nativeContextNote", contextNote->jsonValue());
    object.set("isError", isError);
    return object;
}

ChatMessage ChatMessage::decodeJournalMessage(std::string id, const JSON& message)
{
    const JSON empty = JSON::Object {};
    const JSON& object = JSON::isObject(message) ? message : empty;
    auto member = [&](std::string_view key) -> const JSON& { return JSON::member(object, key); };

    const std::string* role = member("role").stringIfAny();
    if (!role || !isKnownRole(*role))
        throw AgentError("invalid_session", "Unsupported message role");

    const JSON& compactionMember = member("nativeCompaction");
    if (!JSON::isNull(compactionMember)) {
        const std::optional<std::int64_t> version = JSON::integerValue(JSON::member(compactionMember, "version"));
        if (version != 2)
            throw AgentError("session_damaged", "Unsupported inherited compaction metadata version");
    }

    ChatMessage decoded;
    decoded.id = std::move(id);
    decoded.role = *role;

    const JSON& contentMember = member("content");
    if (const std::string* text = contentMember.stringIfAny())
        decoded.content = { textContentPart(*text) };
    else if (const JSON::Array* parts = contentMember.arrayIfAny())
        decoded.content = *parts;

    const JSON& itemsMember = member("nativeProviderItems");
    if (const JSON::Array* items = itemsMember.arrayIfAny())
        decoded.providerItems = *items;
    else if (!JSON::isNull(itemsMember))
        decoded.providerItems = std::vector<JSON> {};

    decoded.providerIdentity = presentJSON(member("nativeProviderIdentity"));
    decoded.providerBinding = presentJSON(member("nativeProviderBinding"));
    if (const bool* replay = member("nativeReasoningReplay").boolIfAny(); replay && *replay)
        decoded.reasoningReplay = true;
    decoded.presentationSourceID = presentText(member("nativePresentationSourceID"));
    decoded.operationID = presentText(member("nativeOperationID"));
    decoded.responseTimeline = presentTimeline(member("nativeResponseTimeline"));
    decoded.toolCallId = presentText(member("toolCallId"));
    decoded.toolName = presentText(member("toolName"));
    if (const bool* flag = member("isError").boolIfAny())
        decoded.isError = *flag;
    if (const bool* flag = member("nativeReplayEligible").boolIfAny())
        decoded.replayEligible = *flag;
    decoded.displayText = presentText(member("nativeDisplayText"));
    decoded.userInput = presentJSON(member("nativeUserInput"));

    const JSON& attemptsMember = member("nativeRequestAttemptIds");
    if (const JSON::Array* attempts = attemptsMember.arrayIfAny()) {
        std::vector<std::string> ids;
        for (const JSON& attempt : *attempts) {
            if (const std::string* text = attempt.stringIfAny())
                ids.push_back(*text);
        }
        decoded.requestAttemptIDs = std::move(ids);
    } else if (!JSON::isNull(attemptsMember)) {
        decoded.requestAttemptIDs = std::vector<std::string> {};
    }

    decoded.kind = presentText(member("nativeKind"));
    decoded.detail = presentText(member("nativeDetail"));
    decoded.timestamp = presentNumber(member("timestamp"));
    decoded.toolStats = presentJSON(member("nativeToolStats"));
    decoded.nativeSubagent = presentJSON(member("nativeSubagent"));
    decoded.nativeAgentDelivery = presentJSON(member("nativeAgentDelivery"));
    decoded.nativeInherited = presentJSON(member("nativeInherited"));
    decoded.stopReason = presentText(member("nativeStopReason"));

    // Only a reply's non-empty usage object counts; every other message reads
    // with a null usage, so readers never meet an absent one.
    const JSON::Object* usage = member("usage").objectIfAny();
    decoded.usage = (decoded.role == "assistant" && usage && !usage->empty()) ? member("usage") : JSON();

    decoded.contextUsageBinding = presentText(member("nativeContextUsageBinding"));
    decoded.turn = presentText(member("nativeTurn"));
    decoded.modelMs = presentNumber(member("nativeModelMs"));
    decoded.taskRootID = presentText(member("nativeTaskRoot"));
    decoded.taskExecutionID = presentText(member("nativeTaskExecution"));
    decoded.inputLane = presentText(member("nativeInputLane"));
    decoded.compaction = presentJSON(compactionMember);
    decoded.retainedOutput = presentText(member("nativeRetainedOutput"));

    const JSON& noteMember = member("nativeContextNote");
    const std::string* noteKind = JSON::member(noteMember, "kind").stringIfAny();
    const std::string* noteText = JSON::member(noteMember, "text").stringIfAny();
    if (noteKind && noteText)
        decoded.contextNote = ContextNote { *noteKind, *noteText };
    return decoded;
}

void ChatMessage::settleReplyUsage()
{
    if (role != "assistant")
        return;
    const JSON::Object* object = usage ? usage->objectIfAny() : nullptr;
    if (!object || object->empty())
        usage = JSON();
}

} // namespace quix
