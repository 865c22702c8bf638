#include "Provider/ProviderFailureRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace quix {
namespace {

using namespace QuixProviderRules;

TEST(ProviderFailureRules, ContextOverflowWithTheRateLimitVeto)
{
    struct Case { const char* text; bool overflow; };
    const Case cases[] = {
        {"Rate limit reached: prompt is too long", false},
        {"Request too large for model with 8192 maximum context length", true},
        {"413 status code (no body)", true},
        {"400 (no body)", true},
        {"OpenAI API error (413): 413 status code (no body)", false},
        {"401 status code (no body)", false},
        {"CONTEXT_LENGTH_EXCEEDED", true},
        {"context length exceeded", true},
        {"Service unavailable: prompt is too long", false},
        {"prompt is too long; Service unavailable: try later", true},
        {"Throttling error: too many tokens", false},
        {"This model's maximum context length is 128000 tokens", true},
        {"input exceeds the model's maximum context length of 200,000 tokens", true},
        {"exceeds maximum context length (131072)", true},
        {"prompt has 9,000 tokens, but the configured context size is 8,192 tokens", true},
        {"Input token count 300000\nexceeds the maximum", false},
        {"Input token count 300000 exceeds the maximum", true},
        {"input (9000 tokens) is longer than the model's context length (8192 tokens)", true},
        {"the server is overloaded", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isContextOverflow(c.text), c.overflow);
    }
}

TEST(ProviderFailureRules, HTTPStatusIsTheFirstThreeDigitsAfterHTTPAndOneSpace)
{
    struct Case { const char* text; std::optional<std::int64_t> status; };
    const Case cases[] = {
        {"upstream said HTTP 503 Service Unavailable", 503},
        {"HTTP 429", 429},
        {"HTTP 5034 too many digits still reads three", 503},
        {"HTTP/1.1 502 Bad Gateway", std::nullopt},
        {"HTTP 50", std::nullopt},
        {"HTTP 5x3 then HTTP 404", 404},
        {"HTTP  500 two spaces", std::nullopt},
        {"http 500 lower case", std::nullopt},
        {"HTTP 401 first, HTTP 500 second", 401},
        {"HTTP HTTP 418", 418},
        {"HTTP \xD9\xA5\xD9\xA0\xD9\xA3 (Arabic-Indic digits are not digits here)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(providerHTTPStatus(c.text), c.status);
    }
}

TEST(ProviderFailureRules, QuotaAndTransientPatterns)
{
    struct Case { const char* text; bool quota; bool transient; };
    const Case cases[] = {
        {"billing problem, 503", true, true},
        {"429 insufficient_quota", true, true},
        {"Monthly usage limit reached", true, false},
        {"socket hang up", false, true},
        {"getaddrinfo ENOTFOUND gateway", false, true},
        {"Timed out waiting", false, true},
        {"request id req_1500abc", false, true},
        {"code 14290", false, true},
        {"timeouts happen", false, true},
        {"RATE-LIMIT hit", false, true},
        {"bad request: unknown parameter", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quotaPattern().matches(c.text), c.quota);
        EXPECT_EQ(transientPattern().matches(c.text), c.transient);
    }
}

// A provider may echo a long input before its own sentence: the whole text
// is searched, a backtracking pattern's match included.
TEST(ProviderFailureRules, SearchesTheWholeOfLongTexts)
{
    std::string echo;
    while (echo.size() < 4 * 1024 * 1024)
        echo += "the gateway could not handle the request for this model; details follow. ";
    EXPECT_TRUE(transientPattern().matches(echo + " overloaded"));
    EXPECT_TRUE(quotaPattern().matches(echo + " insufficient_quota"));
    EXPECT_TRUE(isContextOverflow(echo + " prompt is too long"));
    EXPECT_TRUE(isContextOverflow(echo + " input token count 300000 exceeds the maximum of 200000"));
    EXPECT_FALSE(isContextOverflow(echo + " prompt is too long; rate limit"));
    EXPECT_FALSE(isContextOverflow(echo));

    AgentError error("provider_http", "Provider returned HTTP 400.");
    error.providerMessage = echo + " This model's maximum context length is 128000 tokens.";
    EXPECT_TRUE(isContextOverflowFailure(error));
    EXPECT_FALSE(isRetryableFailure(error));
}

TEST(ProviderFailureRules, ProviderMessageText)
{
    struct Case { const char* name; AgentError error; const char* text; };
    auto withMessage = [](AgentError error, std::string providerMessage) {
        error.providerMessage = std::move(providerMessage);
        return error;
    };
    const Case cases[] = {
        {"provider message wins", withMessage(AgentError("provider_http", "HTTP 500"), "upstream said no"), "upstream said no"},
        {"empty provider message", withMessage(AgentError("provider_transport", "x"), ""), ""},
        {"transport", AgentError("provider_transport", "Could not connect"), "Connection error."},
        {"back-pressure", AgentError("stream_backpressure", "Consumer could not keep up"), "Connection error."},
        {"incomplete stream", AgentError("incomplete_stream", "x"), "OpenAI Responses stream ended before a terminal response event"},
        {"http with status", AgentError("provider_http", "Provider returned HTTP 503 ..."), "OpenAI API error (503): Provider returned HTTP 503 ..."},
        {"http, first full status", AgentError("provider_http", "HTTP 50 then HTTP 429"), "OpenAI API error (429): HTTP 50 then HTTP 429"},
        {"http without status", AgentError("provider_http", "Provider returned an error ..."), "OpenAI API error (unknown): Provider returned an error ..."},
        {"other code", AgentError("request_limit", "Too big"), "Too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(providerMessageText(c.error), c.text);
    }
}

TEST(ProviderFailureRules, IncompleteErrors)
{
    EXPECT_EQ(incompleteMessage("max_output_tokens"), "Response incomplete: max_output_tokens");
    EXPECT_EQ(incompleteMessage(std::nullopt), "Response incomplete without a provider reason");

    struct Case { const char* name; JSON reason; const char* code; const char* message; };
    const Case cases[] = {
        {"text reason", "max_output_tokens", "provider_incomplete", "Response incomplete: max_output_tokens"},
        {"empty reason", "", "provider_incomplete_unexplained", "Response incomplete: "},
        {"no reason", nullptr, "provider_incomplete_unexplained", "Response incomplete without a provider reason"},
        {"number reason", 3, "provider_incomplete", "Response incomplete without a provider reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentError error = AgentError::providerIncomplete(c.reason);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.providerMessage, c.message);
        EXPECT_FALSE(error.failure.has_value());
        EXPECT_FALSE(error.attemptID.has_value());
        EXPECT_FALSE(error.discardIncompleteReply);
    }
}

TEST(ProviderFailureRules, WithProviderMessageReplacesOnlyWhatIsGiven)
{
    AgentError original("provider_failed", "Failed");
    original.failure = ProviderFailure::rateLimited;
    original.attemptID = "attempt-1";
    original.providerMessage = "own";
    original.discardIncompleteReply = true;

    const AgentError kept = withProviderMessage(original, std::nullopt, false);
    EXPECT_EQ(kept.providerMessage, "own");
    EXPECT_TRUE(kept.discardIncompleteReply);
    EXPECT_EQ(kept.attemptID, "attempt-1");
    EXPECT_EQ(kept.failure, ProviderFailure::rateLimited);

    original.discardIncompleteReply = false;
    const AgentError replaced = withProviderMessage(original, "theirs", true);
    EXPECT_EQ(replaced.providerMessage, "theirs");
    EXPECT_TRUE(replaced.discardIncompleteReply);
    EXPECT_EQ(replaced.code, "provider_failed");
    EXPECT_EQ(replaced.message, "Failed");
}

TEST(ProviderFailureRules, RetryAndOverflowDecisions)
{
    struct Case { const char* name; AgentError error; bool overflow; bool retryable; };
    auto make = [](const char* code, std::optional<std::string> providerMessage, std::optional<ProviderFailure> failure) {
        AgentError error(code, "Request failed");
        error.providerMessage = std::move(providerMessage);
        error.failure = failure;
        return error;
    };
    const Case cases[] = {
        {"incomplete with transient words", make("provider_incomplete", "server error", std::nullopt), false, false},
        {"unexplained incomplete", make("provider_incomplete_unexplained", "x", std::nullopt), false, true},
        {"reasoning rejected", make("provider_http", "503 overloaded", ProviderFailure::reasoningRejected), false, false},
        {"context kind", make("provider_http", "503", ProviderFailure::inputContextExceeded), true, false},
        {"input plus output kind", make("provider_http", "x", ProviderFailure::inputPlusOutputContextExceeded), true, false},
        {"overflow wording", make("provider_failed", "prompt is too long; 503", std::nullopt), true, false},
        {"quota before transient", make("provider_failed", "429 insufficient_quota", std::nullopt), false, false},
        {"transient", make("provider_failed", "upstream connect error", std::nullopt), false, true},
        {"empty text", make("provider_failed", "", std::nullopt), false, false},
        {"plain refusal", make("provider_failed", "invalid tool schema", std::nullopt), false, false},
        {"transport by code", make("provider_transport", std::nullopt, ProviderFailure::transientTransport), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isContextOverflowFailure(c.error), c.overflow);
        EXPECT_EQ(isRetryableFailure(c.error), c.retryable);
    }
}

} // namespace
} // namespace quix
