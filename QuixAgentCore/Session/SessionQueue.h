#pragma once

// The chat's submission queue: the follow-up and steering lanes, the message
// being delivered, the command receipts with what the journal last took of
// them, the queue's pause and modes, and the queued-message edits.
//
// A message is in at most one place: a lane or `delivering`. The session's
// queue operations (AgentSession+Queue*.cpp, +Delivery.cpp, +QueueEdits.cpp)
// keep that; this component only holds the state and answers lookups.

#include "Journal/SessionStateRecord.h"
#include "Session/QueueEditRecords.h"
#include "Session/Submission.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quix {

struct SessionQueue {
    // Follow-ups (the "follow-up" lane): each opens a new turn.
    std::vector<Submission> queue;
    // Steering messages: they join the running turn.
    std::vector<Submission> steering;
    // The submission taken from its lane ("follow-up" or "steering") and
    // being delivered.
    std::optional<std::pair<std::string, Submission>> delivering;
    // One receipt {"commandId", "turnId", "status", "state"} per turn id,
    // newest 128.
    JSON::Array commands;
    std::uint64_t commandsGeneration { 0 };
    // `journaledCommands`, `wholeCommandsDue`, `commandChangeRecords` and
    // `journaledCommandsUncertain`.
    JournaledCommands journaled { {}, true, 0, false };
    bool queuePaused { false };
    std::string steeringMode { "one-at-a-time" };
    std::string followUpMode { "one-at-a-time" };
    // The open queued-message edit, the retained outcomes and their counters.
    QueueEditLedger queueEdits;
    // The journal was made durable once for the edits of this session object.
    bool queueEditJournalConfirmed { false };
    // Queued turns whose skills were refreshed since they were queued.
    std::set<std::string> skillRefreshedTurns;
    std::optional<std::string> skillUpdatedTurnID;

    // The queued message with this turn id, follow-ups first, with its lane
    // word in `lane` when given; null when it waits in neither lane.
    [[nodiscard]] const Submission* find(const std::string& turnID, std::string* lane = nullptr) const;
    // The lane word and index of a queued message: follow-ups first.
    [[nodiscard]] std::optional<std::pair<std::string, std::size_t>> place(const std::string& turnID) const;
    // Takes the turn out of both lanes.
    void remove(const std::string& turnID);
    // Both lanes are empty.
    [[nodiscard]] bool lanesEmpty() const noexcept { return queue.empty() && steering.empty(); }
    // Messages waiting, the one being delivered included.
    [[nodiscard]] std::size_t pendingCount() const noexcept;
    // A receipt names this turn.
    [[nodiscard]] bool hasReceipt(const std::string& turnID) const;
    // The receipt of this turn; null without one.
    [[nodiscard]] JSON* receipt(const std::string& turnID);
};

} // namespace quix
