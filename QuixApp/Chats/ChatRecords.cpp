#include "Chats/ChatRecords.h"

#include "Records/RecordJSON.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <chrono>

namespace quix::app {

namespace {

bool containsControlCharacter(std::string_view text)
{
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F)
            return true;
    }
    return false;
}

// The host's rule for the identities of a link, so that both programs accept
// the same links.
bool isIdentity(std::string_view text)
{
    return !text.empty() && text.size() <= 512 && !containsControlCharacter(text);
}

} // namespace

std::int64_t currentMicroseconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

// --- SubagentLink ----------------------------------------------------------------

std::string SubagentLink::jsonText() const
{
    std::string callJSON = ObjectWriter()
                               .text("parentSessionID", call.parentSessionID)
                               .text("assistantMessageID", call.assistantMessageID)
                               .text("toolCallID", call.toolCallID)
                               .finish();
    return ObjectWriter()
        .integer("version", version)
        .text("delegationID", delegationID)
        .text("childSessionID", childSessionID)
        .text("budgetOwnerSessionID", budgetOwnerSessionID)
        .encoded("call", callJSON)
        .text("parentTurnID", parentTurnID)
        .text("parentExecutionID", parentExecutionID)
        .optionalText("parentAttemptID", parentAttemptID)
        .integer("depth", depth)
        .finish();
}

SubagentLink SubagentLink::fromJSON(const JSON& value)
{
    RecordReader reader(value, "sub-agent link");
    SubagentLink link;
    link.version = reader.integer("version");
    link.delegationID = reader.text("delegationID");
    link.childSessionID = reader.text("childSessionID");
    link.budgetOwnerSessionID = reader.text("budgetOwnerSessionID");
    const JSON* call = reader.find("call");
    if (!call)
        reader.fail("call");
    RecordReader callReader(*call, "sub-agent call key");
    link.call.parentSessionID = callReader.text("parentSessionID");
    link.call.assistantMessageID = callReader.text("assistantMessageID");
    link.call.toolCallID = callReader.text("toolCallID");
    link.parentTurnID = reader.text("parentTurnID");
    link.parentExecutionID = reader.text("parentExecutionID");
    link.parentAttemptID = reader.optionalText("parentAttemptID");
    link.depth = reader.integer("depth");
    return link;
}

bool SubagentLink::isValid() const
{
    if (version != 1 || depth != 1 || childSessionID == call.parentSessionID)
        return false;
    if (budgetOwnerSessionID != call.parentSessionID)
        return false;
    if (call.toolCallID.empty() || call.toolCallID.size() > 1'048'576 || containsControlCharacter(call.toolCallID))
        return false;
    for (std::string_view identity : { std::string_view(delegationID), std::string_view(childSessionID),
             std::string_view(budgetOwnerSessionID), std::string_view(call.parentSessionID),
             std::string_view(call.assistantMessageID), std::string_view(parentTurnID),
             std::string_view(parentExecutionID) })
        if (!isIdentity(identity))
            return false;
    return !parentAttemptID || isIdentity(*parentAttemptID);
}

// --- ChatRecord ------------------------------------------------------------------

ChatRecord ChatRecord::make(std::string id, std::string workspaceID, std::string title, std::string profileID)
{
    ChatRecord chat;
    chat.id = std::move(id);
    chat.workspaceID = std::move(workspaceID);
    chat.title = std::move(title);
    chat.profileID = std::move(profileID);
    chat.outputBudgetVersion = 1;
    chat.sidebarOrder = currentMicroseconds();
    return chat;
}

std::string ChatRecord::jsonText() const
{
    ObjectWriter writer;
    writer.text("id", id)
        .text("workspaceID", workspaceID)
        .text("title", title)
        .optionalText("path", path)
        .text("profileID", profileID)
        .text("toolMode", toolMode)
        .boolean("imported", imported)
        .optionalBoolean("connectionTest", connectionTest)
        .optionalText("model", model)
        .optionalText("thinkingLevel", thinkingLevel)
        .optionalInteger("contextWindow", contextWindow)
        .optionalInteger("maxOutputTokens", maxOutputTokens)
        .optionalInteger("modelOutputLimit", modelOutputLimit)
        .optionalInteger("outputBudgetVersion", outputBudgetVersion)
        .optionalInteger("sidebarOrder", sidebarOrder)
        .optionalInteger("lastActivityAt", lastActivityAt)
        .optionalNumber("pinnedAt", pinnedAt)
        .optionalNumber("archivedAt", archivedAt)
        .optionalBoolean("titleWasEdited", titleWasEdited)
        .optionalBoolean("titleWasGenerated", titleWasGenerated)
        .optionalText("titleTaskSessionID", titleTaskSessionID);
    if (brief)
        writer.encoded("brief", brief->jsonText());
    writer.optionalText("backgroundTask", backgroundTask)
        .optionalText("sourceSessionID", sourceSessionID)
        .optionalText("backgroundTaskNotice", backgroundTaskNotice)
        .optionalNumber("backgroundTaskStartedAt", backgroundTaskStartedAt)
        .optionalNumber("backgroundTaskEndedAt", backgroundTaskEndedAt)
        .optionalText("backgroundTaskOutcome", backgroundTaskOutcome)
        .optionalText("backgroundTaskResult", backgroundTaskResult)
        .optionalInteger("organizationRevision", organizationRevision)
        .optionalText("topicID", topicID)
        .optionalText("parentSessionID", parentSessionID);
    if (delegation)
        writer.encoded("delegation", delegation->jsonText());
    writer.optionalInteger("subagentNumber", subagentNumber)
        .optionalText("subagentTaskName", subagentTaskName)
        .optionalText("delegationTask", delegationTask)
        .optionalText("delegationIssue", delegationIssue);
    if (costLimit)
        writer.encoded("costLimit", costLimit->jsonText());
    writer.optionalInteger("costLimitRevision", costLimitRevision)
        .optionalBoolean("webhookOff", webhookOff)
        .optionalInteger("connectionRevision", connectionRevision)
        .optionalBoolean("journalRebind", journalRebind);
    return writer.finish();
}

