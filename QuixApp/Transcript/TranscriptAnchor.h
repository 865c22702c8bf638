#pragma once

// Where a chat's transcript was scrolled, kept so that the chat opens there
// again.

#include <string>
#include <string_view>

namespace quix::app {

struct TranscriptAnchor {
    std::string id;
    double offset { 0 };
    bool followsBottom { false };

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static TranscriptAnchor decode(std::string_view bytes);

    friend bool operator==(const TranscriptAnchor&, const TranscriptAnchor&) = default;
};

} // namespace quix::app
