#pragma once

// The full state of an edit's new branch, for a chat that holds only a recent
// window of its history in memory.
//
// An edit turns the chat into the branch its replay plan names: the kept
// messages become the model context, and the visible rows up to the edited
// message stay shown. With a partial history most of those messages exist
// only as light copies in the edit preparation index, so before the edit
// commits, the build reads the missing ones back whole from the journal,
// off the session, and puts them together with what the session holds. The
// result is exactly what a replay of the journal gives once the branch entry
// is written: messages held in memory are taken as they are, messages read
// back are closed the way a replay closes unfinished work.

#include "Branching/EditPreparationScan.h"
#include "Branching/HistoricalBranch.h"
#include "Conversation/ChatMessage.h"
#include "Shared/MessageVersionLedger.h"
#include "Values/TaskPresentation.h"
#include "Journal/JournalCheckpoint.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct EditAdoption {
    // The index replay's history messages that the branch needs, in journal
    // order, each whole.
    std::vector<ChatMessage> history;
    // The older prefix: the visible rows before the first kept message.
    std::vector<ChatMessage> visible;
    // The kept messages, in the plan's order.
    std::vector<ChatMessage> context;
    // The row span used for each required id.
    std::map<std::string, JournalCheckpoint::Row> spans;
    std::int64_t olderRows { 0 };
    // The last branch marker among the older prefix.
    std::optional<std::string> lineage;
    MessageVersionLedger ledger;
    std::map<std::string, std::vector<std::string>> links;
    std::vector<TaskPresentationRecord> tasks;
    // The journal bytes the index read.
    std::uint64_t covered { 0 };

    // Builds the branch's state from the index, the plan, the session's
    // history and task records and the journal at `url`. Synchronous, with
    // blocking reads; touches no session. Throws AgentError "edit_target" "A
    // required historical input is not retained." for a required id without
    // a row span in the index replay, "edit_target" "A required historical
    // input could not be read." for a row not in memory that does not read
    // back, openSource's "edit_changed" errors, and Cancelled once
    // `cancellation` is set.
    [[nodiscard]] static EditAdoption build(const EditPreparationIndex::Index& index,
        const HistoricalBranch::ReplayPlan& plan, const std::filesystem::path& url,
        const std::vector<ChatMessage>& history, const std::vector<TaskPresentationRecord>& tasks,
        const JournalReplayAppliers& appliers, const HistoryLoadCancellation& cancellation);
};

} // namespace quix