ChatRecord ChatRecord::fromJSON(const JSON& value)
{
    RecordReader reader(value, "chat");
    ChatRecord chat;
    chat.id = reader.text("id");
    chat.workspaceID = reader.text("workspaceID");
    chat.title = reader.text("title");
    chat.path = reader.optionalText("path");
    chat.profileID = reader.text("profileID");
    chat.toolMode = reader.optionalText("toolMode").value_or("editing");
    chat.imported = reader.optionalBoolean("imported").value_or(false);
    chat.connectionTest = reader.optionalBoolean("connectionTest");
    chat.model = reader.optionalText("model");
    chat.thinkingLevel = reader.optionalText("thinkingLevel");
    chat.contextWindow = reader.optionalInteger("contextWindow");
    chat.maxOutputTokens = reader.optionalInteger("maxOutputTokens");
    chat.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    chat.outputBudgetVersion = reader.optionalInteger("outputBudgetVersion");
    chat.sidebarOrder = reader.optionalInteger("sidebarOrder");
    chat.lastActivityAt = reader.optionalInteger("lastActivityAt");
    chat.pinnedAt = reader.optionalNumber("pinnedAt");
    chat.archivedAt = reader.optionalNumber("archivedAt");
    chat.titleWasEdited = reader.optionalBoolean("titleWasEdited");
    chat.titleWasGenerated = reader.optionalBoolean("titleWasGenerated");
    chat.titleTaskSessionID = reader.optionalText("titleTaskSessionID");
    if (const JSON* brief = reader.find("brief")) {
        // A brief that cannot be read never fails the chat.
        try {
            chat.brief = ChatBrief::fromJSON(*brief);
        } catch (const AgentError&) {
            chat.brief.reset();
        }
    }
    chat.backgroundTask = reader.optionalText("backgroundTask");
    chat.sourceSessionID = reader.optionalText("sourceSessionID");
    chat.backgroundTaskNotice = reader.optionalText("backgroundTaskNotice");
    chat.backgroundTaskStartedAt = reader.optionalNumber("backgroundTaskStartedAt");
    chat.backgroundTaskEndedAt = reader.optionalNumber("backgroundTaskEndedAt");
    chat.backgroundTaskOutcome = reader.optionalText("backgroundTaskOutcome");
    chat.backgroundTaskResult = reader.optionalText("backgroundTaskResult");
    chat.organizationRevision = reader.optionalInteger("organizationRevision");
    chat.topicID = reader.optionalText("topicID");
    chat.parentSessionID = reader.optionalText("parentSessionID");
    if (const JSON* delegation = reader.find("delegation"))
        chat.delegation = SubagentLink::fromJSON(*delegation);
    chat.subagentNumber = reader.optionalInteger("subagentNumber");
    if (chat.subagentNumber && *chat.subagentNumber < 1)
        chat.subagentNumber.reset();
    chat.subagentTaskName = reader.optionalText("subagentTaskName");
    chat.delegationTask = reader.optionalText("delegationTask");
    chat.delegationIssue = reader.optionalText("delegationIssue");
    if (const JSON* limit = reader.find("costLimit"))
        chat.costLimit = CostLimit::fromJSON(*limit);
    chat.costLimitRevision = reader.optionalInteger("costLimitRevision");
    chat.webhookOff = reader.optionalBoolean("webhookOff");
    chat.connectionRevision = reader.optionalInteger("connectionRevision");
    chat.journalRebind = reader.optionalBoolean("journalRebind");
    return chat;
}

ChatRecord ChatRecord::decode(std::string_view bytes)
{
    return fromJSON(parseRecordJSON(bytes, "chat"));
}

std::int64_t ChatRecord::activityKey() const
{
    return std::max(lastActivityAt.value_or(0), sidebarOrder.value_or(0));
}

