#include "Provider/ProfileFiles.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr const char* vaultMessage = "Only explicit LiteLLM configuration from the native vault is accepted. File, shell "
                                     "and environment credentials are unsupported.";
constexpr const char* keyMessage = "Save a valid LiteLLM API key in the native configuration vault.";

Profile profileWith(const char* provider, const char* extraKey = nullptr, JSON extraValue = nullptr)
{
    JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","contextWindow":400000,)"
                           R"("maxOutputTokens":32000,"baseUrl":"https://gateway.example"})");
    JSON::setMember(raw, "providerId", provider);
    if (extraKey)
        JSON::setMember(raw, extraKey, std::move(extraValue));
    return Profile::parse(raw);
}

TEST(ProfileFiles, AcceptsVaultConfigurationWithItsKey)
{
    const ProfileFiles::VaultConfiguration accepted = ProfileFiles::vaultConfiguration(profileWith("litellm", "authHeader", nullptr), "sk-123");
    EXPECT_EQ(accepted.profile.provider, "litellm");
    EXPECT_EQ(accepted.apiKey, "sk-123");
    EXPECT_NO_THROW((void)ProfileFiles::vaultConfiguration(profileWith("litellm"), std::string(16'384, 'k')));
}

TEST(ProfileFiles, RefusesOtherSourcesBeforeTheKey)
{
    struct Case { const char* name; Profile profile; std::optional<std::string> key; const char* code; const char* message; };
    const Case cases[] = {
        {"provider in other case", profileWith("LiteLLM"), "sk", "vault_configuration_required", vaultMessage},
        {"other provider without key", profileWith("openai"), std::nullopt, "vault_configuration_required", vaultMessage},
        {"empty auth header", profileWith("litellm", "authHeader", ""), "sk", "vault_configuration_required", vaultMessage},
        {"key from environment", profileWith("litellm", "apiKeyEnv", "OPENAI_API_KEY"), "sk", "vault_configuration_required", vaultMessage},
        {"source false", profileWith("litellm", "source", false), "sk", "vault_configuration_required", vaultMessage},
        {"no key", profileWith("litellm"), std::nullopt, "credential_unavailable", keyMessage},
        {"empty key", profileWith("litellm"), "", "credential_unavailable", keyMessage},
        {"key of 16385 bytes", profileWith("litellm"), std::string(16'385, 'k'), "credential_unavailable", keyMessage},
        {"key ending in a line feed", profileWith("litellm"), "sk-123\n", "credential_unavailable", keyMessage},
        {"key with a return", profileWith("litellm"), "sk\r123", "credential_unavailable", keyMessage},
        {"key with NUL", profileWith("litellm"), std::string("sk\0x", 4), "credential_unavailable", keyMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)ProfileFiles::vaultConfiguration(c.profile, c.key); }, ThrowsAgentError(c.code, c.message));
    }
}

} // namespace
} // namespace quix
