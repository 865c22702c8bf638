#include "ProviderClient/ProviderClient.h"

#include "Accounting/RequestContextCount.h"
#include "Conversation/ProviderInputCache.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;

Profile profile(const char* raw = "{}")
{
    Profile profile;
    profile.raw = JSON::parse(raw);
    profile.id = "work";
    profile.model = "gpt-5";
    profile.provider = "litellm";
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    profile.contextWindow = 400'000;
    profile.maxOutput = 8;
    return profile;
}

std::vector<ChatMessage> conversation()
{
    ChatMessage hidden("user", { textContentPart("not sent") });
    hidden.replayEligible = false;
    return { ChatMessage("user", { textContentPart("hello") }), hidden };
}

JSON build(const Profile& p, bool compaction = false, std::vector<ToolDefinition> tools = {},
    std::optional<std::string> cacheKey = std::nullopt)
{
    return ProviderClient::requestBody(p, conversation(), "Be brief.", tools, "s/1", cacheKey, true, compaction);
}

TEST(RequestBody, WritesTheFixedMembers)
{
    const JSON body = build(profile());
    EXPECT_EQ(JSON::member(body, "model"), JSON("gpt-5"));
    EXPECT_EQ(JSON::member(body, "stream"), JSON(true));
    EXPECT_EQ(JSON::member(body, "store"), JSON(false));
    EXPECT_EQ(JSON::member(body, "metadata"), JSON::makeObject({ { "session_id", JSON("s1") } }));
    EXPECT_EQ(JSON::member(body, "prompt_cache_key"), JSON("s/1"));
    EXPECT_EQ(JSON::member(body, "disable_fallbacks"), JSON(true));
    EXPECT_TRUE(JSON::isNull(JSON::member(body, "tools")));
    EXPECT_TRUE(JSON::isNull(JSON::member(body, "reasoning")));
    EXPECT_TRUE(JSON::isNull(JSON::member(body, "include")));
    EXPECT_TRUE(JSON::isNull(JSON::member(body, "max_output_tokens")));
    // The instructions, then the one replay-eligible message.
    const JSON::Array& input = JSON::arrayElements(JSON::member(body, "input"));
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(JSON::member(input[0], "content"), JSON("Be brief."));
    EXPECT_THAT(JSON::encodedText(input[1]), ::testing::HasSubstr("hello"));
}

TEST(RequestBody, Fallbacks)
{
    EXPECT_EQ(JSON::member(build(profile(R"({"compat":{"allowFallbacks":false}})")), "disable_fallbacks"), JSON(true));
    EXPECT_TRUE(JSON::isNull(JSON::member(build(profile(R"({"compat":{"allowFallbacks":true}})")), "disable_fallbacks")));
}

TEST(RequestBody, PromptCacheKeyIsTheFirst64Scalars)
{
    const std::string longKey = std::string(36, 'k') + std::string(64, 'x');
    EXPECT_EQ(JSON::member(build(profile(), false, {}, longKey), "prompt_cache_key"), JSON(longKey.substr(0, 64)));
    const JSON noCache = ProviderClient::requestBody(profile(), conversation(), "", {}, "s", std::nullopt, false, false);
    EXPECT_TRUE(JSON::isNull(JSON::member(noCache, "prompt_cache_key")));
}

TEST(RequestBody, OutputLimitHasAFloorOnNormalRequests)
{
    Profile small = profile();
    small.outputCap = 8;
    EXPECT_EQ(JSON::member(build(small), "max_output_tokens"), JSON(16));
    small.outputCap = 4000;
    EXPECT_EQ(JSON::member(build(small), "max_output_tokens"), JSON(4000));
    Profile unsupported = profile(R"({"compat":{"supportsMaxOutputTokens":false}})");
    unsupported.outputCap = 4000;
    EXPECT_TRUE(JSON::isNull(JSON::member(build(unsupported), "max_output_tokens")));
}

