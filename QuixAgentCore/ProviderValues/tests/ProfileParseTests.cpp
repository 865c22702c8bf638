#include "ProviderValues/Profile.h"

#include "ProviderValues/ResponsesEndpoint.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON validProfile()
{
    return JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                       R"("contextWindow":400000,"maxOutputTokens":32000,"baseUrl":"https://gateway.example"})");
}

JSON with(JSON object, const std::string& key, JSON value)
{
    JSON::setMember(object, key, std::move(value));
    return object;
}

JSON without(const JSON& object, std::string_view key)
{
    return JSON::membersExcluding(object, { key });
}

TEST(ProfileParse, ReadsTheTypedFields)
{
    JSON raw = with(validProfile(), "modelOutputLimit", 128000);
    raw = with(raw, "outputCap", 8192.0);
    raw = with(raw, "extra", JSON::makeObject({ { "kept", true } }));
    const Profile profile = Profile::parse(raw);
    EXPECT_EQ(profile.id, "work");
    EXPECT_EQ(profile.api, "openai-responses");
    EXPECT_EQ(profile.model, "gpt-5");
    EXPECT_EQ(profile.provider, "litellm");
    EXPECT_EQ(profile.endpoint, "https://gateway.example/v1/responses");
    EXPECT_EQ(profile.contextWindow, 400'000);
    EXPECT_EQ(profile.maxOutput, 32'000);
    EXPECT_EQ(profile.modelOutputLimit, 128'000);
    EXPECT_EQ(profile.outputCap, 8192);
    EXPECT_EQ(profile.reasoning, Profile::ReasoningReplay::send);
    EXPECT_EQ(profile.routing.policy, "ask");
    EXPECT_TRUE(profile.reasoningWithheld.empty());
    EXPECT_FALSE(profile.fixedInstructionRole.has_value());
    EXPECT_TRUE(JSON::equals(profile.raw, raw));
}

TEST(ProfileParse, RefusesInOrder)
{
    struct Case { const char* name; JSON value; const char* code; const char* message; };
    const char* budget = "The positive output budget must fit below context capacity; a model output ceiling must be positive";
    const Case cases[] = {
        {"not an object", JSON::makeArray({}), "invalid_profile", "Profile must be an object"},
        {"id missing", without(validProfile(), "id"), "invalid_params", "Invalid profile id"},
        {"id of 129 bytes", with(validProfile(), "id", std::string(129, 'a')), "invalid_params", "Invalid profile id"},
        {"api empty, id missing: id first", with(without(validProfile(), "id"), "api", ""), "invalid_params", "Invalid profile id"},
        {"api as a number", with(validProfile(), "api", 1), "invalid_params", "Invalid API"},
        {"messages api", with(validProfile(), "api", "anthropic-messages"), "unsupported_api",
            "Only the Responses API is supported for new requests. Existing Messages history is preserved; choose or "
            "create a Responses connection in Settings."},
        {"model of 257 bytes", with(validProfile(), "modelId", std::string(257, 'm')), "invalid_params", "Invalid model"},
        {"provider missing", without(validProfile(), "providerId"), "invalid_params", "Invalid provider"},
        {"window over ten million", with(validProfile(), "contextWindow", 10'000'001), "invalid_range", "Invalid numeric range"},
        {"window as text", with(validProfile(), "contextWindow", "400000"), "invalid_range", "Invalid numeric range"},
        {"output limit 1000001", with(validProfile(), "modelOutputLimit", 1'000'001), "invalid_range", "Invalid numeric range"},
        {"output limit 4096.5", with(validProfile(), "modelOutputLimit", 4096.5), "invalid_range", "Invalid numeric range"},
        {"output limit 0", with(validProfile(), "modelOutputLimit", 0), "invalid_profile", budget},
        {"output cap 0", with(validProfile(), "outputCap", 0), "invalid_profile", budget},
        {"output equals window", with(validProfile(), "maxOutputTokens", 400'000), "invalid_profile", budget},
        {"window absent", without(validProfile(), "contextWindow"), "invalid_profile", budget},
        {"output absent", without(validProfile(), "maxOutputTokens"), "invalid_profile", budget},
        {"budget before endpoint", with(with(validProfile(), "maxOutputTokens", 0), "baseUrl", "ftp://x"), "invalid_profile", budget},
        {"endpoint missing", without(validProfile(), "baseUrl"), "invalid_params", "Invalid endpoint"},
        {"endpoint before headers", with(with(validProfile(), "baseUrl", "ftp://x"), "headers", JSON::makeObject({ { "a_b", "1" } })),
            "invalid_endpoint", "Use HTTPS, or loopback HTTP, without URL credentials, query or fragment"},
        {"header name with an underscore", with(validProfile(), "headers", JSON::makeObject({ { "X_Team", "a" } })), "invalid_profile", "Invalid header"},
        {"header name of 129 bytes", with(validProfile(), "headers", JSON::makeObject({ { std::string(129, 'h'), "a" } })), "invalid_profile", "Invalid header"},
        {"header value with a line feed", with(validProfile(), "headers", JSON::makeObject({ { "X-Team", "a\nb" } })), "invalid_profile", "Invalid header"},
        {"header value with a return", with(validProfile(), "headers", JSON::makeObject({ { "X-Team", "a\rb" } })), "invalid_profile", "Invalid header"},
        {"header value with NUL", with(validProfile(), "headers", JSON::makeObject({ { "X-Team", std::string("a\0b", 3) } })), "invalid_profile", "Invalid header"},
        {"header value as a number", with(validProfile(), "headers", JSON::makeObject({ { "X-Team", 5 } })), "invalid_profile", "Invalid header"},
        {"header value of 16385 bytes", with(validProfile(), "headers", JSON::makeObject({ { "X-Team", std::string(16'385, 'v') } })), "invalid_profile", "Invalid header"},
        {"unknown thinking level", with(validProfile(), "thinkingLevel", "extreme"), "invalid_profile", "Unsupported thinking level"},
        {"routing refused", with(validProfile(), "routing", JSON::makeObject({ { "replayPolicy", "sometimes" } })), "routing_contract", "Choose a reasoning replay policy"},
        {"reasoning replay pinned", with(validProfile(), "reasoningReplay", "pinned"), "invalid_profile", "Choose whether reasoning is sent back"},
        {"reasoning replay as bool", with(validProfile(), "reasoningReplay", true), "invalid_profile", "Choose whether reasoning is sent back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)Profile::parse(c.value); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(ProfileParse, AcceptsWhatTheRulesLeaveAlone)
{
    struct Case { const char* name; JSON value; };
    const Case cases[] = {
        {"model output limit null", with(validProfile(), "modelOutputLimit", nullptr)},
        {"headers as text", with(validProfile(), "headers", "X-Team: a")},
        {"header of 16384 bytes", with(validProfile(), "headers", JSON::makeObject({ { "X-Team-9", std::string(16'384, 'v') } }))},
        {"thinking level as a number", with(validProfile(), "thinkingLevel", 3)},
        {"thinking level xhigh", with(validProfile(), "thinkingLevel", "xhigh")},
        {"window of 8192.0", with(with(validProfile(), "contextWindow", 8192.0), "maxOutputTokens", 8191)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW((void)Profile::parse(c.value));
    }
}

TEST(ProfileParse, ReasoningReplayFollowsThePinnedRoute)
{
    const JSON pinnedRouting = JSON::parse(R"({"replayPolicy":"pinned","expectedModel":"gpt-5","replayContract":"fixed-route-7"})");
    struct Case { const char* name; JSON value; Profile::ReasoningReplay replay; };
    const Case cases[] = {
        {"absent", validProfile(), Profile::ReasoningReplay::send},
        {"null", with(validProfile(), "reasoningReplay", nullptr), Profile::ReasoningReplay::send},
        {"never", with(validProfile(), "reasoningReplay", "never"), Profile::ReasoningReplay::never},
        {"legacy", with(validProfile(), "reasoningReplay", "legacy"), Profile::ReasoningReplay::legacy},
        {"portable route, never", with(with(validProfile(), "routing", JSON::makeObject({ { "replayPolicy", "portable" } })), "reasoningReplay", "never"), Profile::ReasoningReplay::never},
        {"pinned route, no replay", with(validProfile(), "routing", pinnedRouting), Profile::ReasoningReplay::pinned},
        {"pinned route, never", with(with(validProfile(), "routing", pinnedRouting), "reasoningReplay", "never"), Profile::ReasoningReplay::pinned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Profile::parse(c.value).reasoning, c.replay);
    }
    EXPECT_THAT([&] { (void)Profile::parse(with(with(validProfile(), "routing", pinnedRouting), "reasoningReplay", "pinned")); },
        ThrowsAgentError("invalid_profile", "Choose whether reasoning is sent back"));
}

TEST(ResponsesEndpoint, NormalisesOrRefuses)
{
    struct Case { const char* name; const char* text; const char* endpoint; const char* refusal; };
    const char* https = "Use HTTPS, or loopback HTTP, without URL credentials, query or fragment";
    const char* routes = "Mixed or repeated API routes";
    const Case cases[] = {
        {"no path", "https://gateway.example", "https://gateway.example/v1/responses", nullptr},
        {"root path", "https://gateway.example/", "https://gateway.example/v1/responses", nullptr},
        {"v1 with a slash", "https://gateway.example/v1/", "https://gateway.example/v1/responses", nullptr},
        {"named route kept", "https://gateway.example/proxy/responses", "https://gateway.example/proxy/responses", nullptr},
        {"route with slashes after", "https://gateway.example/v1/responses///", "https://gateway.example/v1/responses", nullptr},
        {"prefix gets v1", "https://gateway.example/litellm", "https://gateway.example/litellm/v1/responses", nullptr},
        {"loopback http with port", "http://localhost:4000", "http://localhost:4000/v1/responses", nullptr},
        {"loopback address", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1/responses", nullptr},
        {"loopback ipv6", "http://[::1]:4000", "http://[::1]:4000/v1/responses", nullptr},
        {"https port kept", "https://gateway.example:8443/api", "https://gateway.example:8443/api/v1/responses", nullptr},
        {"escape decoded and encoded again", "https://gateway.example/a%41%20b", "https://gateway.example/aA%20b/v1/responses", nullptr},
        {"space", "https://gateway.example/v1 ", nullptr, "Endpoint contains whitespace"},
        {"line separator", "https://gateway.example/\xE2\x80\xA8v1", nullptr, "Endpoint contains whitespace"},
        {"no-break space", "https://gateway\xC2\xA0.example", nullptr, "Endpoint contains whitespace"},
        {"http elsewhere", "http://gateway.example", nullptr, https},
        {"http to LOCALHOST", "http://LOCALHOST:4000", nullptr, https},
        {"ftp", "ftp://gateway.example", nullptr, https},
        {"scheme in capitals", "HTTPS://gateway.example", nullptr, https},
        {"user name", "https://me@gateway.example", nullptr, https},
        {"user and password", "https://me:pw@gateway.example", nullptr, https},
        {"query", "https://gateway.example/v1?x=1", nullptr, https},
        {"empty query", "https://gateway.example/v1?", nullptr, https},
        {"fragment", "https://gateway.example/v1#top", nullptr, https},
        {"no host", "https:///v1", nullptr, https},
        {"no authority", "https:gateway.example", nullptr, https},
        {"not a URL", "gateway.example", nullptr, https},
        {"encoded dots", "https://gateway.example/%2e%2e/v1", nullptr, https},
        {"encoded slash in capitals", "https://gateway.example/a%2Fb", nullptr, https},
        {"broken escape", "https://gateway.example/a%4", nullptr, https},
        {"escape of a broken character", "https://gateway.example/a%FF", nullptr, https},
        {"non-ASCII path", "https://gateway.example/\xC3\xA9", nullptr, https},
        {"port with letters", "https://gateway.example:44a/", nullptr, https},
        {"chat completions", "https://gateway.example/v1/chat/completions", nullptr, routes},
        {"messages", "https://gateway.example/v1/messages", nullptr, routes},
        {"responses twice", "https://gateway.example/v1/responses/responses", nullptr, routes},
        {"v1 twice", "https://gateway.example/v1/v1", nullptr, routes},
        {"dot dot segment", "https://gateway.example/a/../v1", nullptr, routes},
        {"dot segment", "https://gateway.example/./v1", nullptr, routes},
        {"empty segment", "https://gateway.example/a//v1", nullptr, routes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.endpoint) {
            EXPECT_EQ(normalizedResponsesEndpoint(c.text), c.endpoint);
            continue;
        }
        EXPECT_THAT([&] { (void)normalizedResponsesEndpoint(c.text); }, ThrowsAgentError("invalid_endpoint", c.refusal));
    }
}

TEST(ProfileParse, BindingIsTheSameForEquivalentEndpoints)
{
    const Profile bare = Profile::parse(with(validProfile(), "baseUrl", "https://gateway.example"));
    const Profile v1 = Profile::parse(with(validProfile(), "baseUrl", "https://gateway.example/v1/"));
    EXPECT_TRUE(JSON::equals(bare.binding(), v1.binding()));
    EXPECT_EQ(JSON::stringValue(JSON::member(bare.binding(), "endpointSHA256")),
        sha256Hex("https://gateway.example/v1/responses"));
}

TEST(ProfileParse, ReparsingKeepsSessionDerivedFields)
{
    Profile profile = Profile::parse(validProfile()).withReasoningWithheld({ "reply-1" });
    profile.fixedInstructionRole = "system";
    const Profile again = profile.reparsed(with(validProfile(), "modelId", "gpt-5-mini"));
    EXPECT_EQ(again.model, "gpt-5-mini");
    EXPECT_EQ(again.reasoningWithheld, (std::set<std::string> { "reply-1" }));
    EXPECT_EQ(again.fixedInstructionRole, "system");
    EXPECT_TRUE(Profile::parse(validProfile()).reasoningWithheld.empty());
}

TEST(ProfileParse, RequestOutputLimit)
{
    struct Case { const char* name; JSON value; std::optional<std::int64_t> limit; };
    const JSON both = with(with(validProfile(), "outputCap", 2000), "modelOutputLimit", 8000);
    const Case cases[] = {
        {"cap before ceiling", both, 2000},
        {"ceiling alone", with(validProfile(), "modelOutputLimit", 8000), 8000},
        {"neither", validProfile(), std::nullopt},
        {"model takes no limit", with(both, "compat", JSON::makeObject({ { "supportsMaxOutputTokens", false } })), std::nullopt},
        {"flag as text", with(both, "compat", JSON::makeObject({ { "supportsMaxOutputTokens", "false" } })), 2000},
        {"compat not an object", with(both, "compat", false), 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Profile::parse(c.value).requestOutputLimit(), c.limit);
    }
}

TEST(ProfileParse, WithOutputCapReparsesAtLeastOne)
{
    const Profile profile = Profile::parse(with(validProfile(), "modelOutputLimit", 8000));
    EXPECT_EQ(profile.withOutputCap(512).requestOutputLimit(), 512);
    EXPECT_EQ(profile.withOutputCap(-5).outputCap, 1);
    EXPECT_EQ(JSON::encodedText(JSON::member(profile.withOutputCap(0).raw, "outputCap")), "1");
    EXPECT_THAT([&] { (void)profile.withOutputCap(1'000'001); }, ThrowsAgentError("invalid_range", "Invalid numeric range"));
}

TEST(ProfileParse, CredentialFreeRawDropsExactNames)
{
    JSON raw = validProfile();
    for (const char* key : { "headers", "apiKey", "key", "token", "authorization" })
        raw = with(raw, key, "secret");
    raw = with(raw, "Authorization", "kept: names are exact");
    const JSON free = Profile::parse(with(raw, "headers", JSON::makeObject({ { "X-Key", "secret" } }))).credentialFreeRaw();
    for (const char* key : { "headers", "apiKey", "key", "token", "authorization" })
        EXPECT_FALSE(JSON::objectMembers(free).contains(key)) << key;
    EXPECT_EQ(JSON::stringValue(JSON::member(free, "Authorization")), "kept: names are exact");
    EXPECT_EQ(JSON::stringValue(JSON::member(free, "modelId")), "gpt-5");
}

} // namespace
} // namespace quix
