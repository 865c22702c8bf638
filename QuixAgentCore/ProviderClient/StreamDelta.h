#pragma once

// One live fragment of a streamed reply, handed to the caller's delta
// receiver while the request runs: visible text, reasoning text, a tool-call
// fragment, or a part event of the reply's response timeline. Fragments are
// deltas, never the text so far.

#include "Shared/ResponseTimeline.h"

#include <string>
#include <utility>
#include <variant>

namespace quix {

struct StreamDelta {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Thinking {
        std::string text;
        friend bool operator==(const Thinking&, const Thinking&) = default;
    };
    // A tool-call fragment: the call id (a Responses item's "call_id"), the
    // tool's name and the newest piece of the argument text, empty when the
    // fragment only announces the call.
    struct Tool {
        std::string callID;
        std::string name;
        std::string arguments;
        friend bool operator==(const Tool&, const Tool&) = default;
    };

    // In this order: text, thinking, tool, part.
    std::variant<Text, Thinking, Tool, ResponsePartEvent> value;

    [[nodiscard]] static StreamDelta text(std::string text) { return { Text { std::move(text) } }; }
    [[nodiscard]] static StreamDelta thinking(std::string text) { return { Thinking { std::move(text) } }; }
    [[nodiscard]] static StreamDelta tool(std::string callID, std::string name, std::string arguments)
    {
        return { Tool { std::move(callID), std::move(name), std::move(arguments) } };
    }
    [[nodiscard]] static StreamDelta part(ResponsePartEvent event) { return { std::move(event) }; }

    friend bool operator==(const StreamDelta&, const StreamDelta&) = default;
};

} // namespace quix
