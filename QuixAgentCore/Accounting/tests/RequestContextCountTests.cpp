#include "Accounting/RequestContextCount.h"

#include "ProviderValues/Profile.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <limits>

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

namespace quix {
namespace {

constexpr const char* projectionWarning
    = "Input is estimated from the complete provider projection, including instructions and tool schemas.";
constexpr const char* noBaselineWarning
    = "No compatible usage baseline measures this request; its projected input is estimated.";
constexpr const char* compatibilityNotice
    = "The gateway compatibility setting omits the output limit; the gateway decides where the reply stops. The "
      "output budget is a local reserve and is not sent as a server-enforced cap.";
constexpr const char* catalogNotice
    = "The model catalog gave no output ceiling for this model, so no output limit is sent; the gateway decides "
      "where the reply stops. The output budget is a local reserve and is not sent as a server-enforced cap.";

Profile countedProfile(std::int64_t window = 100'000, std::optional<std::int64_t> modelLimit = 32'000)
{
    Profile p;
    p.raw = JSON::makeObject({ { "model", JSON("gpt-5") } });
    p.endpoint = "http://127.0.0.1:4000/v1/responses";
    p.provider = "litellm";
    p.model = "gpt-5";
    p.contextWindow = window;
    p.maxOutput = 8'000;
    p.modelOutputLimit = modelLimit;
    return p;
}

ChatMessage textMessage(std::string role, std::string text)
{
    return ChatMessage(std::move(role), { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(std::move(text)) } }) });
}

JSON toolsOf(const char* name) { return JSON::makeArray({ JSON::makeObject({ { "type", JSON("function") }, { "name", JSON(name) } }) }); }

// A chat whose reply measured 100 tokens for the request made with `tools`,
// and a user message after it.
std::vector<ChatMessage> measuredChat(const Profile& profile, const char* tools)
{
    ChatMessage reply = textMessage("assistant", "abcd");
    reply.usage = JSON::parse(R"({"totalTokens":100,"status":"reported","effectiveModel":"gpt-5-2025"})");
    reply.contextUsageBinding = RequestContextCount::usageBinding(body("rules", toolsOf(tools)), profile);
    return { textMessage("user", "abcd"), reply, textMessage("user", "abcdefgh") };
}

TEST(RequestContextCounter, BaselineHoldsOnlyForAComparableRequest)
{
    const Profile profile = countedProfile();
    const std::vector<ChatMessage> messages = measuredChat(profile, "read");

    // The same shape: the reply's figure plus the items after it, a user
    // message of 8 characters (8 + 2).
    const RequestContextCount kept
        = RequestContextCounter::count(messages, profile, body("rules", toolsOf("read")), true, 16384);
    EXPECT_EQ(kept.requestMethod, "last-reply-usage");
    EXPECT_EQ(kept.requestTokens, 110);
    EXPECT_EQ(kept.tokens, 102);
    EXPECT_EQ(kept.lastUsageID, messages[1].id);
    EXPECT_EQ(kept.countedModel, "gpt-5-2025");
    EXPECT_TRUE(kept.warnings.empty());
    EXPECT_EQ(kept.source(), "Last reply's reported tokens, plus about 4 characters per token for the messages since");

    // Only the size limits changed: still comparable.
    Profile resized = countedProfile();
    resized.raw = JSON::makeObject({ { "model", JSON("gpt-5") }, { "outputCap", JSON(100) } });
    EXPECT_EQ(RequestContextCounter::count(messages, resized, body("rules", toolsOf("read")), true, 16384).requestMethod,
        "last-reply-usage");

    // Other tools: the baseline measured another prompt.
    const JSON other = body("rules", toolsOf("write"));
    const RequestContextCount dropped = RequestContextCounter::count(messages, profile, other, true, 16384);
    EXPECT_EQ(dropped.requestMethod, "characters");
    EXPECT_EQ(dropped.warnings, std::vector<std::string> { noBaselineWarning });
    EXPECT_EQ(dropped.requestTokens, TokenEstimates::projectionTokens(other));
    EXPECT_EQ(dropped.tokens, 4);
    EXPECT_FALSE(dropped.lastUsageID);
    EXPECT_FALSE(dropped.countedModel);
    EXPECT_EQ(dropped.fingerprint, RequestContextCount::requestFingerprint(other, profile));

    // Without a body the newest baseline counts as it is.
    const RequestContextCount bare = RequestContextCounter::count(messages, profile, std::nullopt, true, 16384);
    EXPECT_EQ(bare.requestMethod, "last-reply-usage");
    EXPECT_EQ(bare.requestTokens, 102);
    EXPECT_FALSE(bare.fingerprint);

    // The planner's count never uses a baseline.
    const RequestContextCount planner = RequestContextCounter::count(messages, profile, std::nullopt, false, 16384);
    EXPECT_EQ(planner.requestMethod, "characters");
    EXPECT_EQ(planner.tokens, 4);
    EXPECT_EQ(planner.warnings, std::vector<std::string> { projectionWarning });
    EXPECT_EQ(planner.source(), "About 4 characters per token for every message; no reply has reported its tokens yet");
}

