#include "Capture/CaptureCredentials.h"

#include "Text/Text.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

const std::string apiKey = "sk-test-0123456789abcd";

CaptureCredentials bearerCredentials(std::string key = apiKey)
{
    return CaptureCredentials({ { "Content-Type", "application/json" }, { "Accept", "text/event-stream" },
                                  { "x-session-id", "s-1" }, { "Authorization", "Bearer " + key } },
        {});
}

TEST(CaptureCredentials, TakesTheSecretsOfUnsafeAndConfiguredHeaders)
{
    const CaptureCredentials bearer = bearerCredentials();
    ASSERT_EQ(bearer.values().size(), 1u);
    EXPECT_EQ(bearer.values().front(), apiKey);

    // A configured header is a secret even under a harmless name; empty
    // values and harmless unconfigured headers never are. Longest first.
    const CaptureCredentials configured({ { "Content-Type", "secret-type" }, { "X-Team", "team-a" },
                                            { "Accept", "text/event-stream" }, { "X-Empty", "" } },
        { "content-type" });
    ASSERT_EQ(configured.values().size(), 2u);
    EXPECT_EQ(configured.values()[0], "secret-type");
    EXPECT_EQ(configured.values()[1], "team-a");
    EXPECT_TRUE(configured.configuredNames().contains("content-type"));
}

