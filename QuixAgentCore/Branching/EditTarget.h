#pragma once

// Finding the message an edit starts from, with the edit's replay plan, in a
// chat that holds only a recent window of its history in memory.
//
// The plan is made over the whole history as the edit preparation index
// replays it, with every message the session holds put in place of its light
// copy (the session's copy is the newer one). The message itself is the
// session's when it holds it, and is otherwise read back whole from its
// latest journal line.

#include "Branching/EditPreparationScan.h"
#include "Branching/HistoricalBranch.h"
#include "Conversation/ChatMessage.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quix::EditTarget {

struct Target {
    HistoricalBranch::ReplayPlan plan;
    ChatMessage message;
};

// Throws the plan's "edit_target" refusals; AgentError "edit_target" "The
// message is not retained." when the message is neither held nor indexed,
// "edit_target" "The original input could not be read." when its line does
// not read back; openSource's "edit_changed" errors.
[[nodiscard]] Target resolve(const std::string& messageID, const EditPreparationIndex::Index& index,
    const std::filesystem::path& url, const std::vector<ChatMessage>& history, const std::vector<ChatMessage>& context,
    const JournalReplayAppliers& appliers);

} // namespace quix::EditTarget
