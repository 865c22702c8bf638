#include "Provider/ThinkingLevel.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using QuixProviderRules::resolveThinkingLevel;

TEST(ThinkingLevel, ResolvesToTheNearestSupportedLevelPreferringHigher)
{
    struct Case { const char* name; const char* level; const char* map; const char* resolved; };
    const Case cases[] = {
        {"one level missing", "minimal", R"({"minimal":null})", "low"},
        {"skips to the first supported", "minimal", R"({"minimal":null,"low":null,"medium":"medium"})", "medium"},
        {"nothing above", "max", R"({"xhigh":null,"max":null})", "high"},
        {"xhigh down to high", "xhigh", R"({"xhigh":null,"max":null})", "high"},
        {"everything from minimal up missing", "minimal",
            R"({"minimal":null,"low":null,"medium":null,"high":null,"xhigh":null,"max":null})", "off"},
        {"nothing supported at all", "off",
            R"({"off":null,"minimal":null,"low":null,"medium":null,"high":null,"xhigh":null,"max":null})", "off"},
        {"mapped to a value", "high", R"({"high":"h"})", "high"},
        {"not mentioned", "high", R"({"low":null})", "high"},
        {"empty map", "low", R"({})", "low"},
        {"default whatever the map says", "default", R"({"default":null})", "default"},
        {"unknown name", "turbo", R"({"turbo":null})", "turbo"},
        {"map as an array", "low", R"(["low"])", "low"},
        {"map as a string", "low", R"("low")", "low"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveThinkingLevel(c.level, JSON::parse(c.map)), c.resolved);
    }
}

} // namespace
} // namespace quix
