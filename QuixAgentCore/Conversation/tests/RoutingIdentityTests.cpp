#include "Conversation/RoutingIdentity.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <functional>

namespace quix {
namespace {

using test::ThrowsAgentError;

constexpr std::span<const std::string> noCredentials {};

JSON part(const std::string& json)
{
    return JSON::parse(json);
}

RoutingIdentity identity(std::string alias, const char* routing = "{}")
{
    RoutingIdentity made;
    made.alias = std::move(alias);
    made.api = "openai-responses";
    made.contract = RoutingContract::parse(JSON::parse(routing));
    return made;
}

std::string member(const JSON& summary, std::string_view key)
{
    return JSON::encodedText(JSON::member(summary, key));
}

TEST(RoutingIdentity, SummarisesWithTheFixedBoundary)
{
    RoutingIdentity route = identity("smart", R"({"reference":"contract-1","replayPolicy":"portable"})");
    route.record(JSON("openai/gpt-5"), "body.model", "model", noCredentials);
    route.record(JSON("eu-west"), "header:x-litellm-model-group", "group", noCredentials);
    EXPECT_EQ(JSON::encodedText(route.json()),
        R"({"boundary":"Gateway-reported identity. Alias echoes, deployment IDs and route groups are not an upstream )"
        R"(model name; hidden upstream traffic is unavailable.","contractReference":"contract-1","effectiveModel":"gpt-5",)"
        R"("evidence":[{"kind":"model","source":"body.model","value":"openai/gpt-5"},{"kind":"group",)"
        R"("source":"header:x-litellm-model-group","value":"eu-west"}],"omittedEvidence":0,"replayPolicy":"portable",)"
        R"("reportedModels":["gpt-5"],"requestedAlias":"smart","status":"reported"})");
    EXPECT_EQ(member(identity("a").json(), "contractReference"), "null");
}

