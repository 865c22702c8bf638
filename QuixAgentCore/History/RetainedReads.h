#pragma once

// The full text of a long message and the complete input of a tool call,
// which the transcript shows only in part: "session.message.read" pages a
// message's reading or thinking text, "session.tool.input" returns one tool
// call's argument text, from the reply being streamed or from a retained
// message. Neither changes the session.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

struct MessageReadQuery {
    static constexpr std::int64_t messageIDBytes = 4096;
    static constexpr std::int64_t maxOffset = 134217728;
    static constexpr std::int64_t pageUnits = 16384;

    std::string messageID;
    bool thinking { false };
    std::int64_t offset { 0 };

    // Throws "invalid_params" "Invalid message id" and "invalid_range"
    // "Invalid numeric range".
    [[nodiscard]] static MessageReadQuery read(const JSON& params);
};

struct ToolInputQuery {
    std::string messageID;
    std::string callID;

    // Throws "invalid_params" "Invalid message id" and validateToolCallID's
    // errors.
    [[nodiscard]] static ToolInputQuery read(const JSON& params);
};

// The first message of `history` with that id; none when the session does
// not hold it.
[[nodiscard]] const ChatMessage* heldMessage(const AgentSession& session, const std::string& id);

// The message with `id` that the session retains, first in `history`, then,
// for a session that holds only its newest rows, among its older rows read
// through the older-row index once loaded (OlderRowIndex::load, with its
// errors); none when it retains none.
asio::awaitable<std::optional<ChatMessage>> retainedMessage(std::shared_ptr<AgentSession> session, std::string id);

// One page of the message's chosen text. Throws textPage's errors.
[[nodiscard]] JSON messageTextPage(const ChatMessage& message, const MessageReadQuery& query);

// The answer from the reply being streamed, when it is `messageID` and holds
// a card for the call; none otherwise. Call on the session's actor.
[[nodiscard]] std::optional<JSON> streamingToolInput(const AgentSession& session, const ToolInputQuery& query);
// The same over the streamed reply's id, its tool cards and the argument
// texts received so far.
[[nodiscard]] std::optional<JSON> streamingToolInput(const std::optional<std::string>& partialID,
    const std::map<std::string, JSON>& tools, const std::map<std::string, std::string>& inputs,
    const ToolInputQuery& query);

// The answer from a retained message. Throws "tool_call_missing" "That
// message does not retain this tool call".
[[nodiscard]] JSON retainedToolInput(const ChatMessage& message, const ToolInputQuery& query);

} // namespace quix
