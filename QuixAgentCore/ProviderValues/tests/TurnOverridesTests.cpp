#include "ProviderValues/TurnOverrides.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON params(const char* key, JSON value)
{
    return JSON::makeObject({ { key, std::move(value) } });
}

JSON kinds(std::initializer_list<JSON> elements)
{
    return JSON::makeArray(elements);
}

TEST(TurnOverrides, AcceptsAndRefusesEachKey)
{
    struct Case {
        const char* name;
        JSON params;
        const char* message; // null: accepted
    };
    const Case cases[] = {
        { "model of 200 bytes", params("model", JSON(std::string(200, 'm'))), nullptr },
        { "model of 201 bytes", params("model", JSON(std::string(201, 'm'))), "Invalid model override" },
        { "empty model", params("model", JSON("")), "Invalid model override" },
        { "null model", params("model", JSON()), nullptr },
        { "model with a tab", params("model", JSON("gpt\t5")), "Invalid model override" },
        { "model with a newline", params("model", JSON("gpt\n5")), "Invalid model override" },
        { "model with DEL", params("model", JSON("gpt\x7F")), "Invalid model override" },
        { "model as a number", params("model", JSON(5)), "Invalid model override" },
        { "model with non-ASCII letters", params("model", JSON("modèle")), nullptr },
        { "xhigh", params("thinkingLevel", JSON("xhigh")), nullptr },
        { "default level", params("thinkingLevel", JSON("default")), nullptr },
        { "level in upper case", params("thinkingLevel", JSON("High")), "Invalid thinking level override" },
        { "unknown level", params("thinkingLevel", JSON("extreme")), "Invalid thinking level override" },
        { "level as a flag", params("thinkingLevel", JSON(true)), "Invalid thinking level override" },
        { "context window 0", params("contextWindow", JSON(0)), "Invalid turn contextWindow override" },
        { "context window 1", params("contextWindow", JSON(1)), nullptr },
        { "context window at its maximum", params("contextWindow", JSON(10'000'000)), nullptr },
        { "context window over its maximum", params("contextWindow", JSON(10'000'001)), "Invalid turn contextWindow override" },
        { "negative context window", params("contextWindow", JSON(-5)), "Invalid turn contextWindow override" },
        { "context window 5.0", params("contextWindow", JSON(5.0)), nullptr },
        { "output tokens 2.5", params("maxOutputTokens", JSON(2.5)), "Invalid turn maxOutputTokens override" },
        { "output tokens as text", params("maxOutputTokens", JSON("1000")), "Invalid turn maxOutputTokens override" },
        { "output tokens at the maximum", params("maxOutputTokens", JSON(1'000'000)), nullptr },
        { "output tokens over the maximum", params("maxOutputTokens", JSON(1'000'001)), "Invalid turn maxOutputTokens override" },
        { "output tokens beyond 64 bits", params("maxOutputTokens", JSON(1e19)), "Invalid turn maxOutputTokens override" },
        { "output limit 0", params("modelOutputLimit", JSON(0)), "Invalid turn modelOutputLimit override" },
        { "output limit at the maximum", params("modelOutputLimit", JSON(1'000'000)), nullptr },
        { "output limit over the maximum", params("modelOutputLimit", JSON(1'000'001)), "Invalid turn modelOutputLimit override" },
        { "output limit null", params("modelOutputLimit", JSON()), nullptr },
        { "image then text", params("input", kinds({ JSON("image"), JSON("text") })), nullptr },
        { "empty input", params("input", kinds({})), "Invalid turn input override" },
        { "text twice", params("input", kinds({ JSON("text"), JSON("text") })), "Invalid turn input override" },
        { "input with a number", params("input", kinds({ JSON("text"), JSON(1) })), "Invalid turn input override" },
        { "input of another word", params("input", kinds({ JSON("audio") })), "Invalid turn input override" },
        { "input as a string", params("input", JSON("text")), "Invalid turn input override" },
        { "input as an object", params("input", JSON::makeObject({ { "text", JSON(true) } })), "Invalid turn input override" },
        { "input in upper case", params("input", kinds({ JSON("Text") })), "Invalid turn input override" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.message) {
            EXPECT_NO_THROW((void)turnOverrides(c.params));
            continue;
        }
        EXPECT_THAT([&] { (void)turnOverrides(c.params); }, ThrowsAgentError("invalid_params", c.message));
    }
}

