#include "ChatSearch/ChatMerge.h"

namespace quix::app {

ChatRecord mergeChat(ChatRecord chat, const ChatRecord& stored, bool clearTitleTask)
{
    if (chat.organizationRevision.value_or(0) < stored.organizationRevision.value_or(0)) {
        if (stored.titleWasEdited == true || stored.titleWasGenerated == true)
            chat.title = stored.title;
        chat.pinnedAt = stored.pinnedAt;
        chat.archivedAt = stored.archivedAt;
        chat.titleWasEdited = stored.titleWasEdited;
        chat.titleWasGenerated = stored.titleWasGenerated;
        chat.topicID = stored.topicID;
        chat.organizationRevision = stored.organizationRevision;
    }
    if (chat.connectionRevision.value_or(0) < stored.connectionRevision.value_or(0)) {
        chat.profileID = stored.profileID;
        chat.model = stored.model;
        chat.thinkingLevel = stored.thinkingLevel;
        chat.contextWindow = stored.contextWindow;
        chat.maxOutputTokens = stored.maxOutputTokens;
        chat.modelOutputLimit = stored.modelOutputLimit;
        chat.outputBudgetVersion = stored.outputBudgetVersion;
        chat.connectionRevision = stored.connectionRevision;
        chat.journalRebind = stored.journalRebind;
    }
    if (chat.costLimitRevision.value_or(0) < stored.costLimitRevision.value_or(0)) {
        chat.costLimit = stored.costLimit;
        chat.costLimitRevision = stored.costLimitRevision;
    }
    const auto fill = [](auto& mine, const auto& theirs) {
        if (!mine)
            mine = theirs;
    };
    fill(chat.webhookOff, stored.webhookOff);
    fill(chat.parentSessionID, stored.parentSessionID);
    fill(chat.delegation, stored.delegation);
    fill(chat.subagentNumber, stored.subagentNumber);
    fill(chat.subagentTaskName, stored.subagentTaskName);
    fill(chat.delegationTask, stored.delegationTask);
    fill(chat.delegationIssue, stored.delegationIssue);
    if (stored.brief && (!chat.brief || chat.brief->at < stored.brief->at))
        chat.brief = stored.brief;
    if (!chat.titleTaskSessionID && !clearTitleTask)
        chat.titleTaskSessionID = stored.titleTaskSessionID;
    return chat;
}

ChatRecord applyChatTopicRule(ChatRecord chat, const std::optional<TopicRecord>& topic)
{
    if (!chat.topicID)
        return chat;
    if (!topic || topic->workspaceID != chat.workspaceID || !topic->isValid() || chat.workspaceID == "scratch")
        chat.topicID.reset();
    return chat;
}

} // namespace quix::app
