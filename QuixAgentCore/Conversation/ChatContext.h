#pragma once

// The messages a chat sends to the model, each under a stamp.
//
// A request's input is built from the whole context, and comparing every
// message with the copy the input cache kept costs more than the one or two
// messages a step adds. A stamp settles it at once: every message that
// enters a context gets a stamp no other message of the process has had,
// and a message is never changed under its stamp (the context hands out
// only const access, and replacing the context stamps every message
// afresh). So a kept copy made under the same stamp is the message in
// every field.
//
// Not thread-safe: a session keeps one on its strand.

#include "Conversation/ChatMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quix {

class ChatContext {
public:
    ChatContext() = default;

    [[nodiscard]] const std::vector<ChatMessage>& messages() const noexcept { return messages_; }
    // One per message, in the same order; never 0.
    [[nodiscard]] std::span<const std::uint64_t> stamps() const noexcept { return stamps_; }

    // Read like the vector of its messages.
    [[nodiscard]] auto begin() const noexcept { return messages_.begin(); }
    [[nodiscard]] auto end() const noexcept { return messages_.end(); }
    [[nodiscard]] auto rbegin() const noexcept { return messages_.rbegin(); }
    [[nodiscard]] auto rend() const noexcept { return messages_.rend(); }
    [[nodiscard]] std::size_t size() const noexcept { return messages_.size(); }
    [[nodiscard]] bool empty() const noexcept { return messages_.empty(); }
    [[nodiscard]] const ChatMessage& operator[](std::size_t index) const noexcept { return messages_[index]; }

    void append(ChatMessage message);
    void assign(std::vector<ChatMessage> messages);

private:
    std::vector<ChatMessage> messages_;
    std::vector<std::uint64_t> stamps_;
};

} // namespace quix
