#include "ProviderClient/ProviderErrorEvents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quix {
namespace {

TEST(ProviderErrorEvents, RecognisesErrorEvents)
{
    struct Case {
        const char* name;
        const char* value;
        bool isError;
    };
    const Case cases[] = {
        { "type error", R"({"type":"error"})", true },
        { "type response.failed", R"({"type":"response.failed","response":{}})", true },
        { "a string type decides alone", R"({"type":"response.completed","error":{"message":"x"}})", false },
        { "no type, null error", R"({"error":null})", false },
        { "no type, string error", R"({"error":"boom"})", true },
        { "numeric type, error object", R"({"type":4,"error":{}})", true },
        { "no type, no error", R"({"message":"boom"})", false },
        { "array", R"([{"type":"error"}])", false },
        { "string", R"("error")", false },
        { "number", "1", false },
        { "boolean", "true", false },
        { "null", "null", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProviderErrorEvent(JSON::parse(c.value)), c.isError);
    }
}

TEST(ProviderErrorEvents, BuildsTheFailureMessageFromTheFirstUsableCandidates)
{
    const std::string fallback = "Provider reported an error without a message.";
    struct Case {
        const char* name;
        const char* payload;
        const char* message;
    };
    const Case cases[] = {
        { "padded message and an error type", R"({"type":"error","error":{"message":"  Overloaded right now \n","type":"overloaded_error"}})",
            "Overloaded right now (overloaded_error)" },
        { "null nested error falls back to the payload's error; code only",
            R"({"response":{"error":null},"error":{"code":"rate_limit"}})",
            "Provider reported an error without a message. (rate_limit)" },
        { "nothing anywhere", R"({"type":"error"})", "Provider reported an error without a message." },
        { "blank message counts as absent", R"({"error":{"message":" \t\n"},"message":"Top level"})", "Top level" },
        { "nested error wins over the payload's", R"({"type":"response.failed","response":{"error":{"message":"Nested","code":"c1"}},"error":{"message":"Outer","code":"c2"}})",
            "Nested (c1)" },
        { "error given as a string", R"({"error":" plain text "})", "plain text" },
        { "code before type", R"({"error":{"message":"m","code":"the_code","type":"the_type"}})", "m (the_code)" },
        { "blank code, then type", R"({"error":{"message":"m","code":" ","type":"the_type"}})", "m (the_type)" },
        { "the payload's code", R"({"type":"error","code":"payload_code"})", "Provider reported an error without a message. (payload_code)" },
        { "a payload that is not an object", R"("boom")", "Provider reported an error without a message." },
        { "a response that is not an object", R"({"response":"x","error":{"message":"Outer"}})", "Outer" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentError error = providerFailedError(JSON::parse(c.payload), fallback);
        EXPECT_EQ(error.code, "provider_failed");
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(error.attemptID.has_value());
        EXPECT_FALSE(error.providerMessage.has_value());
        EXPECT_FALSE(error.discardIncompleteReply);
    }
}

TEST(ProviderErrorEvents, ClassifiesTheFailureAsAStreamedPayload)
{
    struct Case {
        const char* name;
        const char* payload;
        ProviderFailure failure;
    };
    const Case cases[] = {
        { "context length", R"({"type":"error","error":{"code":"context_length_exceeded","message":"Too long"}})", ProviderFailure::inputContextExceeded },
        { "refused reasoning (no status, so the reasoning rules apply)",
            R"({"type":"error","error":{"message":"The encrypted content for item rs_1 could not be verified.","code":"invalid_encrypted_content"}})",
            ProviderFailure::reasoningRejected },
        { "anything else", R"({"type":"error","error":{"message":"Boom"}})", ProviderFailure::other },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(providerFailedError(JSON::parse(c.payload), "fallback").failure, std::optional(c.failure));
    }
}

} // namespace
} // namespace quix
