#include "Accounting/RequestContextCount.h"

#include "ProviderValues/Profile.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

Profile profile(JSON raw)
{
    Profile profile;
    profile.raw = std::move(raw);
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    return profile;
}

JSON body(std::string instructions, JSON tools)
{
    return JSON::makeObject({
        { "model", JSON("gpt-5") },
        { "input",
            JSON::makeArray({ JSON::makeObject({ { "role", JSON("developer") }, { "content", JSON(instructions) } }),
                JSON::makeObject({ { "role", JSON("user") }, { "content", JSON("hi") } }) }) },
        { "tools", std::move(tools) },
    });
}

TEST(RequestContextCount, UsageBindingIgnoresSizeLimitsOnly)
{
    const JSON raw = JSON::makeObject({ { "model", JSON("gpt-5") }, { "outputCap", JSON(100) } });
    const JSON resized = JSON::makeObject({ { "model", JSON("gpt-5") }, { "outputCap", JSON(900) },
        { "contextWindow", JSON(5) }, { "maxOutputTokens", JSON(5) }, { "modelOutputLimit", JSON(5) } });
    const JSON tools = JSON::makeArray({ JSON::makeObject({ { "name", JSON("read") } }) });
    const std::string binding = RequestContextCount::usageBinding(body("be brief", tools), profile(raw));
    EXPECT_EQ(binding.size(), 64u);
    EXPECT_EQ(RequestContextCount::usageBinding(body("be brief", tools), profile(resized)), binding);
    EXPECT_NE(RequestContextCount::usageBinding(body("be long", tools), profile(raw)), binding);
    EXPECT_NE(RequestContextCount::usageBinding(body("be brief", JSON()), profile(raw)), binding);

    const JSON expected = JSON::makeObject({
        { "profile", JSON::makeObject({ { "model", JSON("gpt-5") } }) },
        { "instructions", JSON("be brief") },
        { "tools", tools },
        { "reasoning", JSON() },
        { "include", JSON() },
        { "text", JSON() },
    });
    EXPECT_EQ(binding, sha256Hex(JSON::encodedData(expected)));
}

TEST(RequestContextCount, FingerprintCoversTheBodyAndTheConfiguration)
{
    const JSON raw = JSON::makeObject({ { "model", JSON("gpt-5") } });
    const JSON request = body("x", JSON());
    const JSON expected = JSON::makeObject({
        { "request", request },
        { "configuration",
            JSON::makeObject({ { "profile", raw }, { "endpoint", JSON("http://127.0.0.1:4000/v1/responses") },
                { "version", JSON(1) } }) },
    });
    EXPECT_EQ(RequestContextCount::requestFingerprint(request, profile(raw)), sha256Hex(JSON::encodedData(expected)));
    // The same of the body's bytes.
    EXPECT_EQ(RequestContextCount::encodedRequestFingerprint(JSON::encodedData(request), profile(raw)),
        sha256Hex(JSON::encodedData(expected)));
}

TEST(RequestContextCount, LeadingInstructionsComeFromTheFirstItemOnly)
{
    EXPECT_EQ(RequestContextCount::leadingInstructions(body("rules", JSON())), "rules");
    const JSON user = JSON::makeObject(
        { { "input", JSON::makeArray({ JSON::makeObject({ { "role", JSON("user") }, { "content", JSON("x") } }) }) } });
    EXPECT_FALSE(RequestContextCount::leadingInstructions(user));
    EXPECT_FALSE(RequestContextCount::leadingInstructions(JSON::makeObject({ { "input", JSON("text") } })));
}

} // namespace
} // namespace quix
