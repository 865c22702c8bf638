#pragma once

// What the version commands and the retained reads need of the history
// loads: the session's complete history, and a message older than the rows
// the session holds. The loads themselves (the full history load, the
// older-row index) are built apart; until they are, these stand in for them
// and refuse what only they could answer.

#include "Conversation/ChatMessage.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

// Returns once the session holds its complete history. A session that holds
// only its newest rows is refused with "message_missing" "Message is not
// retained" until the full history load exists.
asio::awaitable<void> ensureFullHistory(std::shared_ptr<AgentSession> session);

// The message with `id` that the session retains, first in `history`, then
// among the older rows of its journal; none when it retains none. Runs on
// the session's actor between its own waits.
asio::awaitable<std::optional<ChatMessage>> retainedMessage(std::shared_ptr<AgentSession> session, std::string id);

} // namespace quix
