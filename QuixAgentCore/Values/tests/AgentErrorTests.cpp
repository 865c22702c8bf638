#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <array>
#include <string>

namespace quix {
namespace {

TEST(AgentError, CodeAndMessageAloneLeaveTheDetailsEmpty)
{
    AgentError error("invalid_range", "Invalid numeric range");
    EXPECT_EQ(error.code, "invalid_range");
    EXPECT_EQ(error.message, "Invalid numeric range");
    EXPECT_FALSE(error.failure.has_value());
    EXPECT_FALSE(error.attemptID.has_value());
    EXPECT_FALSE(error.providerMessage.has_value());
    EXPECT_FALSE(error.discardIncompleteReply);
}

TEST(AgentError, InvalidParamsFillsTheCode)
{
    AgentError error = AgentError::invalidParams("Invalid workspace root");
    EXPECT_EQ(error.code, "invalid_params");
    EXPECT_EQ(error.message, "Invalid workspace root");
    EXPECT_FALSE(error.failure.has_value());
    EXPECT_FALSE(error.discardIncompleteReply);
}

TEST(AgentError, JSONValueHoldsOnlyCodeAndMessage)
{
    AgentError error("provider_error", "The provider refused the request");
    error.failure = ProviderFailure::rateLimited;
    error.attemptID = "attempt-1";
    error.providerMessage = "slow down";
    error.discardIncompleteReply = true;

    JSON value = error.jsonValue();
    EXPECT_EQ(JSON::objectMembers(value).size(), 2u);
    EXPECT_EQ(JSON::encodedData(value), R"({"code":"provider_error","message":"The provider refused the request"})");
}

TEST(AgentError, DescriptionAndWhatAreTheMessageByteForByte)
{
    const std::string messages[] = { "Cannot open /tmp/x", "", "Ung\xC3\xBCltige Sitzung", "e\xCC\x81" };
    for (const auto& message : messages) {
        SCOPED_TRACE(message);
        AgentError error("code", message);
        EXPECT_EQ(error.errorDescription(), message);
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST(AgentError, NonASCIIMessageSurvivesCanonicalEncoding)
{
    // "Datei zu groß: 文件" with a combining accent kept as written.
    AgentError error("file_too_large", "Datei zu gro\xC3\x9F: \xE6\x96\x87\xE4\xBB\xB6 e\xCC\x81");
    EXPECT_EQ(JSON::encodedData(error.jsonValue()),
        "{\"code\":\"file_too_large\",\"message\":\"Datei zu gro\xC3\x9F: \xE6\x96\x87\xE4\xBB\xB6 e\xCC\x81\"}");
}

TEST(AgentErrorCode, SharedCodesAreFixedTexts)
{
    EXPECT_STREQ(AgentErrorCode::sessionMissing, "session_missing");
    EXPECT_STREQ(AgentErrorCode::nothingToRetry, "nothing_to_retry");
    EXPECT_STREQ(AgentErrorCode::nothingToContinue, "nothing_to_continue");
    EXPECT_STREQ(AgentErrorCode::journalUncertain, "journal_uncertain");
}

TEST(ProviderFailure, RawValuesAreTheNamesAndReadBack)
{
    struct Case { ProviderFailure failure; const char* raw; };
    const std::array<Case, 9> cases { {
        { ProviderFailure::inputContextExceeded, "inputContextExceeded" },
        { ProviderFailure::inputPlusOutputContextExceeded, "inputPlusOutputContextExceeded" },
        { ProviderFailure::outputLimitInvalid, "outputLimitInvalid" },
        { ProviderFailure::requestBodyTooLarge, "requestBodyTooLarge" },
        { ProviderFailure::rateLimited, "rateLimited" },
        { ProviderFailure::authentication, "authentication" },
        { ProviderFailure::transientTransport, "transientTransport" },
        { ProviderFailure::other, "other" },
        { ProviderFailure::reasoningRejected, "reasoningRejected" },
    } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.failure), c.raw);
        EXPECT_EQ(providerFailureFromRaw(c.raw), c.failure);
    }
    EXPECT_EQ(providerFailureFromRaw("RateLimited"), std::nullopt);
    EXPECT_EQ(providerFailureFromRaw(""), std::nullopt);
}

TEST(AgentError, HeldIsTheAgentErrorAnExceptionPointerCarries)
{
    EXPECT_EQ(AgentError::held(nullptr), std::nullopt);
    EXPECT_EQ(AgentError::held(std::make_exception_ptr(std::runtime_error("other"))), std::nullopt);
    const std::optional<AgentError> held = AgentError::held(std::make_exception_ptr(AgentError("cost_limit", "Paused")));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->code, "cost_limit");
    EXPECT_EQ(held->message, "Paused");
}

} // namespace
} // namespace quix
