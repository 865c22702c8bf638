#include "ProviderValues/Profile.h"

#include "Values/Digest.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

Profile gatewayProfile()
{
    Profile profile;
    profile.id = "work";
    profile.model = "gpt-5";
    profile.provider = "litellm";
    profile.endpoint = "https://gateway.example/v1/responses";
    return profile;
}

TEST(Profile, BindingNamesApiModelProviderAndEndpointDigest)
{
    EXPECT_EQ(JSON::encodedText(gatewayProfile().binding()),
        R"({"api":"openai-responses","endpointSHA256":")" + sha256Hex("https://gateway.example/v1/responses")
            + R"(","model":"gpt-5","provider":"litellm"})");
}

TEST(Profile, RoutingBindingCarriesRevisionAndContractDigest)
{
    Profile profile = gatewayProfile();
    profile.routing = RoutingContract::parse(JSON::parse(R"({"reference":"contract-7","modelHeader":"X-Model"})"));
    profile.raw = JSON::parse(R"({"id":"work","revision":{"n":3}})");
    const JSON binding = profile.routingBinding();
    EXPECT_TRUE(JSON::equals(JSON::member(binding, "profile"), profile.binding()));
    EXPECT_EQ(JSON::encodedText(JSON::member(binding, "profileId")), R"("work")");
    EXPECT_EQ(JSON::encodedText(JSON::member(binding, "configurationRevision")), R"({"n":3})");
    EXPECT_EQ(JSON::stringValue(JSON::member(binding, "contractSHA256")),
        sha256Hex(R"({"modelHeader":"X-Model","reference":"contract-7"})"));

    profile.raw = JSON::Object {};
    EXPECT_TRUE(JSON::isNull(JSON::member(profile.routingBinding(), "configurationRevision")));
    EXPECT_TRUE(JSON::isObject(profile.routingBinding()));
    EXPECT_EQ(JSON::objectMembers(profile.routingBinding()).size(), 4u);
}

TEST(Profile, InstructionRole)
{
    struct Case { const char* name; const char* raw; const char* fixed; const char* role; };
    const Case cases[] = {
        {"reasoning absent", R"({})", nullptr, "system"},
        {"reasoning false", R"({"reasoning":false})", nullptr, "system"},
        {"reasoning as text", R"({"reasoning":"true"})", nullptr, "system"},
        {"reasoning, no compat", R"({"reasoning":true})", nullptr, "developer"},
        {"reasoning, compat without the flag", R"({"reasoning":true,"compat":{}})", nullptr, "developer"},
        {"reasoning, compat not an object", R"({"reasoning":true,"compat":false})", nullptr, "developer"},
        {"reasoning, flag as text", R"({"reasoning":true,"compat":{"supportsDeveloperRole":"false"}})", nullptr, "developer"},
        {"reasoning, no developer role", R"({"reasoning":true,"compat":{"supportsDeveloperRole":false}})", nullptr, "system"},
        {"fixed role wins", R"({"reasoning":true})", "system", "system"},
        {"fixed role over system", R"({})", "developer", "developer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = gatewayProfile();
        profile.raw = JSON::parse(c.raw);
        if (c.fixed)
            profile.fixedInstructionRole = c.fixed;
        EXPECT_EQ(profile.instructionRole(), c.role);
    }
}

} // namespace
} // namespace quix
