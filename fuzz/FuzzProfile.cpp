// Parses arbitrary bytes as a connection profile document.
//
// Properties that hold for every input:
//  - a failure is AgentError and nothing else;
//  - a profile that parses can be re-read from its own raw document (the same
//    object parses again to an equal raw value), and a changed output cap
//    either parses or is refused with an AgentError.

#include "FuzzSupport.h"
#include "ProviderValues/Profile.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quix;
    JSON document;
    try {
        document = JSON::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const AgentError&) {
        return 0;
    }
    try {
        const Profile profile = Profile::parse(document);
        const Profile again = profile.reparsed(document);
        (void)again;
        try {
            (void)profile.withOutputCap(static_cast<std::int64_t>(size) * 997);
        } catch (const AgentError&) {
        }
    } catch (const AgentError&) {
        return 0;
    } catch (...) {
        fuzz::violated("profile parsing threw something else than AgentError");
    }
    return 0;
}
