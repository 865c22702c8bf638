#include "Provider/ProviderErrorMessages.h"

#include <gtest/gtest.h>

#include <limits>

namespace quix {
namespace {

using namespace QuixProviderRules;

TEST(ProviderErrorMessages, HttpErrorMessage)
{
    struct Case { const char* name; std::int64_t status; std::string body; std::string message; };
    const std::string slowDown = R"({"message":"Slow down","type":"requests"})";
    const std::string codeOnly = R"({"code":"bad_param"})";
    const Case cases[] = {
        {"message and another member", 429, R"({"error":{"message":"Slow down","type":"requests"}})",
            "OpenAI API error (429): " + slowDown},
        {"error object with only a code", 400, R"({"error":{"code":"bad_param"}})",
            "OpenAI API error (400): 400 " + codeOnly},
        {"message alone: the detail stands in for it", 400, R"({"error":{"message":"Bad"}})",
            R"(OpenAI API error (400): {"message":"Bad"})"},
        {"empty body", 500, "", "OpenAI API error (500): 500 status code (no body)"},
        {"plain text body", 500, "upstream exploded", "OpenAI API error (500): 500 upstream exploded"},
        {"object without error", 500, R"({"detail":"x"})", "OpenAI API error (500): 500 status code (no body)"},
        {"error as a string", 400, R"({"error":"quota"})", R"(OpenAI API error (400): 400 "quota")"},
        {"message as a number", 400, R"({"error":{"message":7}})", R"(OpenAI API error (400): {"message":7})"},
        {"empty error object", 502, R"({"error":{}})", "OpenAI API error (502): 502 {}"},
        {"JSON false", 503, "false", "OpenAI API error (503): 503 false"},
        {"JSON array", 503, "[]", "OpenAI API error (503): 503 status code (no body)"},
        {"broken UTF-8 body", 500, "bad \xFF byte", "OpenAI API error (500): 500 bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpErrorMessage(c.status, c.body), c.message);
    }
}

TEST(ProviderErrorMessages, LongDetailIsCutInUTF16Units)
{
    // {"code":"x","message":"…"} with a message that makes the whole text 5000 units.
    const std::string frame = R"({"code":"x","message":""})";
    const std::string message(5000 - frame.size(), 'm');
    const std::string body = R"({"error":{"code":"x","message":")" + message + R"("}})";
    const std::string detail = R"({"code":"x","message":")" + message + R"("})";
    ASSERT_EQ(detail.size(), 5000u);
    EXPECT_EQ(httpErrorMessage(400, body),
        "OpenAI API error (400): " + detail.substr(0, 4000) + "... [truncated 1000 chars]");

    // A pair split by the cut becomes one replacement character.
    const std::string prefix = R"({"code":"x","message":")";
    const std::string splitMessage = std::string(4000 - prefix.size() - 1, 'a') + "\xF0\x9F\x98\x80" + std::string(100, 'b');
    const std::string splitBody = R"({"error":{"code":"x","message":")" + splitMessage + R"("}})";
    const std::string expectedHead = prefix + std::string(4000 - prefix.size() - 1, 'a') + "\xEF\xBF\xBD";
    const std::string result = httpErrorMessage(400, splitBody);
    EXPECT_EQ(result.substr(0, 24 + expectedHead.size()), "OpenAI API error (400): " + expectedHead);
    EXPECT_EQ(result.substr(24 + expectedHead.size()), "... [truncated 103 chars]");
}

TEST(ProviderErrorMessages, StreamErrorMessage)
{
    struct Case { const char* name; const char* event; const char* message; };
    const Case cases[] = {
        {"error with message", R"({"error":{"message":"boom","code":"x"}})", "boom"},
        {"error with empty message", R"({"error":{"message":"","code":"x"}})", R"({"code":"x","message":""})"},
        {"error as a string", R"({"error":"bad"})", R"("bad")"},
        {"error message as an object", R"({"error":{"message":{"a":1}}})", R"({"a":1})"},
        {"error event without code", R"({"type":"error","message":"overloaded"})", "Error Code undefined: overloaded"},
        {"error event with numeric code", R"({"type":"error","code":500,"message":"boom"})", "Error Code 500: boom"},
        {"error event with null code", R"({"type":"error","code":null})", "Error Code null: undefined"},
        {"response error", R"({"response":{"error":{"code":"server_error","message":"boom"}}})", "server_error: boom"},
        {"response error without fields", R"({"response":{"error":{"other":1}}})", "unknown: no message"},
        {"response error not an object", R"({"response":{"error":"x"}})", "unknown: no message"},
        {"incomplete", R"({"response":{"incomplete_details":{"reason":"max_output_tokens"}}})", "incomplete: max_output_tokens"},
        {"empty object", R"({})", "Unknown error (no error details in response)"},
        {"not an object", R"([1])", "Unknown error (no error details in response)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamErrorMessage(JSON::parse(c.event)), c.message);
    }
}

TEST(ProviderErrorMessages, TruthinessAndValueText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(isTruthy(JSON("")));
    EXPECT_FALSE(isTruthy(JSON(0)));
    EXPECT_FALSE(isTruthy(JSON(nan)));
    EXPECT_TRUE(isTruthy(JSON(infinity)));
    EXPECT_FALSE(isTruthy(JSON(false)));
    EXPECT_FALSE(isTruthy(JSON()));
    EXPECT_TRUE(isTruthy(JSON(JSON::Array {})));
    EXPECT_TRUE(isTruthy(JSON(JSON::Object {})));
    EXPECT_EQ(valueText(JSON("x")), "x");
    EXPECT_EQ(valueText(JSON(12)), "12");
    EXPECT_EQ(valueText(JSON::parse(R"({"b":1,"a":"/"})")), R"({"a":"/","b":1})");
    EXPECT_EQ(valueText(JSON(0)), std::nullopt);
    EXPECT_EQ(statusLine("", 404), "404 status code (no body)");
    EXPECT_EQ(statusLine("Not found", 404), "404 Not found");
}

TEST(ProviderErrorMessages, TransportErrorMessage)
{
    EXPECT_EQ(transportErrorMessage(true, true), "Request timed out.");
    EXPECT_EQ(transportErrorMessage(true, false), "Request timed out.");
    EXPECT_EQ(transportErrorMessage(false, true), "terminated");
    EXPECT_EQ(transportErrorMessage(false, false), "Connection error.");
}

} // namespace
} // namespace quix
