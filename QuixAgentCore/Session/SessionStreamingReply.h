#pragma once

// The assistant reply that is streaming: its id, the text, reasoning and tool
// calls received so far, its timeline of response parts and the
// request-ledger message that follows it. A run's end forgets it; the next
// reply starts over.

#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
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

    // Forgets the reply (its id, ledger, text, reasoning and tool calls); the
    // timeline and the generation stay. Never fails.
    void forget();
};

} // namespace quix
