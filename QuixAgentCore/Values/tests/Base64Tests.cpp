#include "Values/Base64.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

TEST(Base64Encoded, MatchesTheStandardVectors)
{
    struct Case { const char* input; const char* expected; };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(base64Encoded(c.input), c.expected);
    }
}

TEST(Base64Encoded, UsesPlusAndSlashForHighBytes)
{
    EXPECT_EQ(base64Encoded(std::string("\xFB\xFF\xBF", 3)), "+/+/");
    EXPECT_EQ(base64Encoded(std::string("\0\0\0", 3)), "AAAA");
}

} // namespace
} // namespace quix
