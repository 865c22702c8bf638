#pragma once

// The model settings a connection remembers from its last changed chat, so
// that a new chat on that connection starts with them.

#include "Chats/ChatRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

struct ChatModelDefaults {
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::int64_t> outputBudgetVersion;

    // The chat's settings; the model text trimmed and kept only when it is 1
    // to 200 bytes without control bytes.
    [[nodiscard]] static ChatModelDefaults from(const ChatRecord& chat);
    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static ChatModelDefaults decode(std::string_view bytes);

    friend bool operator==(const ChatModelDefaults&, const ChatModelDefaults&) = default;
};

} // namespace quix::app
