#include "QuixTestSupport/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quix::test {
namespace {

constexpr const char* name = "QUIX_SCOPED_VARIABLE_TEST";

std::optional<std::string> current()
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedVariable, PutsBackWhatWasThereBefore)
{
    struct Case {
        const char* name;
        const char* before;  // null: unset
        const char* during;  // null: unset
    };
    const Case cases[] = {
        { "set over unset", nullptr, "value" },
        { "set over set", "old", "new" },
        { "unset over set", "old", nullptr },
        { "unset over unset", nullptr, nullptr },
        { "empty over set", "old", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedVariable outer(name, c.before);
        {
            const ScopedVariable inner(name, c.during);
            EXPECT_EQ(current(), c.during ? std::optional<std::string>(c.during) : std::nullopt);
        }
        EXPECT_EQ(current(), c.before ? std::optional<std::string>(c.before) : std::nullopt);
    }
    EXPECT_EQ(current(), std::nullopt);
}

} // namespace
} // namespace quix::test
