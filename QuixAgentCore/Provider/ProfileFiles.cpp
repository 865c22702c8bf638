#include "Provider/ProfileFiles.h"

#include "Values/AgentError.h"

namespace quix::ProfileFiles {

VaultConfiguration vaultConfiguration(Profile profile, std::optional<std::string> apiKey)
{
    const bool namesVault = profile.provider == "litellm" && JSON::isNull(JSON::member(profile.raw, "source"))
        && JSON::isNull(JSON::member(profile.raw, "apiKeyEnv")) && JSON::isNull(JSON::member(profile.raw, "authHeader"));
    if (!namesVault)
        throw AgentError("vault_configuration_required",
            "Only explicit LiteLLM configuration from the native vault is accepted. File, shell and environment "
            "credentials are unsupported.");
    const bool keyFits = apiKey && !apiKey->empty() && apiKey->size() <= 16'384
        && apiKey->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    if (!keyFits)
        throw AgentError("credential_unavailable", "Save a valid LiteLLM API key in the native configuration vault.");
    return { std::move(profile), std::move(*apiKey) };
}

} // namespace quix::ProfileFiles