TEST(TurnOverrides, ReadsEveryKeyIntoTheRecord)
{
    const ProfileOverride overrides = turnOverrides(JSON::parse(
        R"({"model":"mini","thinkingLevel":"low","contextWindow":5.0,"maxOutputTokens":2000,)"
        R"("modelOutputLimit":3000,"input":["image","text"],"text":"not an override"})"));
    EXPECT_EQ(overrides.model, std::optional<std::string>("mini"));
    EXPECT_EQ(overrides.thinkingLevel, std::optional<std::string>("low"));
    EXPECT_EQ(overrides.contextWindow, std::optional<std::int64_t>(5));
    EXPECT_EQ(overrides.maxOutputTokens, std::optional<std::int64_t>(2000));
    EXPECT_EQ(overrides.modelOutputLimit, std::optional<std::int64_t>(3000));
    EXPECT_EQ(overrides.input, (std::optional<std::vector<std::string>>({ "image", "text" })));
}

TEST(TurnOverrides, AbsentOrNullKeysAndParamsOtherThanAnObjectGiveNoOverride)
{
    EXPECT_TRUE(turnOverrides(JSON::makeObject({})).isEmpty());
    EXPECT_TRUE(turnOverrides(JSON::parse(
        R"({"model":null,"thinkingLevel":null,"contextWindow":null,"maxOutputTokens":null,"modelOutputLimit":null,"input":null})"))
                    .isEmpty());
    for (const JSON& notAnObject : { JSON(), JSON("model"), JSON(3), JSON::makeArray({ JSON("model") }) })
        EXPECT_TRUE(turnOverrides(notAnObject).isEmpty());
}

TEST(TurnOverrides, TheFirstBadKeyInReadingOrderIsReported)
{
    struct Case {
        const char* name;
        const char* params;
        const char* message;
    };
    const Case cases[] = {
        { "model before input", R"({"input":[],"model":""})", "Invalid model override" },
        { "model before level", R"({"thinkingLevel":"High","model":"a\tb"})", "Invalid model override" },
        { "level before integers", R"({"contextWindow":0,"thinkingLevel":"HIGH"})", "Invalid thinking level override" },
        { "context window before output tokens", R"({"maxOutputTokens":0,"contextWindow":0})",
            "Invalid turn contextWindow override" },
        { "output tokens before output limit", R"({"modelOutputLimit":0,"maxOutputTokens":0})",
            "Invalid turn maxOutputTokens override" },
        { "output limit before input", R"({"input":"text","modelOutputLimit":0})", "Invalid turn modelOutputLimit override" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)turnOverrides(JSON::parse(c.params)); }, ThrowsAgentError("invalid_params", c.message));
    }
}

TEST(TurnOverrides, InputReaderStandsAlone)
{
    EXPECT_EQ(turnInputOverride(JSON()), std::nullopt);
    EXPECT_EQ(turnInputOverride(kinds({ JSON("text") })), (std::optional<std::vector<std::string>>({ "text" })));
    EXPECT_THAT([] { (void)turnInputOverride(JSON(false)); }, ThrowsAgentError("invalid_params", "Invalid turn input override"));
}

TEST(TurnOverrides, IntegerReaderNamesItsKey)
{
    EXPECT_EQ(turnOverrideInteger(params("budget", JSON(7)), "budget", 10), std::optional<std::int64_t>(7));
    EXPECT_EQ(turnOverrideInteger(JSON::makeObject({}), "budget", 10), std::nullopt);
    EXPECT_THAT([] { (void)turnOverrideInteger(params("budget", JSON(11)), "budget", 10); },
        ThrowsAgentError("invalid_params", "Invalid turn budget override"));
}

} // namespace
} // namespace quix
