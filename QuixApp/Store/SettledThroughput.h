#pragma once

// The output speed figure every usage view shows: summed output tokens over
// summed output duration, never an average of per-request speeds.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

struct SettledThroughput {
    double decodeMilliseconds { 0 };
    double outputTokens { 0 };
    std::int64_t samples { 0 };
    std::int64_t requests { 0 };

    [[nodiscard]] std::string jsonText() const;
    // A missing or null key reads as 0; a value of the wrong type fails.
    [[nodiscard]] static SettledThroughput fromJSON(const JSON& value);

    // Output tokens per second, or none when the record gives no figure.
    [[nodiscard]] std::optional<double> outputTokensPerSecond() const noexcept;

    friend bool operator==(const SettledThroughput&, const SettledThroughput&) = default;
};

} // namespace quix::app
