#pragma once

// "session.history" without version 2: a page of the chat's visible rows
// that ends before a position, at most 40 rows and 300,000 encoded bytes
// (unless one row alone is larger), with the position it starts at so the
// caller can ask for the page before it. Made from the rows in memory alone.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quix::MessagePages {

inline constexpr std::int64_t pageRows = 40;
inline constexpr std::int64_t pageBytes = 300000;

// Whether the params select this form: `version` is not the integer 2.
[[nodiscard]] bool isLegacyRequest(const JSON& params);
// `before` when it is an integral number in the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> before(const JSON& params);

// The page {messages, before, total}. Never fails.
[[nodiscard]] JSON page(const std::vector<ChatMessage>& visible, std::optional<std::int64_t> before,
    const std::function<JSON(const ChatMessage&)>& displayRow);

} // namespace quix::MessagePages
