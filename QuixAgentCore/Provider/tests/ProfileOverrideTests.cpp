#include "Provider/Profile.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

Profile chatProfile()
{
    Profile profile;
    profile.id = "work";
    profile.model = "gpt-5";
    profile.provider = "litellm";
    profile.endpoint = "https://gateway.example/v1/responses";
    profile.contextWindow = 400'000;
    profile.maxOutput = 32'000;
    profile.modelOutputLimit = 128'000;
    profile.raw = JSON::parse(R"({"modelId":"gpt-5","contextWindow":400000,"maxOutputTokens":32000,)"
                              R"("modelOutputLimit":128000,"thinkingLevelMap":{"high":"h"},"input":["text"]})");
    return profile;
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
        R"({"contextWindow":128000,"input":["text","image"],"maxOutputTokens":32000,"modelId":"mini","reasoning":false,"thinkingLevel":"default"})");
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
