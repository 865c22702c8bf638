// The task names of sub-agents that are kept.

#include "SubagentViews/DiscoveredSubagent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

TEST(SubagentTaskNameTests, NormalizedNames)
{
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> normalized;
    };
    for (const Case& c : std::vector<Case> {
             { std::nullopt, std::nullopt },
             { "/root", "main" },
             { "/root/fix_tests2", "fix_tests2" },
             { "review", "review" },
             { std::string(64, 'a'), std::string(64, 'a') },
             { std::string(65, 'a'), std::nullopt },
             { "/root/" + std::string(64, 'a'), std::string(64, 'a') },
             { "", std::nullopt },
             { "/root/", std::nullopt },
             { "/root/a/b", std::nullopt },
             { "Review", std::nullopt },
             { "fix-tests", std::nullopt },
             { "/rooted", std::nullopt },
             { "a b", std::nullopt },
         }) {
        EXPECT_EQ(normalizedSubagentTaskName(c.name), c.normalized) << c.name.value_or("(absent)");
    }
}

} // namespace
} // namespace quix::app
