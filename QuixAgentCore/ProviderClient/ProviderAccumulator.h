#pragma once

// The fold of one provider attempt's reply into live deltas and one final
// ModelReply.
//
// A streamed reply arrives as server-sent events whose data is one JSON
// object each. The request path parses each event and hands it to consume(),
// in arrival order; consume() returns the delta to show live (visible text,
// reasoning text or a tool-call fragment) and keeps what the final reply is
// assembled from. A reply that is not streamed arrives as one whole response
// body and goes to acceptTerminal() instead. At the end of the transfer,
// finish() checks the terminal state and assembles the reply.
//
// Two wire dialects are understood, chosen once by the profile's API style:
// the OpenAI Responses events ("openai-responses") and the Anthropic Messages
// events (every other style). Each dialect's ordering rules are enforced;
// a violation ends the attempt with an AgentError:
//
//   "invalid_stream"       an event out of order or without its index
//   "incomplete_stream"    Messages stopped with a block or its stop reason
//                          missing, or the stream ended before its terminal
//                          event (finish)
//   "tool_argument_limit"  one call's argument text over 2 MiB
//   "invalid_tool_calls"   two calls with one identity (finish)
//
// The 2 MiB limit bounds what streamed fragments can pile up for one tool
// call: the accumulated text is measured after each append. Argument text
// that arrives whole (an arguments "done" event, an output item, the "input"
// of a Messages tool block, a terminal or whole-JSON response) is not
// measured; it came in one event or body, which the 64 MiB response limit
// already bounds.
//
// Above all, finish() never produces a reply from a stream that did not reach
// its terminal event, so no tool call of a half-received reply can run.
//
// A value owned by the one task that reads the attempt's stream; after a
// failure it is not used again.

#include "ProviderClient/ModelReply.h"
#include "ProviderClient/StreamDelta.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class ProviderAccumulator {
public:
    // The most UTF-8 bytes one tool call's argument text may hold.
    static constexpr std::int64_t toolArgumentLimit = 2'097'152;

    // An empty accumulator for the API style: "openai-responses" selects the
    // Responses dialect, any other style the Messages dialect.
    explicit ProviderAccumulator(std::string api);

    // Folds one event and returns the delta it yields, if any. Throws the
    // "provider_failed" error of a provider error event (changing nothing),
    // the errors listed above, the JSON parser's error for tool arguments of
    // a Messages block that do not parse, and the errors of acceptTerminal()
    // for a Responses terminal event. An event without a string "type", or of
    // a type the dialect does not list, yields nothing and changes nothing.
    // (The failure rules call this apply.)
    std::vector<StreamDelta> consume(const JSON& event);

    // Whether the event starts or ends an output item (Responses) or a
    // content block (Messages). A missing or non-string "type" gives false.
    [[nodiscard]] bool isItemStart(const JSON& event) const;
    // (The failure rules call this isItemDone.)
    [[nodiscard]] bool isItemEnd(const JSON& event) const;

    // Takes the terminal response object (a Responses terminal event's
    // "response", or a whole response body) and makes the accumulator
    // terminal, whatever the checks then decide. Throws the "provider_failed"
    // error of a Responses response whose "status" is not "completed" or
    // "incomplete", or of an "anthropic-messages" response whose "type" is not
    // "message".
    // (The failure rules call this absorbResponse.)
    void acceptTerminal(JSON response);

    // The failure an incomplete terminal Responses reply stands for: none for
    // the reason "max_output_tokens" (a truncated reply) and whenever the
    // accumulator is not a terminal, incomplete Responses reply.
    [[nodiscard]] std::optional<AgentError> incompleteFailure() const;

    // The reply of a terminal accumulator. Throws "incomplete_stream" when the
    // terminal event never came, the incomplete failure, "invalid_stream"
    // "Missing terminal output array", the checks of a call's id and name, and
    // "invalid_tool_calls" "Duplicate tool identities". Changes nothing: a
    // second call gives the same reply with a fresh message id. (The failure
    // rules call this reply.)
    [[nodiscard]] ModelReply finish() const;

    [[nodiscard]] const std::string& api() const { return api_; }
    [[nodiscard]] bool isTerminal() const { return terminal_; }
    // The response object as accumulated so far.
    [[nodiscard]] const JSON& root() const { return root_; }

private:
    // Texts appended to a Messages block by its deltas. They are kept beside
    // the block, not in it, so that a long reply is not copied on every
    // fragment; they are written into the block when the message stops.
    struct BlockTexts {
        std::optional<std::string> text;
        std::optional<std::string> thinking;
        std::optional<std::string> signature;
    };

    std::vector<StreamDelta> consumeResponses(const std::string& type, const JSON& event);
    std::vector<StreamDelta> consumeMessages(const std::string& type, const JSON& event);
    std::vector<StreamDelta> consumeBlockDelta(std::int64_t index, const JSON& delta);
    void stopMessage();
    void writeBlockTexts();
    // Appends a fragment to the argument text of an index and checks its size.
    void appendArguments(std::int64_t index, const std::string& fragment);
    // Throws "tool_argument_limit" for a text of more than the limit's bytes.
    static void checkArgumentSize(std::int64_t bytes);

    std::string api_;
    bool responses_ { false };
    JSON root_ { JSON::Object {} };
    std::map<std::int64_t, JSON> items_;
    std::map<std::int64_t, std::string> arguments_;
    std::map<std::int64_t, std::string> thinking_;
    bool terminal_ { false };
    std::set<std::int64_t> openBlocks_;
    std::map<std::int64_t, BlockTexts> blockTexts_;
};

} // namespace quix
