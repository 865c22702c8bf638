#pragma once

// The rule a tool-call identifier received from a provider must satisfy
// before it is kept. The host and the application compile this one rule, so
// both accept exactly the same identifiers: a stored call that one of them
// keeps, the other never rejects.

#include <cstdint>
#include <string_view>

namespace quix::ProviderToolCallID {

// The most UTF-8 bytes an identifier may hold.
inline constexpr std::int64_t maxBytes = 1'048'576;

// True exactly when the identifier is not empty, holds at most maxBytes
// bytes and no ASCII control byte (below 0x20, or 0x7F). Spaces, punctuation
// and non-ASCII letters are all allowed. Never fails.
[[nodiscard]] bool isValid(std::string_view id) noexcept;

} // namespace quix::ProviderToolCallID