TEST(RoutingIdentity, StatusFromTheReportedModels)
{
    struct Case { const char* name; std::vector<const char*> models; int omitted; const char* status; const char* effective; const char* reported; };
    const Case cases[] = {
        {"nothing reported", {}, 0, "unreported", "null", "[]"},
        {"nothing reported, some omitted", {}, 1, "incomplete", "null", "[]"},
        {"alias echoes only", {"gpt-5", "openai/gpt-5"}, 0, "unreported", "null", "[]"},
        {"alias echoes, some omitted", {"gpt-5"}, 2, "incomplete", "null", "[]"},
        {"prefixed and plain", {"azure/gpt-5-mini", "gpt-5-mini"}, 0, "reported", R"("gpt-5-mini")", R"(["azure/gpt-5-mini","gpt-5-mini"])"},
        {"one model twice", {"gpt-5-mini", "openai/gpt-5-mini"}, 0, "reported", R"("gpt-5-mini")", R"(["gpt-5-mini"])"},
        {"two unrelated models", {"claude-4", "gpt-5-mini"}, 0, "conflict", "null", R"(["claude-4","gpt-5-mini"])"},
        {"unrelated, some omitted", {"claude-4", "gpt-5-mini"}, 1, "incomplete", "null", R"(["claude-4","gpt-5-mini"])"},
        {"agreeing, some omitted", {"gpt-5-mini"}, 1, "incomplete", "null", R"(["gpt-5-mini"])"},
        {"equal lengths that differ", {"b-1", "a-1"}, 0, "conflict", "null", R"(["a-1","b-1"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingIdentity route = identity("gpt-5");
        for (const char* model : c.models)
            route.record(JSON(model), "body.model", "model", noCredentials);
        route.omitted += c.omitted;
        const JSON summary = route.json();
        EXPECT_EQ(member(summary, "status"), std::string("\"") + c.status + "\"");
        EXPECT_EQ(member(summary, "effectiveModel"), c.effective);
        EXPECT_EQ(member(summary, "reportedModels"), c.reported);
    }
}

TEST(RoutingIdentity, KeepsOnlyUsableEvidence)
{
    const std::vector<std::string> credentials { "sk-secret", "" };
    struct Case { const char* name; JSON value; const char* kind; bool kept; };
    const Case cases[] = {
        {"a model", JSON("gpt-5"), "model", true},
        {"a number", JSON(5), "model", false},
        {"empty", JSON(""), "group", false},
        {"256 bytes", JSON(std::string(256, 'm')), "model", true},
        {"257 bytes", JSON(std::string(257, 'm')), "model", false},
        {"a tab", JSON("gpt\t5"), "model", false},
        {"a delete byte", JSON("gpt\x7f"), "deployment", false},
        {"bare provider prefix", JSON("openai/"), "model", false},
        {"bare provider prefix as a group", JSON("openai/"), "group", true},
        {"holding a credential", JSON("route-sk-secret-1"), "deployment", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingIdentity route = identity("alias");
        route.record(c.value, "header:x", c.kind, credentials);
        EXPECT_EQ(route.evidence.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(route.omitted, c.kept ? 0 : 1);
    }
    RoutingIdentity route = identity("alias");
    route.record(JSON(), "body.model", "model", credentials);
    EXPECT_EQ(route.omitted, 0) << "null is no evidence at all";
}

TEST(RoutingIdentity, HoldsAtMost32DistinctItems)
{
    RoutingIdentity route = identity("alias");
    for (int i = 0; i < 32; ++i)
        route.record(JSON("group-" + std::to_string(i)), "header:g", "group", noCredentials);
    route.record(JSON("group-0"), "header:g", "group", noCredentials);
    EXPECT_EQ(route.evidence.size(), 32u);
    EXPECT_EQ(route.omitted, 0);
    route.record(JSON("group-32"), "header:g", "group", noCredentials);
    EXPECT_EQ(route.evidence.size(), 32u);
    EXPECT_EQ(route.omitted, 1);
    route.record(JSON("group-0"), "header:other", "group", noCredentials);
    EXPECT_EQ(route.omitted, 2) << "another source makes another item";
}

TEST(RoutingIdentity, RecordsHeaders)
{
    RoutingIdentity route = identity("alias",
        R"({"reference":"r","modelHeader":"X-Upstream-Model","groupHeader":"x-litellm-model-group","cacheHeader":"x-cache"})");
    route.recordHeaders({
        { "x-litellm-model-name", "gpt-5" },
        { "x-litellm-model-group", "eu" },
        { "x-upstream-model", "azure/gpt-5" },
        { "x-cache", "hit" },
        { "x-other", "ignored" },
    }, noCredentials);
    EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(route.evidence))),
        R"([{"kind":"model","source":"header:x-litellm-model-name","value":"gpt-5"},)"
        R"({"kind":"model","source":"header:x-upstream-model","value":"azure/gpt-5"},)"
        R"({"kind":"group","source":"header:x-litellm-model-group","value":"eu"}])");
}

TEST(RoutingIdentity, RecordsModelsFromBodiesAndEvents)
{
    RoutingIdentity responses = identity("alias");
    responses.recordBody(part(R"({"type":"response.created","response":{"model":"gpt-5","router_model_name":"gpt-5-2025"}})"), true, noCredentials);
    responses.recordBody(part(R"({"type":"response.output_text.delta","response":{"model":"ignored"}})"), true, noCredentials);
    responses.recordBody(part(R"({"type":"response.failed","response":{"model":null}})"), true, noCredentials);
    responses.recordBody(part(R"({"model":"gpt-5-b","router_model_name":7})"), false, noCredentials);
    EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(responses.evidence))),
        R"([{"kind":"model","source":"response.created.response.model","value":"gpt-5"},)"
        R"({"kind":"model","source":"response.created.response.router_model_name","value":"gpt-5-2025"},)"
        R"({"kind":"model","source":"body.model","value":"gpt-5-b"}])");
    EXPECT_EQ(responses.omitted, 1);

    RoutingIdentity messages = identity("alias");
    messages.api = "anthropic-messages";
    messages.recordBody(part(R"({"type":"message_start","message":{"model":"claude-4"}})"), true, noCredentials);
    messages.recordBody(part(R"({"type":"message_delta","delta":{"model":"claude-4.1"}})"), true, noCredentials);
    messages.recordBody(part(R"({"type":"response.created","response":{"model":"x"}})"), true, noCredentials);
    messages.recordBody(part(R"({"model":"claude-4","router_model_name":"skipped"})"), false, noCredentials);
    EXPECT_EQ(JSON::encodedText(JSON(JSON::Array(messages.evidence))),
        R"([{"kind":"model","source":"message_start.message.model","value":"claude-4"},)"
        R"({"kind":"model","source":"message_delta.delta.model","value":"claude-4.1"},)"
        R"({"kind":"model","source":"body.model","value":"claude-4"}])");
}