TEST(RequestContextCounter, AfterACompactionTheCountIsPending)
{
    ChatMessage checkpoint = textMessage("user", "summary");
    checkpoint.kind = "compaction";
    checkpoint.compaction = JSON::makeObject({ { "keptIDs", JSON(JSON::Array {}) } });
    const std::vector<ChatMessage> messages = { checkpoint };
    const JSON json = RequestContextCounter::count(messages, countedProfile(), std::nullopt, true, 16384).json();
    EXPECT_TRUE(JSON::isNull(JSON::member(json, "tokens")));
    EXPECT_EQ(JSON::stringValue(JSON::member(json, "state")), "post-compaction");
    EXPECT_EQ(JSON::stringValue(JSON::member(json, "source")), "Pending until the next reply");
    EXPECT_EQ(JSON::encodedData(JSON::member(json, "warnings")), std::string("[\"") + noBaselineWarning + "\"]");
    EXPECT_TRUE(JSON::isNull(JSON::member(json, "percent")));
    EXPECT_FALSE(JSON::objectMembers(json).contains("usageTokens"));
}

TEST(RequestContextCount, DerivedFigures)
{
    struct Case {
        std::int64_t window;
        std::int64_t margin;
    };
    const Case cases[] = { { 50'000, 500 }, { 250'000, 1024 }, { 150, 1 }, { 0, 1 }, { 199, 1 }, { 200, 2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        RequestContextCount count;
        count.contextWindow = c.window;
        EXPECT_EQ(count.safetyMargin(), c.margin);
    }
    RequestContextCount count;
    count.contextWindow = 10'000;
    count.outputBudget = 2'000;
    count.requestTokens = 7'900;
    count.tokens = 2'500;
    EXPECT_EQ(count.inputBudget(), 7'900);
    EXPECT_TRUE(count.fits());
    count.requestTokens = 7'901;
    EXPECT_FALSE(count.fits());
    EXPECT_EQ(count.percent(), 25.0);
    count.outputBudget = 20'000;
    EXPECT_EQ(count.inputBudget(), 0);
}

TEST(RequestContextCount, PercentOfAZeroWindowIsAbsent)
{
    for (const std::int64_t window : { std::int64_t { 0 }, std::int64_t { -5 } }) {
        SCOPED_TRACE(window);
        RequestContextCount count;
        count.contextWindow = window;
        count.tokens = 10;
        EXPECT_FALSE(count.percent());
        EXPECT_TRUE(JSON::isNull(JSON::member(count.json(), "percent")));
        // The whole form stays encodable: no non-finite number anywhere.
        EXPECT_NO_THROW((void)JSON::encodedData(count.json()));
    }
}

TEST(RequestContextCounter, OutputRoom)
{
    EXPECT_EQ(RequestContextCounter::outputRoom(0, 10), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RequestContextCounter::outputRoom(4096, 0), 1);
    EXPECT_EQ(RequestContextCounter::outputRoom(10'000, 1'000), 4'904);
    EXPECT_EQ(RequestContextCounter::outputRoom(10'000, -50), 5'904);
    EXPECT_EQ(RequestContextCounter::outputRoom(10'000, 5'904), 1);
}

TEST(RequestContextCounter, OutputCapFitsTheRoomLeft)
{
    struct Case {
        const char* name;
        std::int64_t window;
        std::optional<std::int64_t> modelLimit;
        std::optional<std::int64_t> ownCap;
        std::string userText;
        std::optional<std::int64_t> outputCap;
    };
    const Case cases[] = {
        { "room enough", 100'000, 32'000, std::nullopt, "abcd", 32'000 },
        // 20,000 - 1 - 4096 = 15,903 room for a limit of 32,000
        { "lowered to the room", 20'000, 32'000, std::nullopt, "abcd", 15'903 },
        { "the profile's own cap stays", 20'000, 32'000, 30'000, "abcd", 30'000 },
        // Room 1 is below min(8000, 4096): not lowered.
        { "small window", 4'096, 32'000, std::nullopt, "abcd", 32'000 },
        { "never below 16", 100'000, 4, std::nullopt, "abcd", 16 },
        { "no limit sent", 100'000, std::nullopt, std::nullopt, "abcd", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = countedProfile(c.window, c.modelLimit);
        profile.outputCap = c.ownCap;
        const RequestContextCount count
            = RequestContextCounter::count({ textMessage("user", c.userText) }, profile, std::nullopt, true, 16384);
        EXPECT_EQ(count.outputCap, c.outputCap);
    }
}

TEST(RequestContextCounter, OutputLimitNotices)
{
    Profile catalog = countedProfile(100'000, std::nullopt);
    RequestContextCount count = RequestContextCounter::count({}, catalog, std::nullopt, true, 16384);
    EXPECT_EQ(count.warnings, (std::vector<std::string> { projectionWarning, catalogNotice }));
    EXPECT_FALSE(count.outputCap);

    Profile omitted = countedProfile();
    omitted.raw = JSON::parse(R"({"compat":{"supportsMaxOutputTokens":false}})");
    count = RequestContextCounter::count({}, omitted, std::nullopt, true, 16384);
    EXPECT_EQ(count.warnings, (std::vector<std::string> { projectionWarning, compatibilityNotice }));
    EXPECT_FALSE(count.outputCap);

    Profile other = countedProfile(100'000, std::nullopt);
    other.api = "anthropic-messages";
    EXPECT_EQ(RequestContextCounter::count({}, other, std::nullopt, true, 16384).warnings,
        std::vector<std::string> { projectionWarning });
}

TEST(RequestContextCount, JSONForm)
{
    const Profile profile = countedProfile();
    const JSON json = RequestContextCounter::count(measuredChat(profile, "read"), profile, std::nullopt, true, 16384).json();
    EXPECT_EQ(JSON::boolValue(JSON::member(json, "estimated")), true);
    EXPECT_EQ(JSON::stringValue(JSON::member(json, "method")), "quix-estimate");
    EXPECT_EQ(JSON::stringValue(JSON::member(json, "countEndpointStatus")), "unverified-request-compatibility");
    EXPECT_EQ(JSON::integerValue(JSON::member(json, "outputReserve")), 8'000);
    EXPECT_EQ(JSON::integerValue(JSON::member(json, "compactionThreshold")), 100'000 - 16384);
    EXPECT_EQ(JSON::integerValue(JSON::member(json, "usageTokens")), 100);
    EXPECT_EQ(JSON::integerValue(JSON::member(json, "trailingTokens")), 2);
    EXPECT_DOUBLE_EQ(JSON::numberValue(JSON::member(json, "percent")).value_or(-1), 0.102);
    EXPECT_EQ(JSON::boolValue(JSON::member(json, "inputFits")), true);
    EXPECT_TRUE(JSON::isNull(JSON::member(json, "requestFingerprint")));
    EXPECT_FALSE(JSON::objectMembers(json).contains("state"));
    EXPECT_EQ(JSON::objectMembers(json).size(), 26u);
}

TEST(RequestContextCount, ApplyingOutputCap)
{
    Profile profile = Profile::parse(JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5",)"
                                                 R"("providerId":"litellm","baseUrl":"http://127.0.0.1:4000/v1",)"
                                                 R"("contextWindow":20000,"maxOutputTokens":8000,"modelOutputLimit":32000})"));
    const RequestContextCount count = RequestContextCounter::count({}, profile, std::nullopt, true, 16384);
    ASSERT_EQ(count.outputCap, 15'904);
    EXPECT_EQ(count.applyingOutputCap(profile).requestOutputLimit(), 15'904);
    Profile capped = profile.withOutputCap(15'904);
    EXPECT_EQ(JSON::encodedData(count.applyingOutputCap(capped).raw), JSON::encodedData(capped.raw));
}

} // namespace
} // namespace quix
