#pragma once

// Whether a chat reopened from its journal is still paused at the cost
// limit, and which side chats still hold it, decided from its last state
// record and the state of the chats around it.
//
// A family that reached its shared limit may have been stopped half way: the
// root paused and asked its side chats to pause, and some confirmed before
// the host went away. The saved lists are therefore checked against what the
// other journals say now: a pending side pause counts only while that side
// chat is still registered, its journal exists and it still has work; and a
// chat that was not paused itself stays paused when an ancestor lists it.

#include "Values/JSON.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

// What the restoration reads of other chats. Reads take no writer lock and
// read a journal at most up to its size when it was opened.
class ChatStateSource {
public:
    struct ChatState {
        // The chat's last native state, none when it has none.
        std::optional<JSON> state;
        // isChatBusy of that state and the chat's family.
        bool busy { false };
    };

    virtual ~ChatStateSource() = default;
    // Whether the chat's journal exists in the folder. Throws the journal
    // lookup's AgentError.
    [[nodiscard]] virtual bool hasJournal(const std::string& sessionID) const = 0;
    // Reads the chat's journal. Throws the reader's errors.
    [[nodiscard]] virtual ChatState readChatState(const std::string& sessionID) const = 0;
    // The parent a side chat was opened from, none when it has no side origin.
    [[nodiscard]] virtual std::optional<std::string> sideOriginParent(const std::string& sessionID) const = 0;
};

// Finds no other chat: every journal is missing.
class NoChatStateSource final : public ChatStateSource {
public:
    [[nodiscard]] bool hasJournal(const std::string&) const override { return false; }
    [[nodiscard]] ChatState readChatState(const std::string&) const override { return {}; }
    [[nodiscard]] std::optional<std::string> sideOriginParent(const std::string&) const override { return std::nullopt; }
};

struct CostPauseRestoration {
    bool paused { false };
    std::vector<std::string> members;
    std::vector<std::string> pending;

    friend bool operator==(const CostPauseRestoration&, const CostPauseRestoration&) = default;
};

// A chat is busy when its state is paused at the cost limit, active, has
// queued or steering messages or a delivery, or its family has a child turn
// queued, running or stopping (`familyBusy`). A state that is not an object
// counts as empty.
[[nodiscard]] bool isChatBusy(const std::optional<JSON>& state, bool familyBusy);

// Whether an ancestor of `sessionID`, starting at `parent`, lists it among
// its pending side pauses or paused members. The walk stops at a chat
// without journal or side origin, at a repeated id and after 128 chats.
// Throws the source's errors.
[[nodiscard]] bool isListedByAncestor(const std::string& sessionID, const std::string& parent, const ChatStateSource& source);

// The restored pause of a chat from its last state (`state`), its parent
// information, whether it is busy itself and its registered side members.
// Throws the source's errors.
[[nodiscard]] CostPauseRestoration restoreCostPause(const std::optional<JSON>& state, const std::string& sessionID,
    const JSON& parentInfo, bool selfBusy, const std::set<std::string>& sideMembers, const ChatStateSource& source);

} // namespace quix
