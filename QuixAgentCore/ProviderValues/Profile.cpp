#include "ProviderValues/Profile.h"

#include "Values/Digest.h"

namespace quix {

JSON Profile::binding() const
{
    return JSON::makeObject({
        { "api", JSON(api) },
        { "model", JSON(model) },
        { "provider", JSON(provider) },
        { "endpointSHA256", JSON(sha256Hex(endpoint)) },
    });
}

JSON Profile::routingBinding() const
{
    // The routing object only ever holds texts, so its canonical text exists.
    return JSON::makeObject({
        { "profile", binding() },
        { "profileId", JSON(id) },
        { "configurationRevision", JSON::member(raw, "revision") },
        { "contractSHA256", JSON(sha256Hex(JSON::encodedData(routing.raw))) },
    });
}

std::string Profile::instructionRole() const
{
    if (fixedInstructionRole)
        return *fixedInstructionRole;
    const bool* reasoningOn = JSON::member(raw, "reasoning").boolIfAny();
    if (!reasoningOn || !*reasoningOn)
        return "system";
    const bool* developerRole = JSON::member(JSON::member(raw, "compat"), "supportsDeveloperRole").boolIfAny();
    if (developerRole && !*developerRole)
        return "system";
    return "developer";
}

} // namespace quix
