// Feeds arbitrary bytes to the host's input side: the input decoder, in reads
// cut where the input's first byte says, and every frame it yields to a fresh
// protocol service on a small event loop, the way the host's input loop does.
// A frame whose "hostEpoch" is the text "EPOCH" gets the service's real epoch,
// so that the fuzzer reaches admission and routing and not only the refusal
// of a stale epoch. Seed it with a few inputs of a zero byte, a hello line
// and command lines, and run it with -dict=fuzz/FuzzHostFrames.dict.
//
// Properties that hold for every input:
//  - the decoder fails only with AgentError "invalid_frame" or "invalid_json";
//  - the service takes every frame without throwing, and shuts down;
//  - every output is one object that encodes canonically within the output
//    frame limit: encoded bytes parse back and encode to the same bytes.

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Protocol/HostOutput.h"
#include "Protocol/HostProtocol.h"
#include "Protocol/NDJSONDecoder.h"
#include "Protocol/NativeHostService.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace quix;

[[noreturn]] void violated(const char* property)
{
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

void checkEncoded(std::string_view bytes)
{
    if (bytes.size() > HostProtocol::outputFrameLimit)
        violated("an output is over the frame limit");
    JSON value;
    try {
        value = JSON::parse(bytes);
    } catch (...) {
        violated("encoded output does not parse");
    }
    if (!JSON::isObject(value))
        violated("an output is not an object");
    if (JSON::encodedData(value) != bytes)
        violated("encoded output is not canonical");
}

void checkOutput(const HostOutput& output)
{
    if (const auto* encoded = output.encodedIfAny()) {
        checkEncoded(encoded->bytes);
        return;
    }
    std::string bytes;
    try {
        bytes = JSON::encodedData(*output.frameIfAny());
    } catch (...) {
        violated("an output frame cannot be encoded");
    }
    checkEncoded(bytes);
}

EventLoop& loop()
{
    static EventLoop shared(2);
    return shared;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // 0 hands the whole input over in one read.
    const std::size_t readSize = data[0] == 0 ? size : data[0];
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    NativeHostService::Environment environment;
    environment.writeDiagnostic = [](std::string_view) { };
    auto service = NativeHostService::create(loop().executor(), checkOutput, environment);

    NDJSONDecoder decoder;
    try {
        for (std::size_t offset = 0; offset < input.size(); offset += readSize) {
            for (auto& frame : decoder.feed(input.substr(offset, std::min(readSize, input.size() - offset)))) {
                if (JSON::stringValue(JSON::member(frame, "hostEpoch")) == "EPOCH")
                    JSON::setMember(frame, "hostEpoch", service->hostEpoch());
                try {
                    runBlocking(loop().executor(), service->handleFrame(std::move(frame)));
                } catch (...) {
                    violated("handleFrame threw");
                }
            }
        }
        decoder.finish();
    } catch (const AgentError& error) {
        if (error.code != "invalid_frame" && error.code != "invalid_json")
            violated("the decoder failed with another code");
    } catch (...) {
        violated("the decoder threw something other than AgentError");
    }

    try {
        runBlocking(loop().executor(), service->shutdown());
    } catch (...) {
        violated("shutdown threw");
    }
    return 0;
}
