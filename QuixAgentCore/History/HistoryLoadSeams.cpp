#include "History/HistoryLoadSeams.h"

#include "History/RetainedReads.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"

namespace quix {

asio::awaitable<void> ensureFullHistory(std::shared_ptr<AgentSession> session)
{
    const bool partial = co_await session->perform([](AgentSession& s) {
        if (s.closed())
            throw AgentError("session_closed", "The conversation is closed");
        return s.partialHistory();
    });
    // FIXME: a chat that holds only its newest rows waits for the full
    // history load here once it exists; until then nothing older than those
    // rows is retained for a read.
    if (partial)
        throw AgentError("message_missing", "Message is not retained");
}

asio::awaitable<std::optional<ChatMessage>> retainedMessage(std::shared_ptr<AgentSession> session, std::string id)
{
    // FIXME: a chat that holds only its newest rows loads its older-row
    // index once here and reads the message from the journal through it.
    co_return co_await session->perform([&id](AgentSession& s) -> std::optional<ChatMessage> {
        if (const ChatMessage* held = heldMessage(s, id))
            return *held;
        return std::nullopt;
    });
}

} // namespace quix
