#include "Conversation/ChatContext.h"

#include <atomic>

namespace quix {

namespace {

// Shared by every context of the process, so a stamp never names two
// messages, not even in two chats or after a context was replaced.
std::uint64_t nextStamp() noexcept
{
    static std::atomic<std::uint64_t> last { 0 };
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

void ChatContext::append(ChatMessage message)
{
    stamps_.reserve(stamps_.size() + 1);
    messages_.push_back(std::move(message));
    stamps_.push_back(nextStamp());
}

void ChatContext::assign(std::vector<ChatMessage> messages)
{
    std::vector<std::uint64_t> stamps;
    stamps.reserve(messages.size());
    for (std::size_t index = 0; index < messages.size(); ++index)
        stamps.push_back(nextStamp());
    messages_ = std::move(messages);
    stamps_ = std::move(stamps);
}

} // namespace quix
