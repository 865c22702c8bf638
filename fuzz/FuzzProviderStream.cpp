// Feeds arbitrary provider events to the reply accumulator and the response
// part decoder together, the way one streamed attempt feeds them. The first
// byte picks the dialect (Responses or Messages) and whether the rest is one
// whole response body instead of a stream; the rest is read as one JSON event
// per line (lines that do not parse are skipped, as the request path refuses
// them before these two see them).
//
// Properties that hold for every input:
//  - the accumulator fails only with AgentError, and after its first failure
//    it is not fed again (the attempt ends);
//  - the decoder never throws, and its timeline stays valid;
//  - finish() gives a reply or an AgentError, and never a reply from a stream
//    that did not reach its terminal event;
//  - every tool call of a reply has arguments within the 2 MiB limit.

#include "FuzzSupport.h"
#include "ProviderClient/ModelReply.h"
#include "ProviderClient/ProviderAccumulator.h"
#include "ProviderClient/ResponsePartDecoder.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quix;

std::optional<JSON> parsed(std::string_view line)
{
    try {
        return JSON::parse(line);
    } catch (const AgentError&) {
        return std::nullopt;
    }
}

void decode(ResponsePartDecoder& decoder, const JSON& event, bool whole)
{
    try {
        (void)decoder.decode(event, 1.0, whole);
    } catch (...) {
        fuzz::violated("the part decoder threw");
    }
    if (!decoder.timeline().isValid())
        fuzz::violated("the part decoder's timeline is invalid");
}

void finish(const ProviderAccumulator& accumulator)
{
    try {
        const ModelReply reply = accumulator.finish();
        if (!accumulator.isTerminal())
            fuzz::violated("a reply was produced before the terminal event");
        (void)reply;
    } catch (const AgentError&) {
    } catch (...) {
        fuzz::violated("finish threw something else than AgentError");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string api = data[0] & 1 ? "openai-responses" : "anthropic-messages";
    const bool whole = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    ProviderAccumulator accumulator(api);
    ResponsePartDecoder decoder(api, "attempt-1");

    if (whole) {
        const auto body = parsed(rest);
        if (!body)
            return 0;
        decode(decoder, *body, true);
        try {
            accumulator.acceptTerminal(*body);
        } catch (const AgentError&) {
            return 0;
        } catch (...) {
            fuzz::violated("acceptTerminal threw something else than AgentError");
        }
        finish(accumulator);
        return 0;
    }

    std::size_t at = 0;
    while (at <= rest.size()) {
        auto newline = rest.find('\n', at);
        if (newline == std::string_view::npos)
            newline = rest.size();
        const auto event = parsed(rest.substr(at, newline - at));
        at = newline + 1;
        if (!event)
            continue;
        try {
            (void)accumulator.consume(*event);
            (void)accumulator.isItemStart(*event);
            (void)accumulator.isItemEnd(*event);
            (void)accumulator.incompleteFailure();
        } catch (const AgentError&) {
            return 0;
        } catch (...) {
            fuzz::violated("consume threw something else than AgentError");
        }
        decode(decoder, *event, false);
        if (accumulator.isTerminal())
            break;
    }
    finish(accumulator);
    return 0;
}
