// Feeds arbitrary bytes to the server-sent event parser, once whole and once
// cut into small pieces whose lengths come from the input's first byte.
//
// Properties that hold for every input:
//  - a failure is AgentError "invalid_sse" or "stream_limit" and nothing else;
//  - the cut feeding yields exactly the events of the whole feeding, and fails
//    exactly when it fails;
//  - every event's offsets lie within the bytes fed, in order.

#include "FuzzSupport.h"
#include "Transport/SSEParser.h"
#include "Values/AgentError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quix;

struct Outcome {
    std::vector<SSEEvent> events;
    std::optional<std::string> failure;
};

void checkFailure(const AgentError& error)
{
    if (error.code != "invalid_sse" && error.code != "stream_limit")
        fuzz::violated("the parser failed with an unexpected code");
}

Outcome feedWhole(std::string_view body)
{
    Outcome outcome;
    SSEParser parser;
    try {
        outcome.events = parser.feed(body);
    } catch (const AgentError& error) {
        checkFailure(error);
        outcome.failure = error.code;
    }
    return outcome;
}

Outcome feedInPieces(std::string_view body, unsigned seed)
{
    Outcome outcome;
    SSEParser parser;
    try {
        fuzz::forEachPiece(body, seed, [&](std::string_view piece) {
            auto events = parser.feed(piece);
            outcome.events.insert(outcome.events.end(), events.begin(), events.end());
        });
    } catch (const AgentError& error) {
        checkFailure(error);
        outcome.failure = error.code;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto whole = feedWhole(body);
    const auto pieces = feedInPieces(body, seed);
    if (whole.failure != pieces.failure)
        fuzz::violated("cut feeding fails differently from whole feeding");
    // A failure drops the events of the failing call, and the calls differ;
    // compare events only when both fed everything.
    if (!whole.failure && whole.events != pieces.events)
        fuzz::violated("cut feeding yields other events than whole feeding");

    std::int64_t previousEnd = 0;
    for (const auto& event : whole.events) {
        if (event.start < previousEnd || event.end <= event.start
            || event.end > static_cast<std::int64_t>(body.size()))
            fuzz::violated("event offsets out of order or out of the body");
        previousEnd = event.end;
    }
    return 0;
}