TEST(RoutingIdentity, MasksCredentialsInTheStoredSummary)
{
    RoutingIdentity route = identity("alias-tok42", R"({"reference":"ref-tok42","deploymentHeader":"x-route-tok42"})");
    route.record(JSON("dep-tok42"), "header:x-route-tok42", "deployment", noCredentials);
    route.record(JSON("gpt-tok42"), "body.model", "model", noCredentials);
    route.record(JSON("plain"), "header:x-tok42-unclaimed", "group", noCredentials);
    const std::vector<std::string> credentials { "tok42" };
    const JSON masked = route.maskedJSON(credentials);
    const auto digest = [](const std::string& text) { return "\"[sha256:" + sha256Hex(text) + "]\""; };
    EXPECT_EQ(member(masked, "requestedAlias"), digest("alias-tok42"));
    EXPECT_EQ(member(masked, "contractReference"), digest("ref-tok42"));
    EXPECT_EQ(member(masked, "reportedModels"), "[" + digest("gpt-tok42") + "]");
    EXPECT_EQ(member(masked, "effectiveModel"), digest("gpt-tok42"));
    const JSON::Array& evidence = JSON::arrayElements(JSON::member(masked, "evidence"));
    ASSERT_EQ(evidence.size(), 3u);
    EXPECT_EQ(member(evidence[0], "source"), digest("header:x-route-tok42"));
    EXPECT_EQ(member(evidence[0], "value"), digest("dep-tok42"));
    EXPECT_EQ(member(evidence[2], "source"), R"("header:x-tok42-unclaimed")") << "only the contract's header names are masked";
    EXPECT_EQ(member(masked, "status"), R"("reported")");
    EXPECT_TRUE(JSON::equals(route.maskedJSON(noCredentials), route.json()));
}

TEST(ModelsMatch, EqualOrQualifiedByAProvider)
{
    EXPECT_TRUE(modelsMatch("gpt-5", "gpt-5"));
    EXPECT_TRUE(modelsMatch("azure/gpt-5", "gpt-5"));
    EXPECT_TRUE(modelsMatch("gpt-5", "vendor/azure/gpt-5"));
    EXPECT_FALSE(modelsMatch("azure-gpt-5", "gpt-5"));
    EXPECT_FALSE(modelsMatch("gpt-5-mini", "gpt-5"));
    EXPECT_FALSE(modelsMatch("/gpt-5", "gpt-5/"));
}

// --- The replay gate ------------------------------------------------------------------

Profile pinnedProfile()
{
    Profile profile;
    profile.id = "work";
    profile.model = "fixed";
    profile.provider = "litellm";
    profile.endpoint = "https://gateway.example/v1/responses";
    profile.raw = part(R"({"revision":"rev-1"})");
    profile.routing = RoutingContract::parse(part(R"({"replayPolicy":"pinned","expectedModel":"gpt-5","replayContract":"fixed route"})"));
    profile.reasoning = Profile::ReasoningReplay::pinned;
    return profile;
}

ChatMessage opaqueReply(const Profile& profile)
{
    ChatMessage reply("assistant", { textContentPart("x") });
    reply.providerItems = std::vector<JSON> { part(R"({"type":"reasoning","encrypted_content":"e"})"), part(R"({"type":"message"})") };
    reply.providerBinding = profile.routingBinding();
    reply.providerIdentity = part(R"({"status":"reported","effectiveModel":"azure/gpt-5"})");
    return reply;
}

