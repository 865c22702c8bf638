#pragma once

// Where a side conversation starts: the parent's boundary (the snapshot of
// its model context a derived chat starts from) and the parent information
// the side keeps and later writes into its side-origin record.
//
// The parent information of derived chats is shared with forks; until the
// session builds it itself, a side takes it from here: the parent's id, the
// last boundary message as the cutoff, the digest of the boundary's ids, the
// moment, the instruction revision, the tool mode, the caching id and the
// parent's own withheld reasoning.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <string>
#include <vector>

namespace quix {

class AgentSession;

struct SideStart {
    std::vector<ChatMessage> boundary;
    JSON parentInfo;
};

// Runs on the parent's actor; never fails.
[[nodiscard]] SideStart sideStart(const AgentSession& parent, const std::string& capturedAt);

} // namespace quix