TEST(RequestBody, Reasoning)
{
    struct Case {
        const char* name;
        const char* raw;
        const char* reasoning; // null: no "reasoning" key
        bool include;
    };
    const Case cases[] = {
        { "reasoning off in the profile", R"({"thinkingLevel":"high"})", nullptr, false },
        { "default level", R"({"reasoning":true})", nullptr, true },
        { "mapped level", R"({"reasoning":true,"thinkingLevel":"high","thinkingLevelMap":{"high":"medium"}})",
            R"({"effort":"medium","summary":"auto"})", true },
        { "unmapped level", R"({"reasoning":true,"thinkingLevel":"low"})", R"({"effort":"low","summary":"auto"})", true },
        { "unsupported level resolves upward", R"({"reasoning":true,"thinkingLevel":"minimal","thinkingLevelMap":{"minimal":null}})",
            R"({"effort":"low","summary":"auto"})", true },
        { "off without a map", R"({"reasoning":true,"thinkingLevel":"off"})", R"({"effort":"none"})", false },
        { "off mapped", R"({"reasoning":true,"thinkingLevel":"off","thinkingLevelMap":{"off":"minimal"}})",
            R"({"effort":"minimal"})", false },
        { "off unsupported", R"({"reasoning":true,"thinkingLevel":"off","thinkingLevelMap":{"off":null}})", nullptr, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON body = build(profile(c.raw));
        if (c.reasoning)
            EXPECT_EQ(JSON::member(body, "reasoning"), JSON::parse(c.reasoning));
        else
            EXPECT_TRUE(JSON::isNull(JSON::member(body, "reasoning")));
        if (c.include)
            EXPECT_EQ(JSON::member(body, "include"), JSON::parse(R"(["reasoning.encrypted_content"])"));
        else
            EXPECT_TRUE(JSON::isNull(JSON::member(body, "include")));
    }
}

TEST(RequestBody, EncodesTools)
{
    const ToolDefinition read { "read", "Reads a file.", JSON::parse(R"({"type":"object"})") };
    const JSON tools = JSON::member(build(profile(), false, { read, read }), "tools");
    ASSERT_EQ(JSON::arrayElements(tools).size(), 2u);
    EXPECT_EQ(JSON::arrayElements(tools)[0],
        JSON::parse(R"({"type":"function","name":"read","description":"Reads a file.","parameters":{"type":"object"}})"));
    EXPECT_EQ(JSON::member(ProviderClient::encodeTool(read, profile(R"({"compat":{"supportsStrictMode":true}})")), "strict"),
        JSON(false));
}

TEST(RequestBody, SamplingParametersAddKeysButNeverReplaceTheHostsOwn)
{
    const JSON body = build(profile(
        R"({"samplingParams":{"temperature":0.2,"model":"other","stream":false,"store":true,"input":[],"metadata":{"x":1}}})"));
    EXPECT_EQ(JSON::member(body, "temperature"), JSON(0.2));
    EXPECT_EQ(JSON::member(body, "model"), JSON("gpt-5"));
    EXPECT_EQ(JSON::member(body, "stream"), JSON(true));
    EXPECT_EQ(JSON::member(body, "store"), JSON(false));
    EXPECT_EQ(JSON::arrayElements(JSON::member(body, "input")).size(), 2u);
    // Other keys are the profile's to replace.
    EXPECT_EQ(JSON::member(body, "metadata"), JSON::makeObject({ { "x", JSON(1) } }));
}

TEST(RequestBody, CompactionIsCompletedForATextSummary)
{
    Profile p = profile(R"({"samplingParams":{"temperature":0.2,"tool_choice":"none"}})");
    p.outputCap = 8'000;
    p.maxOutput = 8'000;
    const JSON body = build(p, true);
    EXPECT_EQ(JSON::member(body, "tool_choice"), JSON("none"));
    EXPECT_EQ(JSON::member(body, "truncation"), JSON("disabled"));
    EXPECT_EQ(JSON::member(body, "max_output_tokens"), JSON(8'000));
    EXPECT_EQ(JSON::member(body, "temperature"), JSON(0.2));

    // Without an output limit there is nothing to check.
    EXPECT_TRUE(JSON::isNull(JSON::member(build(profile(), true), "max_output_tokens")));
}

TEST(RequestBody, CompactionRefusals)
{
    struct Case {
        const char* name;
        const char* raw;
        std::optional<std::int64_t> cap;
        const char* code;
        std::string message;
    };
    const std::string rules = "Compaction requires text output, intact history and tool_choice none. Remove "
                              "conflicting execution, truncation or format options.";
    const Case cases[] = {
        { "model", R"({"samplingParams":{"model":"other"}})", std::nullopt, "compaction_incompatible",
            "Compaction cannot override the normal request's model through sampling parameters." },
        { "instructions", R"({"samplingParams":{"instructions":"x"}})", std::nullopt, "compaction_incompatible",
            "Compaction cannot override the normal request's instructions through sampling parameters." },
        { "tool choice", R"({"samplingParams":{"tool_choice":"auto"}})", std::nullopt, "compaction_incompatible", rules },
        { "text format", R"({"samplingParams":{"text":{"format":{"type":"json_schema"}}}})", std::nullopt,
            "compaction_incompatible", rules },
        { "previous response", R"({"samplingParams":{"previous_response_id":"r"}})", std::nullopt,
            "compaction_incompatible", rules },
        { "background", R"({"samplingParams":{"background":true}})", std::nullopt, "compaction_incompatible", rules },
        { "session metadata", R"({"samplingParams":{"metadata":{}}})", std::nullopt, "compaction_incompatible", rules },
        { "cap below 16", R"({})", 8, "compact_budget",
            "The summary's output cap must match its local reserve and the route's supported minimum." },
        { "cap other than the reserve", R"({})", 100, "compact_budget",
            "The summary's output cap must match its local reserve and the route's supported minimum." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p = profile(c.raw);
        p.outputCap = c.cap;
        EXPECT_THAT([&] { (void)build(p, true); }, ThrowsAgentError(c.code, c.message));
    }
    // The same profile is fine for a normal request: 8 is raised to 16.
    Profile small = profile();
    small.outputCap = 8;
    EXPECT_NO_THROW((void)build(small, false));
}

TEST(RequestBody, SanitizesIdentifiers)
{
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        { "slash dropped", "abc/123", "abc123" },
        { "kept punctuation", "a.b_c:d-e", "a.b_c:d-e" },
        { "only non-ASCII letters", "\xC3\xA9\xC3\xA8", "unknown" },
        { "empty", "", "unknown" },
        { "cut to 128", std::string(300, 'x'), std::string(128, 'x') },
        { "control and spaces dropped", "a b\nc", "abc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProviderClient::sanitizedIdentifier(c.input), c.output);
    }
}

TEST(RequestBody, RecognisesJSONContentTypes)
{
    EXPECT_TRUE(ProviderClient::isJSONContentType("application/json"));
    EXPECT_TRUE(ProviderClient::isJSONContentType("  APPLICATION/JSON ; charset=utf-8"));
    EXPECT_FALSE(ProviderClient::isJSONContentType("text/event-stream"));
    EXPECT_FALSE(ProviderClient::isJSONContentType("application/json-seq"));
    EXPECT_FALSE(ProviderClient::isJSONContentType(std::nullopt));
}

TEST(RequestBody, HeaderNameSets)
{
    EXPECT_EQ(ProviderClient::transportOwnedHeaders(),
        (std::set<std::string> { "host", "content-length", "transfer-encoding", "connection", "authorization", "x-api-key",
            "x-session-id", "x-turn-id" }));
    EXPECT_EQ(ProviderClient::perRequestHeaders(),
        (std::set<std::string> { "x-session-id", "x-turn-id", "session_id", "x-client-request-id" }));
}

TEST(DisplayErrorDetails, MasksAndCuts)
{
    const std::string key = "sk-display-0123456789";
    const CaptureCredentials credentials({ { "Authorization", "Bearer " + key } }, {});
    AgentError error("provider_failed", "bad key " + key);
    error.providerMessage = "echo " + key;
    error.attemptID = "A-1";
    error.failure = ProviderFailure::authentication;
    const AgentError shown = ProviderClient::displayErrorDetails(error, credentials);
    EXPECT_EQ(shown.message, "bad key " + std::string(key.size(), '*'));
    EXPECT_EQ(shown.providerMessage, "echo " + std::string(key.size(), '*'));
    EXPECT_EQ(shown.code, "provider_failed");
    EXPECT_EQ(shown.attemptID, "A-1");
    EXPECT_EQ(shown.failure, ProviderFailure::authentication);

    const std::string note = "\n[Error details truncated; inspect the retained request for more.]";
    AgentError longError("provider_failed", std::string(20'000, 'x'));
    EXPECT_EQ(ProviderClient::displayErrorDetails(longError, credentials).message, std::string(16'384, 'x') + note);
    // A cut through a two-byte character leaves no replacement character.
    AgentError split("provider_failed", std::string(16'383, 'x') + "\xC3\xA9" + "tail");
    EXPECT_EQ(ProviderClient::displayErrorDetails(split, credentials).message, std::string(16'383, 'x') + note);
    AgentError exact("provider_failed", std::string(16'384, 'x'));
    EXPECT_EQ(ProviderClient::displayErrorDetails(exact, credentials).message, std::string(16'384, 'x'));
    // The provider message is masked, not cut.
    AgentError longProvider("provider_failed", "m");
    longProvider.providerMessage = std::string(20'000, 'p');
    EXPECT_EQ(ProviderClient::displayErrorDetails(longProvider, credentials).providerMessage, std::string(20'000, 'p'));
}

} // namespace
} // namespace quix

namespace quix {
namespace {

// The bytes sent for a prepared request equal the canonical bytes of the
// body object, whether the input comes encoded from a session's cache, is
// stale (made under another profile) or is missing; wherever the profile's
// own members sort around "input"; and for a compaction request.
TEST(EncodedRequestBody, EqualsTheEncodedBodyObject)
{
    const std::vector<ToolDefinition> tools { ToolDefinition { "read", "Reads", JSON::parse(R"({"type":"object"})") } };
    struct Case {
        const char* name;
        const char* raw;
        std::string instructions;
        std::vector<ToolDefinition> tools;
        bool compaction;
    };
    const std::vector<Case> cases {
        { "plain", "{}", "Be brief.", {}, false },
        { "no instructions", "{}", "", {}, false },
        { "tools and reasoning", R"({"reasoning":true,"thinkingLevel":"high"})", "Be brief.", tools, false },
        { "sampling members around the input",
            R"({"samplingParams":{"background":false,"aaa":1,"input":"ignored","temperature":0.2,"zzz":[1]}})", "Be brief.",
            tools, false },
        { "output limit", "{}", "Be brief.", {}, false },
        { "compaction", "{}", "Summarise.", {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p = profile(c.raw);
        if (std::string_view(c.name) == "output limit")
            p.outputCap = 4000;
        const JSON body = ProviderClient::requestBody(p, conversation(), c.instructions, c.tools, "s/1", "k", true, c.compaction);
        const std::string expected = JSON::encodedData(body);

        PreparedRequest plain { conversation(), c.instructions, c.tools, nullptr };
        PreparedRequest cached = plain;
        ProviderInputCache cache;
        cached.input = cache.requestInput(cached.messages, cached.instructions, p);
        // Made under another model's name: converted again, not sent stale.
        PreparedRequest stale = plain;
        Profile other = p;
        other.model = "gpt-4.1";
        stale.input = cache.requestInput(stale.messages, stale.instructions, other);
        // Messages the input carries instead of a copy of the request's own:
        // sent from the input, or converted from the carried messages.
        PreparedRequest carried { {}, c.instructions, c.tools, cache.requestInput(plain.messages, plain.instructions, p) };
        PreparedRequest carriedStale { {}, c.instructions, c.tools, cache.requestInput(plain.messages, plain.instructions, other) };

        for (const PreparedRequest* request : { &plain, &cached, &stale, &carried, &carriedStale }) {
            const ProviderClient::EncodedBody encoded
                = ProviderClient::encodedRequestBody(p, *request, "s/1", "k", true, c.compaction);
            EXPECT_EQ(encoded.bytes, expected);
            EXPECT_EQ(RequestContextCount::usageBinding(encoded.bindingBody, p), RequestContextCount::usageBinding(body, p));
        }
    }
}

TEST(EncodedRequestBody, SendsTheInputItCarries)
{
    const Profile p = profile();
    PreparedRequest request { conversation(), "Be brief.", {}, nullptr };
    request.input = std::make_shared<EncodedProviderInput>(std::vector<JSON> { JSON("carried") }, conversionKey(p));
    const std::string bytes = ProviderClient::encodedRequestBody(p, request, "s", std::nullopt, false, false).bytes;
    EXPECT_THAT(bytes, ::testing::HasSubstr(R"("input":["carried"],)"));
}

} // namespace
} // namespace quix
