#pragma once

// A chat's complete history, loaded when a session holds only its recent part.
//
// After an edit is adopted a session may keep only the rows near its context
// in memory and leave older rows in the journal. Forking from a reply, a
// fork's context and paging older rows in full need every message, so the
// session replays the whole journal once and installs the result. Messages
// may have changed in memory since they were journaled (a card revised, a
// reply finished), so the live copy of a message wins over the replayed one.
//
// Task presentation records come from two lists (the replay's and the live
// session's); they merge by the task's identity, the newer content taking
// the older position, and only records anchored at a visible row are kept.

#include "Conversation/ChatMessage.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "History/Versions/MessageVersionStore.h"
#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class SessionJournal;

struct FullHistory {
    std::vector<ChatMessage> history;
    std::vector<ChatMessage> visible;
    // The ledger with the timelines of the versions edits left behind.
    MessageVersionStore versions;
    std::map<std::string, std::vector<std::string>> pendingRequestLinks;
    std::map<std::string, JournalCheckpoint::Row> rowSpans;
    // At most 64.
    std::vector<TaskPresentationRecord> recentTaskPresentations;

    // Replays the whole journal from its first record (never from a
    // checkpoint) with `appliers`. Throws the replay's errors.
    [[nodiscard]] static JournalReplayConsumer load(SessionJournal& journal, const std::string& sessionID,
        const std::optional<JSON>& binding, bool spendTracked, std::shared_ptr<const JournalReplayAppliers> appliers);

    // The full history of a finished replay merged with the session's live
    // messages and task records. Never fails.
    [[nodiscard]] static FullHistory make(const JournalReplay& replay, const std::vector<ChatMessage>& liveHistory,
        const std::vector<TaskPresentationRecord>& liveTasks);

    // Each message replaced by the live message of the same id, when there is
    // one (of live messages sharing an id, the later one counts).
    [[nodiscard]] static std::vector<ChatMessage> preferLiveMessages(
        const std::vector<ChatMessage>& messages, const std::map<std::string, const ChatMessage*>& live);

    // `older` with each record replaced by newer's record of the same task,
    // then newer's other records appended; only records whose lastSourceID is
    // in `keep` remain, at most the last 64.
    [[nodiscard]] static std::vector<TaskPresentationRecord> mergeTaskPresentations(
        const std::vector<TaskPresentationRecord>& older, const std::vector<TaskPresentationRecord>& newer,
        const std::set<std::string>& keep);
};

} // namespace quix
