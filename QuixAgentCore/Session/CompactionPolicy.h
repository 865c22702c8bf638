#pragma once

// The limits and shares by which a chat's context is compacted. The host
// opens chats with the values of `hostDefault()`.

#include <cstdint>

namespace quix {

struct CompactionPolicy {
    std::int64_t maximumAttempts { 11 };
    std::int64_t reserveTokens { 16384 };
    std::int64_t minimumSummaryTokens { 8192 };
    double growthShare { 0.15 };
    double taskStartShare { 0.7 };
    double replacementShare { 0.5 };
    double retainedShare { 0.3 };
    std::int64_t maximumRequestBytes { 33554432 };

    [[nodiscard]] static CompactionPolicy hostDefault() { return CompactionPolicy {}; }

    friend bool operator==(const CompactionPolicy&, const CompactionPolicy&) = default;
};

} // namespace quix
