#include "ProviderClient/ReasoningRejection.h"

#include "Text/Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quix {

// Found by GoogleTest next to the type, for readable failures.
void PrintTo(const ReasoningRejection& value, std::ostream* out)
{
    *out << rawValue(value.rule) << " \"" << value.sentence << "\" routeChanged=" << value.routeChanged
         << " affinity=" << value.affinity;
}

namespace {

using Rule = ReasoningRejection::Rule;

std::optional<ReasoningRejection> rejection(Rule rule, std::string sentence, bool routeChanged = false, bool affinity = false)
{
    return ReasoningRejection { rule, std::move(sentence), routeChanged, affinity };
}

TEST(ReasoningRejection, ClassifiesJSONErrorBodies)
{
    struct Case {
        const char* name;
        const char* body;
        std::optional<ReasoningRejection> expected;
    };
    const Case cases[] = {
        { "organization, with the code",
            R"({"error":{"message":"The encrypted content for item rs_123 could not be verified. Reason: organization_id did not match the target organization.  ","type":"invalid_request_error","code":"invalid_encrypted_content"}})",
            rejection(Rule::organization, "The encrypted content for item rs_123 could not be verified. Reason: organization_id did not match the target organization.", true) },
        { "null nested error falls back to the body's error",
            R"({"response":{"error":null},"error":{"message":"Corrupted thought signature."}})",
            rejection(Rule::thoughtSignature, "Corrupted thought signature.") },
        { "nested error",
            R"({"response":{"error":{"message":"Invalid thought signature for part 2"}},"error":{"message":"other"}})",
            rejection(Rule::thoughtSignature, "Invalid thought signature for part 2") },
        { "error as a string, any letter case",
            R"({"error":"messages.1.content.0: INVALID SIGNATURE IN THINKING BLOCK"})",
            rejection(Rule::thinkingSignature, "messages.1.content.0: INVALID SIGNATURE IN THINKING BLOCK") },
        { "the two words quoted",
            R"({"error":"messages.1.content.0: Invalid `signature` in `thinking` block"})",
            rejection(Rule::thinkingSignature, "messages.1.content.0: Invalid `signature` in `thinking` block") },
        { "the two words in double quotes",
            R"({"error":"messages.1.content.0: Invalid \"signature\" in \"thinking\" block"})",
            rejection(Rule::thinkingSignature, "messages.1.content.0: Invalid \"signature\" in \"thinking\" block") },
        { "the code in upper case decides",
            R"({"error":{"message":"Item rs_1 could not be verified","code":"INVALID_ENCRYPTED_CONTENT"}})",
            rejection(Rule::encryptedContent, "Item rs_1 could not be verified") },
        { "the body's own code and message",
            R"({"message":"Item rs_1 could not be verified","code":"Invalid_Encrypted_Content"})",
            rejection(Rule::encryptedContent, "Item rs_1 could not be verified") },
        { "the code without a message",
            R"({"error":{"code":"invalid_encrypted_content"}})",
            rejection(Rule::encryptedContent, "") },
        { "another code without a message", R"({"error":{"code":"rate_limit_exceeded"}})", std::nullopt },
        { "another code with an unrelated message", R"({"error":{"message":"Item could not be verified","code":"rate_limit_exceeded"}})", std::nullopt },
        { "a sentence inside an embedded JSON text",
            R"({"error":{"message":"Upstream error: {\"message\": \"Invalid signature in thinking block at index 2\", \"type\": \"x\"}"}})",
            rejection(Rule::thinkingSignature, "Invalid signature in thinking block at index 2") },
        { "nothing usable", R"({"error":{"message":""}})", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReasoningRejection::classifyErrorBody(JSON::parse(c.body)), c.expected);
        EXPECT_EQ(ReasoningRejection::classifyBody(c.body), c.expected);
    }
}

