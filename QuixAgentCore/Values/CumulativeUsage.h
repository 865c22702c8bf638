#pragma once

// Token usage in one shape, whatever the provider reported.
//
// Providers report usage in different shapes and sometimes report nothing,
// values that are not counts, or counts that contradict each other. normalize
// turns a provider's usage object into one normalized object with fixed member
// names (input, output, cacheRead, cacheWrite, reasoning, total,
// inputIncludingCache), a status word per number ("reported", "unreported",
// "invalid", "overflow") under `status`, and the provider's value unchanged
// under `raw`. A number is present exactly when its status is "reported".
//
// CumulativeUsage adds normalized objects into running input and output
// totals. A total that has become absent stays absent, and its status keeps
// the word that ended it.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

struct CumulativeUsage {
    std::optional<std::int64_t> input { 0 };
    std::optional<std::int64_t> output { 0 };
    std::string inputStatus { "reported" };
    std::string outputStatus { "reported" };

    // The normalized usage object of a provider's usage value (a non-object
    // reads as the empty object). The dialect "openai-responses" counts cache
    // tokens inside input and reasoning inside output; "anthropic-messages"
    // adds cache tokens to input for inputIncludingCache; any other name gets
    // the general rules only. Never fails: problems become status words.
    [[nodiscard]] static JSON normalize(const JSON& usage, std::string_view dialect);

    // Adds a normalized usage object: inputIncludingCache (or input when that
    // member is missing) into the input total, output into the output total.
    void add(const JSON& normalized);

    // {input, output, inputStatus, outputStatus}; an absent total is null.
    [[nodiscard]] JSON jsonValue() const;
};

// a + b when a is present, both are finite, >= 0 and < 2^63, and the sum is
// finite and < 2^63; none otherwise.
[[nodiscard]] std::optional<double> addNonNegativeAmounts(std::optional<double> a, double b);

// The value when present, finite, >= 0 and < 2^63; none otherwise.
[[nodiscard]] std::optional<double> nonNegativeAmount(std::optional<double> value);

} // namespace quix