TEST(CaptureCredentials, RecordsRequestHeaders)
{
    struct Case {
        const char* name;
        std::string header;
        std::string value;
        std::set<std::string> configured;
        std::string recordedName;
        std::string recorded;
    };
    const Case cases[] = {
        { "a safe header keeps its value", "Accept", "text/event-stream", {}, "accept", "text/event-stream" },
        { "a bearer key of 12 or more characters shows its end", "Authorization", "Bearer " + apiKey, {},
            "authorization", "Bearer ********abcd" },
        { "a short bearer key shows nothing", "Authorization", "Bearer short-key1", {}, "authorization",
            "Bearer ********" },
        { "a scheme with an underscore is no scheme", "Authorization", "My_Scheme " + apiKey, {}, "authorization",
            "********abcd" },
        { "a cookie never shows its end", "Cookie", "session=0123456789abcdef", {}, "cookie", "********" },
        { "an unknown header is masked", "X-Team", "team-alpha-0001", {}, "x-team", "********0001" },
        { "a configured safe header is masked", "Content-Type", "application/json-secret", { "content-type" },
            "content-type", "********cret" },
        { "a safe header that embeds the key is masked", "User-Agent", "agent/" + apiKey, {}, "user-agent",
            "********abcd" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCredentials::HeaderFields headers { { "Authorization", "Bearer " + apiKey }, { c.header, c.value } };
        const CaptureCredentials credentials(headers, c.configured);
        const auto [name, value] = credentials.maskRequestHeader(c.header, c.value);
        EXPECT_EQ(name, c.recordedName);
        EXPECT_EQ(value, JSON(c.recorded));
    }
}

TEST(CaptureCredentials, RecordsResponseHeaders)
{
    const CaptureCredentials credentials = bearerCredentials();
    struct Case {
        const char* name;
        std::string header;
        std::string value;
        std::string recorded;
    };
    const Case cases[] = {
        { "the spend header is exempt", "x-litellm-key-spend", "0.5", "0.5" },
        { "a key header is masked", "x-api-key", "abc", "********" },
        { "an echo of the key is masked", "x-echo", "Bearer " + apiKey, "********" },
        { "16,384 bytes are kept", "x-long", std::string(16'384, 'v'), std::string(16'384, 'v') },
        { "16,385 bytes are omitted", "x-long", std::string(16'385, 'v'),
            "[omitted: header exceeds capture safety limits]" },
        { "a tab is omitted", "x-tab", "a\tb", "[omitted: header exceeds capture safety limits]" },
        { "a cost header stays readable", "X-LiteLLM-Response-Cost", "0.0021", "0.0021" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [name, value] = credentials.maskResponseHeader(c.header, c.value);
        EXPECT_EQ(name, Text::lowercased(c.header));
        EXPECT_EQ(value, JSON(c.recorded));
    }
    // A name that holds the key is recorded as its fingerprint.
    const auto [name, value] = credentials.maskResponseHeader("x-" + apiKey, "1");
    EXPECT_EQ(name, "[sha256:" + sha256Hex("x-" + Text::lowercased(apiKey)) + "]");
}

TEST(CaptureCredentials, SensitiveNamesAreWholePieces)
{
    for (const char* name : { "authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key",
             "x-auth-token", "client-secret", "x-password", "X-Api-Key", "x_api_key", "apikey", "API_KEY",
             "Proxy_Authorization" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(CaptureCredentials::isSensitiveHeaderName(name));
    }
    for (const char* name : { "x-litellm-cache-key", "x-litellm-key-spend", "x_litellm_key_spend", "x-keys",
             "monkey", "content-type", "apikeys" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CaptureCredentials::isSensitiveHeaderName(name));
    }
}

TEST(CaptureCredentials, TheApiKeyAndSensitiveQueryValuesAreAlwaysSecrets)
{
    // No header carries any of them: the key and the URL's parameters still
    // count, as written and decoded; harmless parameters do not.
    const CaptureCredentials credentials({ { "Content-Type", "application/json" } }, {},
        "https://gw.example/v1/responses?model=gpt-5&api_key=q-secret-0001&Key=k%2Fsecret+02&x_Api_Key=x-secret"
        "&apikey=&token#frag",
        "sk-session-key");
    const std::vector<std::string>& values = credentials.values();
    const std::set<std::string> found(values.begin(), values.end());
    EXPECT_EQ(found,
        (std::set<std::string> { "q-secret-0001", "k%2Fsecret+02", "k/secret+02", "k/secret 02", "x-secret",
            "sk-session-key" }));
    EXPECT_TRUE(credentials.holdsSecret("GET /?key=k/secret 02"));
    EXPECT_FALSE(credentials.holdsSecret("gpt-5"));
    EXPECT_EQ(credentials.redactText("Bearer sk-session-key"), CaptureCredentials::fingerprint("Bearer sk-session-key"));

    EXPECT_TRUE(CaptureCredentials({}, {}, "https://gw.example/v1/responses", "").values().empty());
}

TEST(CaptureCredentials, ConfiguredNamesMatchWithDashesAndUnderscoresAlike)
{
    const CaptureCredentials credentials({ { "content-type", "application/json-secret" }, { "x_session_id", "s-1" } },
        { "Content_Type" });
    ASSERT_EQ(credentials.values().size(), 1u);
    EXPECT_EQ(credentials.values().front(), "application/json-secret");
    EXPECT_EQ(credentials.maskRequestHeader("content-type", "application/json-secret").second, JSON("********cret"));
    // The safe "x-session-id", written with underscores, stays readable.
    EXPECT_EQ(credentials.maskRequestHeader("x_session_id", "s-1").second, JSON("s-1"));
    EXPECT_EQ(credentials.maskResponseHeader("CONTENT_TYPE", "text/plain").second, JSON("********"));
    EXPECT_EQ(credentials.maskResponseHeader("x_api_key", "k").second, JSON("********"));
}

TEST(CaptureCredentials, FingerprintsTextsAndJSON)
{
    const CaptureCredentials credentials = bearerCredentials();
    const std::string holding = "model-" + apiKey;
    EXPECT_EQ(credentials.redactText("gpt-5"), "gpt-5");
    EXPECT_EQ(credentials.redactText(holding), "[sha256:" + sha256Hex(holding) + "]");
    EXPECT_EQ(credentials.redactText(holding).size(), 73u);

    const JSON value = JSON::makeObject({
        { apiKey, JSON(holding) },
        { "n", JSON(3) },
        { "list", JSON::makeArray({ JSON(apiKey), JSON(true), JSON() }) },
    });
    const JSON keysKept = credentials.redactJSON(value, false);
    EXPECT_EQ(JSON::member(keysKept, apiKey), JSON(CaptureCredentials::fingerprint(holding)));
    EXPECT_EQ(JSON::member(keysKept, "n"), JSON(3));
    EXPECT_EQ(JSON::member(keysKept, "list"),
        JSON::makeArray({ JSON(CaptureCredentials::fingerprint(apiKey)), JSON(true), JSON() }));
    const JSON keysMasked = credentials.redactJSON(value, true);
    EXPECT_TRUE(JSON::isNull(JSON::member(keysMasked, apiKey)));
    EXPECT_EQ(JSON::member(keysMasked, CaptureCredentials::fingerprint(apiKey)),
        JSON(CaptureCredentials::fingerprint(holding)));

    // A differently normalised copy of a secret counts as the secret.
    const CaptureCredentials accented({ { "x-key", "cl\xC3\xA9-0001" } }, {});
    EXPECT_TRUE(accented.holdsSecret("the cle\xCC\x81-0001 key"));
}

TEST(CaptureCredentials, WithoutValuesEverythingPassesButHeaderNames)
{
    const CaptureCredentials none;
    EXPECT_FALSE(none.holdsSecret("anything"));
    EXPECT_EQ(none.redactText("anything"), "anything");
    const JSON value = JSON::makeObject({ { "a", JSON("b") } });
    EXPECT_EQ(none.redactJSON(value, true), value);
    EXPECT_EQ(none.redactRequestBody("body"), (CaptureCredentials::RedactedBody { "body", 0, false }));
    EXPECT_EQ(none.maskRequestHeader("X-Team", "team-alpha-0001").second, JSON("********0001"));
}

TEST(CaptureCredentials, RewritesRequestBodies)
{
    const CaptureCredentials credentials = bearerCredentials();
    const std::string fingerprint = CaptureCredentials::fingerprint(apiKey);
    const auto rewritten = credentials.redactRequestBody(R"({"a":")" + apiKey + R"(","b":")" + apiKey + "\"}");
    EXPECT_EQ(rewritten.bytes, R"({"a":")" + fingerprint + R"(","b":")" + fingerprint + "\"}");
    EXPECT_EQ(rewritten.replacements, 2);
    EXPECT_FALSE(rewritten.omitted);

    // A secret with a quote and a slash is found plain and JSON-escaped.
    const std::string odd = "k\"ey/0123456789";
    const CaptureCredentials oddCredentials({ { "x-key", odd } }, {});
    const auto both = oddCredentials.redactRequestBody(odd + "|" + R"(k\"ey/0123456789)");
    EXPECT_EQ(both.bytes, CaptureCredentials::fingerprint(odd) + "|" + CaptureCredentials::fingerprint(odd));
    EXPECT_EQ(both.replacements, 2);

    // Where one secret contains another at one offset, the longer wins and
    // the shorter overlapping match is not counted.
    const CaptureCredentials nested({ { "x-a", "abcdef" }, { "x-b", "abc" } }, {});
    const auto overlap = nested.redactRequestBody("xabcdefx");
    std::string expected = "x";
    expected += CaptureCredentials::fingerprint("abcdef");
    expected += "x";
    EXPECT_EQ(overlap.bytes, expected);
    EXPECT_EQ(overlap.replacements, 1);
}

TEST(CaptureCredentials, OmitsBodiesPastTheLimits)
{
    const CaptureCredentials credentials({ { "x-key", "z" } }, {});
    const auto tooMany = credentials.redactRequestBody(std::string(65'537, 'z'));
    EXPECT_EQ(tooMany, (CaptureCredentials::RedactedBody { "", 0, true }));
    const auto fine = credentials.redactRequestBody(std::string(65'536, 'z'));
    EXPECT_FALSE(fine.omitted);
    EXPECT_EQ(fine.replacements, 65'536);

    // One replacement grows "z" to 73 bytes: a body whose rewrite is exactly
    // 32 MiB is kept, one byte more omits it.
    const std::size_t exact = 33'554'432 - 73;
    std::string body(exact + 1, '.');
    body.front() = 'z';
    EXPECT_FALSE(credentials.redactRequestBody(body).omitted);
    body += '.';
    EXPECT_TRUE(credentials.redactRequestBody(body).omitted);
}

TEST(CaptureCredentials, MasksTextForDisplay)
{
    const CaptureCredentials credentials = bearerCredentials();
    EXPECT_EQ(credentials.maskedForDisplay("bad key " + apiKey + "."),
        "bad key " + std::string(apiKey.size(), '*') + ".");
    EXPECT_FALSE(credentials.maskedForDisplay(std::string(33'554'433, 'a')));
    EXPECT_TRUE(credentials.maskedForDisplay(std::string(33'554'432, 'a')));
}

} // namespace
} // namespace quix
