#pragma once

// The host takes connection settings only as explicit values the application
// read from its configuration vault and passed in a command. It never reads
// credentials from files, shell commands or environment variables, so a
// profile that asks for any of those is refused here, together with its key,
// before a session opens or a request is sent.

#include "ProviderValues/Profile.h"

#include <optional>
#include <string>

namespace quix::ProfileFiles {

struct VaultConfiguration {
    Profile profile;
    std::string apiKey;
};

// The profile unchanged and its key, when the profile names the provider
// "litellm" and asks for no "source", "apiKeyEnv" or "authHeader", and the
// key is 1 to 16,384 bytes without CR, LF or NUL. Throws AgentError
// "vault_configuration_required" "Only explicit LiteLLM configuration from the
// native vault is accepted. File, shell and environment credentials are
// unsupported." for the profile (checked first), and "credential_unavailable"
// "Save a valid LiteLLM API key in the native configuration vault." for the
// key.
[[nodiscard]] VaultConfiguration vaultConfiguration(Profile profile, std::optional<std::string> apiKey);

} // namespace quix::ProfileFiles
