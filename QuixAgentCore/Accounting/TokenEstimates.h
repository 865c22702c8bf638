#pragma once

// Token counts estimated on the host, without asking the gateway.
//
// The estimate is about four characters per token: a text of c UTF-16 code
// units counts (c + 3) / 4 tokens, so any text counts at least one token and
// only the empty text none. Chat messages count their text, thinking, tool
// calls and images (an image as 4,800 characters); provider request items
// count the texts a model reads and ignore their labels.
//
// The context estimate prefers what the gateway measured: the tokens the
// newest usable reply reported (the usage baseline) plus the estimate of the
// messages after it. A reply that was cut short (aborted, failed,
// interrupted) or reported nothing is no baseline. After a compaction the
// earlier baselines measured a context that no longer exists, so until a
// reply has measured the compacted context the estimate is pending.
//
// Every sum saturates at the largest signed 64-bit integer instead of
// overflowing, so no input, however large or hostile, makes an estimate
// fail or wrap. Members of the wrong JSON kind count as missing.
//
// Pure functions of their arguments.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quix {

// The estimated size of a chat's context.
struct ContextEstimate {
    // Estimated tokens of the context.
    std::int64_t tokens { 0 };
    // Tokens the baseline reply reported; 0 without a baseline.
    std::int64_t usageTokens { 0 };
    // Estimated tokens of the messages after the baseline reply; all
    // messages without one.
    std::int64_t trailingTokens { 0 };
    // Index of the baseline reply in the message list; absent without one.
    std::optional<std::int64_t> lastUsageIndex;

    friend bool operator==(const ContextEstimate&, const ContextEstimate&) = default;
};

namespace TokenEstimates {

// a + b, or the largest signed 64-bit integer when that overflows. Both are
// at least 0.
[[nodiscard]] std::int64_t saturatingSum(std::int64_t a, std::int64_t b) noexcept;

// Tokens of a count of UTF-16 code units, rounded up.
[[nodiscard]] std::int64_t tokensOfLength(std::size_t utf16Units) noexcept;
// Tokens of a UTF-8 text measured in UTF-16 code units, rounded up.
[[nodiscard]] std::int64_t tokensOfText(std::string_view text) noexcept;

// --- Chat messages ---------------------------------------------------------

[[nodiscard]] std::int64_t messageTokens(const ChatMessage& message);
// The sum over the replay-eligible messages; with `after`, only over those
// after that index.
[[nodiscard]] std::int64_t contextTokens(const std::vector<ChatMessage>& messages,
    std::optional<std::int64_t> after = std::nullopt);
// Total tokens of a reply's usage: its "totalTokens" when above 0, else the
// sum of its usable input, output and cache figures (0 when that overflows).
[[nodiscard]] std::int64_t usageTotal(const std::optional<JSON>& usage);
// The context estimate with the newest usable baseline.
[[nodiscard]] ContextEstimate estimate(const std::vector<ChatMessage>& messages);
// The same, or none ("pending") when the context was compacted and no reply
// since has measured it.
[[nodiscard]] std::optional<ContextEstimate> estimateSinceCompaction(const std::vector<ChatMessage>& messages);
// The usage object stored on a reply ({"input", "output", "cacheRead",
// "cacheWrite", "totalTokens"}) from a provider's usage and the profile's API
// style; none when the usage reports nothing.
[[nodiscard]] std::optional<JSON> normalizedUsage(const JSON& usage, std::string_view api);

// --- Provider request bodies -----------------------------------------------

// One provider input item or value.
[[nodiscard]] std::int64_t itemTokens(const JSON& item);
// The sum over the items of 8 + itemTokens(item).
[[nodiscard]] std::int64_t inputTokens(const std::vector<JSON>& items);
// The instructions and tool schemas of a request body.
[[nodiscard]] std::int64_t instructionTokens(const JSON& body);
// The whole request body.
[[nodiscard]] std::int64_t projectionTokens(const JSON& body);

} // namespace TokenEstimates

} // namespace quix
