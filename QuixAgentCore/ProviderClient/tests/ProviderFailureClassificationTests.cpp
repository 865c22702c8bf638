#include "ProviderClient/ProviderFailureClassification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quix {
namespace {

constexpr const char* contextLength = R"({"error":{"code":"context_length_exceeded","message":"Too long"}})";
constexpr const char* refusedReasoning = R"({"error":{"message":"The encrypted content for item rs_1 could not be verified.","code":"invalid_encrypted_content"}})";

TEST(ProviderFailureClassification, ClassifiesErrorValues)
{
    struct Case {
        const char* name;
        const char* error;
        std::optional<std::int64_t> status;
        ProviderFailure failure;
    };
    const Case cases[] = {
        { "401 wins over the body's code", contextLength, 401, ProviderFailure::authentication },
        { "403", "{}", 403, ProviderFailure::authentication },
        { "413", "{}", 413, ProviderFailure::requestBodyTooLarge },
        { "429", "{}", 429, ProviderFailure::rateLimited },
        { "500 goes on to the codes", contextLength, 500, ProviderFailure::inputContextExceeded },
        { "codes compare in lower case", R"({"error":{"code":"CONTEXT_LENGTH_EXCEEDED"}})", std::nullopt, ProviderFailure::inputContextExceeded },
        { "output limit before context", R"({"error":{"type":"invalid_max_tokens","code":"context_length_exceeded"}})", std::nullopt, ProviderFailure::outputLimitInvalid },
        { "input plus output", R"({"error":{"code":"input_plus_output_context_exceeded"}})", 400, ProviderFailure::inputPlusOutputContextExceeded },
        { "null nested error falls back", R"({"response":{"error":null},"error":{"type":"input_too_long"}})", std::nullopt, ProviderFailure::inputContextExceeded },
        { "nested error", R"({"response":{"error":{"code":"max_output_tokens_exceeded"}}})", std::nullopt, ProviderFailure::outputLimitInvalid },
        { "the payload's own code", R"({"code":"contextWindowExceededError"})", std::nullopt, ProviderFailure::inputContextExceeded },
        { "refused reasoning without a status", refusedReasoning, std::nullopt, ProviderFailure::reasoningRejected },
        { "refused reasoning with 400", refusedReasoning, 400, ProviderFailure::reasoningRejected },
        { "refused reasoning with 500 is not checked", refusedReasoning, 500, ProviderFailure::other },
        { "not an object", "[1]", std::nullopt, ProviderFailure::other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyProviderFailure(JSON::parse(c.error), c.status), c.failure);
    }
}

TEST(ProviderFailureClassification, ClassifiesRawErrorBodies)
{
    struct Case {
        const char* name;
        std::string body;
        std::int64_t status;
        ProviderFailure failure;
    };
    const Case cases[] = {
        { "not JSON, 502", "<html>Bad gateway</html>", 502, ProviderFailure::other },
        { "JSON context code, 400", contextLength, 400, ProviderFailure::inputContextExceeded },
        { "text naming undecryptable content, 400", "Error: the encrypted content could not be decrypted or parsed", 400, ProviderFailure::reasoningRejected },
        { "the same text with 502", "Error: the encrypted content could not be decrypted or parsed", 502, ProviderFailure::other },
        { "429 as text", "slow down", 429, ProviderFailure::rateLimited },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyProviderFailureBody(c.body, c.status), c.failure);
    }
}

TEST(ProviderFailureClassification, ProviderErrorMessage)
{
    EXPECT_EQ(providerErrorMessage(std::nullopt), std::nullopt);
    EXPECT_EQ(providerErrorMessage(JSON::parse("{}")), "Provider reported an error without a message.");
    EXPECT_EQ(providerErrorMessage(JSON::parse(R"({"error":{"message":"Bad key","code":"invalid_api_key"}})")), "Bad key (invalid_api_key)");
}

} // namespace
} // namespace quix