TEST(ReplayableProviderItems, PlainItemsReplayAndOpaqueOnesAsk)
{
    Profile profile = pinnedProfile();
    profile.routing = RoutingContract::parse(JSON());
    ChatMessage reply("assistant", {});
    EXPECT_FALSE(replayableProviderItems(reply, profile).has_value()) << "no stored items";

    reply.providerItems = std::vector<JSON> { part(R"({"type":"message"})"), part(R"({"type":"function_call"})") };
    EXPECT_EQ(replayableProviderItems(reply, profile)->size(), 2u);

    reply.providerItems->push_back(part(R"({"type":"reasoning"})"));
    EXPECT_THAT([&] { (void)replayableProviderItems(reply, profile); },
        ThrowsAgentError("opaque_replay_policy",
            "History contains provider-specific reasoning. Choose portable history or configure a compatible fixed "
            "gateway route in Settings before continuing. Original history is retained."));

    reply.providerBinding = part(R"({"profileId":"another"})");
    EXPECT_FALSE(replayableProviderItems(reply, profile).has_value()) << "another profile's state is silently left out";

    profile.routing = RoutingContract::parse(part(R"({"replayPolicy":"portable"})"));
    reply.providerBinding.reset();
    EXPECT_FALSE(replayableProviderItems(reply, profile).has_value());
}

TEST(ReplayableProviderItems, PlainTypesFollowTheAPI)
{
    Profile profile = pinnedProfile();
    profile.api = "anthropic-messages";
    profile.routing = RoutingContract::parse(JSON());
    ChatMessage reply("assistant", {});
    reply.providerItems = std::vector<JSON> { part(R"({"type":"text"})"), part(R"({"type":"tool_use"})") };
    EXPECT_EQ(replayableProviderItems(reply, profile)->size(), 2u);
    reply.providerItems = std::vector<JSON> { part(R"({"type":"message"})") };
    EXPECT_THROW((void)replayableProviderItems(reply, profile), AgentError);
}

TEST(ReplayableProviderItems, PinnedRouteMustBeShownToMatch)
{
    const Profile profile = pinnedProfile();
    const ChatMessage verified = opaqueReply(profile);
    EXPECT_EQ(replayableProviderItems(verified, profile)->size(), 2u);

    ChatMessage otherModel = verified;
    otherModel.providerBinding = part(R"({"profile":{"model":"older"}})");
    EXPECT_FALSE(replayableProviderItems(otherModel, profile).has_value());

    // `rebind`: the reply was made under the changed profile, so that only the
    // rule under test can fail.
    struct Case { const char* name; std::function<void(Profile&, ChatMessage&)> change; bool rebind; };
    const Case cases[] = {
        {"no revision", [](Profile& p, ChatMessage&) { p.raw = JSON::Object {}; }, true},
        {"revision not a text", [](Profile& p, ChatMessage&) { p.raw = part(R"({"revision":3})"); }, true},
        {"129-byte revision", [](Profile& p, ChatMessage&) { JSON::setMember(p.raw, "revision", std::string(129, 'r')); }, true},
        {"revision with a line feed", [](Profile& p, ChatMessage&) { p.raw = part(R"({"revision":"a\nb"})"); }, true},
        {"binding of another revision", [](Profile&, ChatMessage& m) { JSON::setMember(*m.providerBinding, "configurationRevision", "rev-0"); }, false},
        {"no binding", [](Profile&, ChatMessage& m) { m.providerBinding.reset(); }, false},
        {"conflicting route", [](Profile&, ChatMessage& m) { m.providerIdentity = part(R"({"status":"conflict","effectiveModel":"gpt-5"})"); }, false},
        {"no effective model", [](Profile&, ChatMessage& m) { m.providerIdentity = part(R"({"status":"reported","effectiveModel":null})"); }, false},
        {"no identity", [](Profile&, ChatMessage& m) { m.providerIdentity.reset(); }, false},
        {"another model served", [](Profile&, ChatMessage& m) { m.providerIdentity = part(R"({"status":"reported","effectiveModel":"gpt-4.1"})"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile changedProfile = profile;
        ChatMessage reply = verified;
        c.change(changedProfile, reply);
        if (c.rebind)
            reply.providerBinding = changedProfile.routingBinding();
        EXPECT_THAT([&] { (void)replayableProviderItems(reply, changedProfile); },
            ThrowsAgentError("opaque_route_changed",
                "The recorded route is unknown, conflicting or incompatible with the configured fixed model. Native "
                "reasoning was not replayed. Choose portable history or a verified compatible route."));
    }
}

} // namespace
} // namespace quix