TEST(ReasoningRejection, ClassifiesMessagesInRuleOrder)
{
    struct Case {
        const char* name;
        std::string message;
        std::optional<ReasoningRejection> expected;
    };
    const Case cases[] = {
        { "undecryptable wins over affinity, which is still flagged",
            "encrypted_content_affinity: The encrypted content could not be decrypted or parsed.",
            rejection(Rule::undecryptable, "encrypted_content_affinity: The encrypted content could not be decrypted or parsed.", false, true) },
        { "the affinity rule",
            "This error occurs when load balancing Responses API across deployments with different API keys.",
            rejection(Rule::affinity, "This error occurs when load balancing Responses API across deployments with different API keys.", false, true) },
        { "a signed call id over the limit",
            "Invalid 'input[3].call_id': string too long. Expected a string with maximum length 64, but got 80.",
            rejection(Rule::signedCallID, "Invalid 'input[3].call_id': string too long. Expected a string with maximum length 64, but got 80.") },
        { "string too long and call_id without the limit", "Invalid 'input[3].call_id': string too long.", std::nullopt },
        { "verified without encrypted content", "The signature could not be verified", std::nullopt },
        { "an unrelated failure", "Rate limit exceeded", std::nullopt },
        { "a line feed escaped twice bounds the sentence",
            "upstream said: \\\\nThe encrypted content for item rs_1 could not be verified.",
            rejection(Rule::encryptedContent, "The encrypted content for item rs_1 could not be verified.") },
        { "quotes bound the sentence, after characters that lowering lengthens",
            "\xC4\xB0\xC4\xB0 said \"The encrypted content for item rs_1 could not be verified\" later",
            rejection(Rule::encryptedContent, "The encrypted content for item rs_1 could not be verified") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReasoningRejection::classifyMessage(c.message, std::nullopt), c.expected);
    }
}

TEST(ReasoningRejection, ReadsBodiesThatAreNotJSONAsText)
{
    // Invalid bytes are replaced, and the phrases still match.
    EXPECT_EQ(ReasoningRejection::classifyBody("\xFF\xFE Invalid thought signature \xC3"),
        rejection(Rule::thoughtSignature, "\xEF\xBF\xBD\xEF\xBF\xBD Invalid thought signature \xEF\xBF\xBD"));
    EXPECT_EQ(ReasoningRejection::classifyBody(""), std::nullopt);
    // A JSON body is classified as JSON only: its text is not searched.
    EXPECT_EQ(ReasoningRejection::classifyBody(R"({"detail":"Invalid thought signature"})"), std::nullopt);
}

TEST(ReasoningRejection, ClipsLongSentences)
{
    std::string message = "could not be decrypted or parsed ";
    message += std::string(1000 - message.size(), 'x');
    const auto result = ReasoningRejection::classifyMessage(message, std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->sentence, message.substr(0, 299) + "\u2026");
    EXPECT_EQ(Text::graphemeCount(result->sentence), 300U);

    struct Case {
        const char* name;
        std::string text;
        std::string clipped;
    };
    std::string decomposed;
    for (int i = 0; i < 300; ++i)
        decomposed += "e\xCC\x81";
    const Case cases[] = {
        { "trimmed", " \n text \t", "text" },
        { "300 clusters of two code points stay whole", decomposed, decomposed },
        { "301 clusters", decomposed + "e\xCC\x81", std::string(decomposed, 0, 299 * 3) + "\u2026" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReasoningRejection::clip(c.text), c.clipped);
    }
}

TEST(ReasoningRejection, UnescapesAtMostFourLevels)
{
    struct Case {
        const char* name;
        std::string text;
        std::string unescaped;
    };
    const Case cases[] = {
        { "line feed", "a\\nb", "a\nb" },
        { "quote", "say \\\"hi\\\"", "say \"hi\"" },
        { "a backslash pair becomes one backslash", "C:\\\\dir", "C:\\dir" },
        // Each pass reads the whole text again, so the backslash a pair left
        // behind starts an escape in the next pass.
        { "a pair before n becomes a line feed in the second pass", "C:\\\\new", "C:\new" },
        { "four levels of a line feed", std::string(8, '\\') + "n", "\n" },
        { "a fifth level stays escaped once", std::string(16, '\\') + "n", "\\n" },
        { "nothing to do", "plain", "plain" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReasoningRejection::unescape(c.text), c.unescaped);
    }
}

TEST(ReasoningRejection, RuleRawValues)
{
    const char* names[] = { "encryptedContent", "organization", "undecryptable", "thinkingSignature", "thoughtSignature", "affinity", "signedCallID" };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto rule = ReasoningRejection::ruleFromRaw(name);
        ASSERT_TRUE(rule.has_value());
        EXPECT_EQ(rawValue(*rule), name);
    }
    EXPECT_EQ(ReasoningRejection::ruleFromRaw("Organization"), std::nullopt);
    EXPECT_EQ(ReasoningRejection::ruleFromRaw(""), std::nullopt);
}

} // namespace
} // namespace quix
