// Feeds arbitrary bytes to the strict reader and checks the properties that
// hold for every input:
//  - a failure is AgentError "invalid_json" and nothing else;
//  - a value that parses encodes (the reader never yields NaN or infinity),
//    and its canonical bytes parse back to an equal value that encodes to the
//    same bytes;
//  - what the quick check vouches for, in either mode, the reader accepts.

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void violated(const char* property)
{
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quix::JSON;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const bool vouchedBasic = JSON::quickCheck(bytes, JSON::QuickCheckMode::Basic);
    const bool vouchedExtended = JSON::quickCheck(bytes, JSON::QuickCheckMode::Extended);
    if (vouchedBasic && !vouchedExtended)
        violated("basic mode vouches for a text extended mode refuses");

    JSON value;
    try {
        value = JSON::parse(bytes);
    } catch (const quix::AgentError& error) {
        if (error.code != "invalid_json" || error.message.rfind("Invalid JSON: ", 0) != 0)
            violated("the reader failed with another error");
        if (vouchedBasic || vouchedExtended)
            violated("the reader refused a text the quick check vouched for");
        return 0;
    }

    std::string encoded;
    try {
        encoded = JSON::encodedData(value);
    } catch (const JSON::EncodingError&) {
        violated("a parsed value does not encode");
    }
    JSON reread;
    try {
        reread = JSON::parse(encoded);
    } catch (const quix::AgentError&) {
        violated("the canonical encoding does not parse");
    }
    if (!JSON::equals(value, reread))
        violated("the canonical encoding reads back as another value");
    if (JSON::encodedData(reread) != encoded)
        violated("the canonical encoding is not stable");
    return 0;
}
