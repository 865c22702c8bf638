#pragma once

// The display row of one chat message: its display object with the state of
// each of its tool calls filled in (live, recorded from its result, or held
// at the cost limit) and its earlier versions.

#include "Conversation/ChatMessage.h"
#include "Shared/MessageVersionLedger.h"
#include "Values/JSON.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

// What a row reads of the chat's tool state besides the message itself.
struct ToolCallSources {
    const std::map<std::string, JSON>* liveStates { nullptr };
    const std::map<std::string, std::string>* liveOwners { nullptr };
    // Tool-call id to the position of its result in `history`, for the
    // message whose row is made.
    const std::map<std::string, std::size_t>* recordedPositions { nullptr };
    const std::vector<ChatMessage>* history { nullptr };
    // When given, replaces the lookup through `recordedPositions`.
    const std::map<std::string, ChatMessage>* results { nullptr };
    const std::vector<std::string>* costPendingCalls { nullptr };
    bool reportsUnknownToolOutcomes { false };
};

// The state of a call whose result message is `result`.
[[nodiscard]] JSON recordedToolState(const JSON& call, const ChatMessage& result, bool reportsUnknownToolOutcomes);

// The state of a call held at the cost limit.
[[nodiscard]] JSON queuedToolState(const JSON& call);

// The "versions" member of a user message's row: its 1-based place among
// the versions of its group, the group's size and, for a group of at most 64,
// their ids; none for other messages and for a group of one.
[[nodiscard]] std::optional<JSON> rowVersions(const ChatMessage& message, const MessageVersionLedger& ledger);

// The row of `message`; `versions` is placed under "versions" when given.
// Never fails.
[[nodiscard]] JSON messageDisplayRow(const ChatMessage& message, const ToolCallSources& sources,
    const std::optional<JSON>& versions);

} // namespace quix
