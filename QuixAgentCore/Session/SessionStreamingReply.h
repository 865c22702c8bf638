#pragma once

// The assistant reply that is streaming: its id, the text, reasoning and tool
// calls received so far, its timeline of response parts and the
// request-ledger message that follows it. A run's end forgets it; the next
// reply starts over.
//
// Beside it, the side file that keeps what streamed when the host dies
// mid-reply: the log, its scheduled flush and whether the log must outlive
// the run because the reply could not be journaled.

#include "Concurrency/Task.h"
#include "Journal/PartialReplyLog.h"
#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

struct SessionStreamingReply {
    ResponseTimeline partialTimeline;
    std::optional<std::string> partialLedgerID;
    std::optional<std::string> partialID;
    std::string partialText;
    std::string partialThinking;
    std::map<std::string, JSON> partialTools;
    std::vector<std::string> partialToolOrder;
    std::set<std::string> partialToolSeen;
    std::map<std::string, std::string> partialToolInputs;
    // Raised by every reply that begins, so a result about an older reply is
    // recognised.
    std::uint64_t partialGeneration { 0 };
    std::optional<double> partialStartedAt;

    // The side file of the reply; made by the first entry worth keeping.
    std::unique_ptr<PartialReplyLog> log;
    // The flush due within the batch window, when one is scheduled. Raising
    // the generation disowns a flush whose wait is already over.
    TaskHandle scheduledFlush;
    std::uint64_t flushGeneration { 0 };
    // The reply could not be journaled: the side file holds the only copy
    // and stays on disk for the next open.
    bool unsaved { false };

    // Forgets the reply (its id, ledger, text, reasoning and tool calls); the
    // timeline and the generation stay. Never fails.
    void forget();
};

} // namespace quix
