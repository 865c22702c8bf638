#include "Values/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(Base64Decoded, ReadsWhatTheEncoderWritesAndNothingElse)
{
    for (const std::string& bytes : std::vector<std::string> { "", "f", "fo", "foo", "foobar", std::string("\xFB\xFF\xBF\0", 4) }) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(base64Decoded(base64Encoded(bytes)), bytes);
    }
    struct Case {
        const char* name;
        const char* text;
    };
    const Case refused[] = {
        { "length not a multiple of four", "Zm9" },
        { "padding before the end", "Zg==Zm8=" },
        { "white space", "Zm9v Zg==" },
        { "a character outside the alphabet", "Zm9-" },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64Decoded(c.text), std::nullopt);
    }
}

} // namespace
} // namespace quix
