#pragma once

// Runs event sequences written as JSON texts through a ProviderAccumulator
// and writes down what came out as plain texts, so that tables of cases can
// compare deltas, replies and failures byte for byte.

#include "ProviderClient/ProviderAccumulator.h"

#include <optional>
#include <string>
#include <vector>

namespace quix::test {

// "text:<t>", "thinking:<t>" or "tool:<call id>|<name>|<fragment>".
inline std::string describe(const StreamDelta& delta)
{
    if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value))
        return "text:" + text->text;
    if (const auto* thinking = std::get_if<StreamDelta::Thinking>(&delta.value))
        return "thinking:" + thinking->text;
    if (const auto* tool = std::get_if<StreamDelta::Tool>(&delta.value))
        return "tool:" + tool->callID + "|" + tool->name + "|" + tool->arguments;
    return "part";
}

// "<id>|<name>|<canonical arguments>".
inline std::string describe(const ToolCall& call)
{
    return call.id + "|" + call.name + "|" + JSON::encodedData(call.arguments);
}

// "truncated=<b> status=<s> reason=<r> refusal=<b>", "-" for none.
inline std::string describeEnding(const ModelReply& reply)
{
    const ModelTerminalOutcome terminal = reply.terminal.value_or(ModelTerminalOutcome {});
    return std::string("truncated=") + (reply.truncated ? "true" : "false") + " status=" + terminal.status.value_or("-")
        + " reason=" + terminal.incompleteReason.value_or("-") + " refusal=" + (terminal.refusal ? "true" : "false");
}

struct Run {
    std::vector<std::string> deltas;
    // Set when an event or finish() threw: "<code>: <message>".
    std::optional<std::string> failure;
    // The index of the event that threw; the event count when finish() did.
    std::size_t failedAt { 0 };
    std::optional<ModelReply> reply;
};

inline Run run(const std::string& api, const std::vector<std::string>& events)
{
    Run result;
    ProviderAccumulator accumulator(api);
    for (std::size_t index = 0; index < events.size(); ++index) {
        try {
            for (const StreamDelta& delta : accumulator.consume(JSON::parse(events[index])))
                result.deltas.push_back(describe(delta));
        } catch (const AgentError& error) {
            result.failure = error.code + ": " + error.message;
            result.failedAt = index;
            return result;
        }
    }
    try {
        result.reply = accumulator.finish();
    } catch (const AgentError& error) {
        result.failure = error.code + ": " + error.message;
        result.failedAt = events.size();
    }
    return result;
}

// The canonical text of a reply's content parts.
inline std::string contentText(const ModelReply& reply)
{
    return JSON::encodedData(JSON(JSON::Array(reply.message.content.begin(), reply.message.content.end())));
}

inline std::vector<std::string> callTexts(const ModelReply& reply)
{
    std::vector<std::string> texts;
    for (const ToolCall& call : reply.calls)
        texts.push_back(describe(call));
    return texts;
}

} // namespace quix::test
