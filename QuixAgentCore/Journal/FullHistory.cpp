#include "Journal/FullHistory.h"

#include "Journal/SessionJournal.h"

namespace quix {

JournalReplayConsumer FullHistory::load(SessionJournal& journal, const std::string& sessionID,
    const std::optional<JSON>& binding, bool spendTracked, std::shared_ptr<const JournalReplayAppliers> appliers)
{
    return JournalReplay::replay(journal, sessionID, binding, spendTracked, JournalReplay::Resume::No, std::move(appliers));
}

FullHistory FullHistory::make(const JournalReplay& replay, const std::vector<ChatMessage>& liveHistory,
    const std::vector<TaskPresentationRecord>& liveTasks)
{
    std::map<std::string, const ChatMessage*> live;
    for (const ChatMessage& message : liveHistory)
        live.insert_or_assign(message.id, &message);

    FullHistory full;
    full.history = preferLiveMessages(replay.history, live);
    full.visible = preferLiveMessages(replay.visible, live);
    full.versions = MessageVersionStore { replay.versionTimelines, replay.versions };
    full.pendingRequestLinks = replay.pendingRequestLinks;
    full.rowSpans = replay.rowSpans;
    std::set<std::string> keep;
    for (const ChatMessage& message : full.visible)
        keep.insert(message.id);
    full.recentTaskPresentations = mergeTaskPresentations(replay.recentTaskPresentations, liveTasks, keep);
    return full;
}

std::vector<ChatMessage> FullHistory::preferLiveMessages(
    const std::vector<ChatMessage>& messages, const std::map<std::string, const ChatMessage*>& live)
{
    std::vector<ChatMessage> result;
    result.reserve(messages.size());
    for (const ChatMessage& message : messages) {
        auto found = live.find(message.id);
        result.push_back(found == live.end() ? message : *found->second);
    }
    return result;
}

std::vector<TaskPresentationRecord> FullHistory::mergeTaskPresentations(const std::vector<TaskPresentationRecord>& older,
    const std::vector<TaskPresentationRecord>& newer, const std::set<std::string>& keep)
{
    std::map<std::string, const TaskPresentationRecord*> newerByKey;
    for (const TaskPresentationRecord& record : newer)
        newerByKey.insert_or_assign(record.identityKey(), &record);

    std::vector<TaskPresentationRecord> merged;
    std::set<std::string> present;
    for (const TaskPresentationRecord& record : older) {
        std::string key = record.identityKey();
        auto replacement = newerByKey.find(key);
        merged.push_back(replacement == newerByKey.end() ? record : *replacement->second);
        present.insert(std::move(key));
    }
    for (const TaskPresentationRecord& record : newer) {
        std::string key = record.identityKey();
        if (present.insert(key).second)
            merged.push_back(*newerByKey.at(key));
    }

    std::erase_if(merged, [&](const TaskPresentationRecord& record) {
        return !record.lastSourceID || !keep.contains(*record.lastSourceID);
    });
    if (merged.size() > JournalReplay::recentTaskLimit)
        merged.erase(merged.begin(), merged.end() - static_cast<std::ptrdiff_t>(JournalReplay::recentTaskLimit));
    return merged;
}

} // namespace quix