bool ChatRecord::sidebarPrecedes(const ChatRecord& a, std::int64_t aKey, const ChatRecord& b, std::int64_t bKey)
{
    const bool aPinned = a.pinnedAt.has_value();
    const bool bPinned = b.pinnedAt.has_value();
    if (aPinned != bPinned)
        return aPinned;
    if (aKey != bKey)
        return aKey > bKey;
    return a.id < b.id;
}

std::optional<std::string> lineageParent(const ChatRecord& chat)
{
    if (chat.delegation)
        return chat.delegation->budgetOwnerSessionID;
    if (isSideChat(chat))
        return chat.parentSessionID;
    return std::nullopt;
}

bool isSideChat(const ChatRecord& chat)
{
    if (chat.delegation || !chat.path)
        return false;
    const std::string_view path = *chat.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last == "side_" + chat.id + ".jsonl";
}

std::string defaultJournalPath(const std::string& stateFolder, const ChatRecord& chat)
{
    std::string folder = stateFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "Workspaces/" + chat.workspaceID + "/Sessions/" + chat.id + ".jsonl";
}

void sortInSidebarOrder(std::vector<ChatRecord>& chats)
{
    std::stable_sort(chats.begin(), chats.end(), [](const ChatRecord& a, const ChatRecord& b) {
        return ChatRecord::sidebarPrecedes(a, a.activityKey(), b, b.activityKey());
    });
}

// --- WorkspaceRecord ---------------------------------------------------------------

std::string WorkspaceRecord::jsonText() const
{
    return ObjectWriter().text("id", id).text("path", path).boolean("trusted", trusted).texts("paths", paths).finish();
}

WorkspaceRecord WorkspaceRecord::fromJSON(const JSON& value)
{
    RecordReader reader(value, "project");
    WorkspaceRecord workspace;
    workspace.id = reader.text("id");
    workspace.path = reader.text("path");
    workspace.trusted = reader.boolean("trusted");
    workspace.paths = reader.optionalTexts("paths").value_or(std::vector<std::string> {});
    return workspace;
}

// --- ProfileRecord -------------------------------------------------------------------

ProfileRecord ProfileRecord::newLiteLLMConnection()
{
    ProfileRecord profile;
    profile.id = randomUUIDText();
    profile.revision = randomUUIDText();
    profile.name = "LiteLLM connection";
    profile.providerId = "litellm";
    profile.api = "openai-responses";
    return profile;
}

std::string ProfileRecord::jsonText() const
{
    return ObjectWriter()
        .text("id", id)
        .text("revision", revision)
        .text("name", name)
        .text("providerId", providerId)
        .text("modelId", modelId)
        .text("api", api)
        .text("baseUrl", baseUrl)
        .integer("contextWindow", contextWindow)
        .integer("maxOutputTokens", maxOutputTokens)
        .optionalInteger("modelOutputLimit", modelOutputLimit)
        .optionalText("advancedJSON", advancedJSON)
        .optionalText("catalogUrl", catalogUrl)
        .optionalText("miniModelId", miniModelId)
        .optionalText("reasoningReplay", reasoningReplay)
        .finish();
}

ProfileRecord ProfileRecord::fromJSON(const JSON& value)
{
    RecordReader reader(value, "connection");
    ProfileRecord profile;
    profile.id = reader.text("id");
    profile.revision = reader.text("revision");
    profile.name = reader.text("name");
    profile.providerId = reader.text("providerId");
    profile.modelId = reader.text("modelId");
    profile.api = reader.text("api");
    profile.baseUrl = reader.text("baseUrl");
    profile.contextWindow = reader.integer("contextWindow");
    profile.maxOutputTokens = reader.integer("maxOutputTokens");
    profile.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    profile.advancedJSON = reader.optionalText("advancedJSON");
    profile.catalogUrl = reader.optionalText("catalogUrl");
    profile.miniModelId = reader.optionalText("miniModelId");
    profile.reasoningReplay = reader.optionalText("reasoningReplay");
    return profile;
}

JSON ProfileRecord::wireParams() const
{
    JSONObject object;
    if (advancedJSON) {
        try {
            JSON advanced = JSON::parse(*advancedJSON);
            if (const JSONObject* members = advanced.objectIfAny())
                object = *members;
        } catch (const AgentError&) {
            // Not JSON: the start object stays empty.
        }
    }
    object.set("id", JSON(id));
    object.set("revision", JSON(revision));
    object.set("providerId", JSON(providerId));
    object.set("modelId", JSON(modelId));
    object.set("api", JSON(api));
    object.set("baseUrl", JSON(baseUrl));
    object.set("contextWindow", JSON(static_cast<double>(contextWindow)));
    object.set("maxOutputTokens", JSON(static_cast<double>(maxOutputTokens)));
    if (modelOutputLimit)
        object.set("modelOutputLimit", JSON(static_cast<double>(*modelOutputLimit)));
    else
        object.erase("modelOutputLimit");
    if (reasoningReplay == "never")
        object.set("reasoningReplay", JSON("never"));
    return JSON(std::move(object));
}

} // namespace quix::app
