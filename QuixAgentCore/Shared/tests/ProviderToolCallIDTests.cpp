#include "Shared/ProviderToolCallID.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

TEST(ProviderToolCallID, AcceptsAndRefuses)
{
    struct Case {
        const char* name;
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        { "empty", "", false },
        { "plain", "call_1", true },
        { "spaces, punctuation and letters beyond ASCII", "call 1 (é) ✓", true },
        { "tab", "call\t1", false },
        { "line feed", "call\n1", false },
        { "delete", "call\x7f", false },
        { "exactly the limit", std::string(1'048'576, 'a'), true },
        { "one byte over the limit", std::string(1'048'577, 'a'), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProviderToolCallID::isValid(c.id), c.valid);
    }
    EXPECT_EQ(ProviderToolCallID::maxBytes, 1'048'576);
}

} // namespace
} // namespace quix
