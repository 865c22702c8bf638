#include "ProviderValues/Profile.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON chatRaw()
{
    return JSON::parse(R"({"id":"work","api":"openai-responses","providerId":"litellm","baseUrl":"https://gateway.example",)"
                       R"("modelId":"gpt-5","contextWindow":400000,"maxOutputTokens":32000,)"
                       R"("modelOutputLimit":128000,"thinkingLevelMap":{"high":"h"},"input":["text"]})");
}

Profile chatProfile()
{
    return Profile::parse(chatRaw());
}

TEST(ProfileOverride, EmptyOverrideKeepsTheProfile)
{
    const Profile profile = chatProfile();
    const Profile derived = profile.applyingOverride({});
    EXPECT_EQ(JSON::encodedText(derived.raw), JSON::encodedText(profile.raw));
    EXPECT_EQ(derived.model, "gpt-5");
}

TEST(ProfileOverride, AnotherModelDropsItsLevelMapAndInheritedCeiling)
{
    ProfileOverride override;
    override.model = "mini";
    override.contextWindow = 128'000;
    override.thinkingLevel = "default";
    override.input = std::vector<std::string> { "text", "image" };
    const Profile derived = chatProfile().applyingOverride(override);
    EXPECT_EQ(derived.model, "mini");
    EXPECT_EQ(derived.contextWindow, 128'000);
    EXPECT_EQ(derived.maxOutput, 32'000);
    EXPECT_FALSE(derived.modelOutputLimit.has_value());
    EXPECT_EQ(JSON::encodedText(derived.raw),
        R"({"api":"openai-responses","baseUrl":"https://gateway.example","contextWindow":128000,"id":"work",)"
        R"("input":["text","image"],"maxOutputTokens":32000,"modelId":"mini","providerId":"litellm",)"
        R"("reasoning":false,"thinkingLevel":"default"})");
}

TEST(ProfileOverride, ThinkingLevelSetsReasoning)
{
    struct Case { const char* level; bool reasoning; };
    const Case cases[] = { { "default", false }, { "off", true }, { "max", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ProfileOverride override;
        override.thinkingLevel = c.level;
        const Profile derived = chatProfile().applyingOverride(override);
        EXPECT_EQ(JSON::boolValue(JSON::member(derived.raw, "reasoning")), c.reasoning);
        EXPECT_EQ(JSON::stringValue(JSON::member(derived.raw, "thinkingLevel")), c.level);
        EXPECT_EQ(derived.modelOutputLimit, 128'000);
        EXPECT_TRUE(JSON::isObject(JSON::member(derived.raw, "thinkingLevelMap")));
    }
}

TEST(ProfileOverride, AnotherModelMakesAPinnedRoutePortableWithLegacyReplay)
{
    JSON raw = chatRaw();
    JSON::setMember(raw, "routing", JSON::parse(R"({"replayPolicy":"pinned","expectedModel":"gpt-5",)"
                                                R"("replayContract":"fixed-route-7","reference":"contract-7"})"));
    Profile pinned = Profile::parse(raw).withReasoningWithheld({ "reply-1" });
    ASSERT_EQ(pinned.reasoning, Profile::ReasoningReplay::pinned);
    ProfileOverride override;
    override.model = "gpt-5-mini";
    const Profile derived = pinned.applyingOverride(override);
    EXPECT_EQ(derived.routing.policy, "portable");
    EXPECT_EQ(JSON::encodedText(derived.routing.raw), R"({"reference":"contract-7","replayPolicy":"portable"})");
    EXPECT_EQ(derived.reasoning, Profile::ReasoningReplay::legacy);
    EXPECT_EQ(derived.reasoningWithheld, (std::set<std::string> { "reply-1" }));

    // The same model keeps the pinned route and its ceiling.
    override.model = "gpt-5";
    const Profile same = pinned.applyingOverride(override);
    EXPECT_EQ(same.reasoning, Profile::ReasoningReplay::pinned);
    EXPECT_EQ(same.modelOutputLimit, 128'000);
}

TEST(ProfileOverride, AcceptsTheLargestLimitsAndRefusesALongModel)
{
    ProfileOverride override;
    override.contextWindow = 10'000'000;
    override.maxOutputTokens = 1'000'000;
    EXPECT_EQ(chatProfile().applyingOverride(override).contextWindow, 10'000'000);
    override.model = std::string(201, 'm');
    EXPECT_THAT([&] { (void)chatProfile().applyingOverride(override); }, ThrowsAgentError("invalid_params", "Invalid model override"));
}

TEST(ProfileOverride, RefusesWhatDoesNotFit)
{
    struct Case {
        const char* name;
        ProfileOverride override;
        const char* message;
    };
    const char* budget = "The turn output budget must be positive and below the context capacity; a model output ceiling must be positive";
    std::vector<Case> cases;
    cases.push_back({ "budget not below the window", {}, budget });
    cases.back().override.maxOutputTokens = 400'000;
    cases.push_back({ "window over ten million", {}, budget });
    cases.back().override.contextWindow = 10'000'001;
    cases.push_back({ "zero ceiling", {}, budget });
    cases.back().override.modelOutputLimit = 0;
    cases.push_back({ "empty model", {}, "Invalid model override" });
    cases.back().override.model = "";
    cases.push_back({ "control byte in model", {}, "Invalid model override" });
    cases.back().override.model = "a\nb";
    cases.push_back({ "unknown level", {}, "Unsupported thinking level override" });
    cases.back().override.thinkingLevel = "extreme";
    cases.push_back({ "repeated input", {}, "Invalid turn input override" });
    cases.back().override.input = std::vector<std::string> { "image", "image" };
    cases.push_back({ "empty input", {}, "Invalid turn input override" });
    cases.back().override.input = std::vector<std::string> {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)chatProfile().applyingOverride(c.override); }, ThrowsAgentError("invalid_params", c.message));
    }
}

} // namespace
} // namespace quix
