#pragma once

// A chat's model-written brief: what the chat is about, in a few words, and
// how far into the chat that reading goes.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

// Its reading is lenient: a missing text is empty, missing keywords are
// none, a missing date is the distant past.
struct ChatBrief {
    std::string text;
    std::vector<std::string> keywords;
    std::optional<std::string> through;
    double at { distantPast };
    std::optional<std::int64_t> activity;

    // 0001-01-01 00:00:00 UTC in seconds since 2001.
    static constexpr double distantPast = -63114076800.0;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static ChatBrief fromJSON(const JSON& value);

    friend bool operator==(const ChatBrief&, const ChatBrief&) = default;
};

} // namespace quix::app
