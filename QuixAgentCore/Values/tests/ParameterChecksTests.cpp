#include "Values/ParameterChecks.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace quix {
namespace {

using test::ThrowsAgentError;
namespace fs = std::filesystem;

TEST(BoundedStringParameter, AcceptsOneToLimitBytesAndRefusesTheRest)
{
    const std::string fourByteCharacter = "\xF0\x9F\x98\x80"; // U+1F600
    struct Case { const char* name; JSON value; std::int64_t limit; bool accepted; };
    const Case cases[] = {
        { "exactly the limit", JSON(std::string(10, 'a')), 10, true },
        { "one byte over the limit", JSON(std::string(11, 'a')), 10, false },
        { "one byte", JSON("x"), 1, true },
        { "two 4-byte characters count 8 bytes", JSON(fourByteCharacter + fourByteCharacter), 8, true },
        { "two 4-byte characters under a 7-byte limit", JSON(fourByteCharacter + fourByteCharacter), 7, false },
        { "empty string", JSON(""), 10, false },
        { "null", JSON(), 10, false },
        { "number", JSON(1), 10, false },
        { "bool", JSON(true), 10, false },
        { "array", JSON::makeArray({ JSON("a") }), 10, false },
        { "object", JSON::makeObject({ { "a", "b" } }), 10, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_EQ(boundedStringParameter(c.value, "workspace root", c.limit), *JSON::stringValue(c.value));
            continue;
        }
        EXPECT_THAT([&] { (void)boundedStringParameter(c.value, "workspace root", c.limit); },
            ThrowsAgentError("invalid_params", "Invalid workspace root"));
    }
}

TEST(BoundedStringParameter, ReturnsTheTextUnchanged)
{
    // Neither trimmed nor normalized: "e" + combining acute stays decomposed.
    const std::string text = "  e\xCC\x81 \t";
    EXPECT_EQ(boundedStringParameter(JSON(text), "turn id", 4096), text);
}

TEST(BoundedIntegerParameter, AcceptsIntegralNumbersUpToTheMaximum)
{
    struct Case { const char* name; JSON value; std::int64_t expected; };
    const Case cases[] = {
        { "3.0", JSON(3.0), 3 },
        { "zero", JSON(0), 0 },
        { "negative zero", JSON(-0.0), 0 },
        { "equal to the maximum", JSON(100), 100 },
        { "null gives the default", JSON(), 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(boundedIntegerParameter(c.value, 7, 100), c.expected);
    }
}

TEST(BoundedIntegerParameter, NullGivesTheDefaultEvenAboveTheMaximum)
{
    EXPECT_EQ(boundedIntegerParameter(JSON(), 5000, 100), 5000);
    EXPECT_EQ(boundedIntegerParameter(JSON(), -1, 100), -1);
}

TEST(BoundedIntegerParameter, RefusesEverythingElse)
{
    struct Case { const char* name; JSON value; };
    const Case cases[] = {
        { "3.5", JSON(3.5) },
        { "-1", JSON(-1) },
        { "one above the maximum", JSON(101) },
        { "1e19", JSON(1e19) },
        { "2^63", JSON(9223372036854775808.0) },
        { "infinity", JSON(std::numeric_limits<double>::infinity()) },
        { "NaN", JSON(std::nan("")) },
        { "string holding a digit", JSON("3") },
        { "bool", JSON(true) },
        { "array", JSON::makeArray({ JSON(3) }) },
        { "object", JSON::makeObject({}) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)boundedIntegerParameter(c.value, 7, 100); },
            ThrowsAgentError("invalid_range", "Invalid numeric range"));
    }
}

TEST(BoundedIntegerParameter, MaximumOfTheWholeRange)
{
    const auto max = std::numeric_limits<std::int64_t>::max();
    // 2^62 is exact as a double and inside the range.
    EXPECT_EQ(boundedIntegerParameter(JSON(4611686018427387904.0), 0, max), 4611686018427387904);
}

TEST(ValidateIdentity, AcceptsAndRefuses)
{
    struct Case { const char* name; JSON value; const char* code; }; // code null: accepted
    const Case cases[] = {
        { "letters, digits and the four marks", JSON("a-Z.9:_"), nullptr },
        { "uuid", JSON("3f2c1a9e-0b7d-4c1e-9a57-1f0e2d3c4b5a"), nullptr },
        { "three full stops", JSON("..."), nullptr },
        { "128 bytes", JSON(std::string(128, 'a')), nullptr },
        { "one dot", JSON("."), "invalid_identity" },
        { "two dots", JSON(".."), "invalid_identity" },
        { "slash", JSON("a/b"), "invalid_identity" },
        { "space", JSON("a b"), "invalid_identity" },
        { "non-ASCII letter", JSON("caf\xC3\xA9"), "invalid_identity" },
        { "plus sign", JSON("a+b"), "invalid_identity" },
        { "NUL byte", JSON(std::string("a\0b", 3)), "invalid_identity" },
        { "129 bytes", JSON(std::string(129, 'a')), "invalid_params" },
        { "empty", JSON(""), "invalid_params" },
        { "null", JSON(), "invalid_params" },
        { "number", JSON(12), "invalid_params" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.code) {
            EXPECT_EQ(validateIdentity(c.value), *JSON::stringValue(c.value));
            continue;
        }
        EXPECT_THAT([&] { (void)validateIdentity(c.value); }, ThrowsAgentError(c.code, "Invalid identity"));
    }
}

TEST(ValidateToolCallID, AcceptsAndRefuses)
{
    struct Case { const char* name; std::optional<std::string> text; bool accepted; }; // no text: null
    const Case cases[] = {
        { "provider id", "call_9Zx-01", true },
        { "non-ASCII letters", "appel-\xC3\xA9t\xC3\xA9-\xE6\x96\x87", true },
        { "space and marks", "id with / and : and \"quotes\"", true },
        { "exactly 1048576 bytes", std::string(1'048'576, 'x'), true },
        { "tab", "call\t1", false },
        { "line feed", "call\n1", false },
        { "NUL byte", std::string("call\0" "1", 6), false },
        { "DEL byte", "call\x7F", false },
        { "unit separator", "call\x1F", false },
        { "empty", "", false },
        { "null", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSON value = c.text ? JSON(*c.text) : JSON();
        if (c.accepted) {
            EXPECT_EQ(validateToolCallID(value), *c.text);
            continue;
        }
        EXPECT_THAT([&] { (void)validateToolCallID(value); },
            ThrowsAgentError("invalid_params", "Invalid tool call id"));
    }
    EXPECT_THAT([] { (void)validateToolCallID(JSON(42)); },
        ThrowsAgentError("invalid_params", "Invalid tool call id"));
}

TEST(ValidateToolCallID, LongerThanTheLimitNamesItsByteCount)
{
    EXPECT_THAT([] { (void)validateToolCallID(JSON(std::string(1'048'577, 'x'))); },
        ThrowsAgentError("invalid_params", "Invalid tool call id: 1048577 bytes, over the 1048576-byte limit"));
    // The length is reported even when the text also holds a control byte.
    EXPECT_THAT([] { (void)validateToolCallID(JSON(std::string(2'000'000, '\n'))); },
        ThrowsAgentError("invalid_params", "Invalid tool call id: 2000000 bytes, over the 1048576-byte limit"));
}

TEST(IsPathInside, DecidesOnThePathBytes)
{
    struct Case { const char* name; const char* url; const char* root; bool inside; };
    const Case cases[] = {
        { "sibling sharing a prefix", "/a/bc", "/a/b", false },
        { "the root itself", "/a/b", "/a/b", true },
        { "below a root with a trailing slash", "/a/b/c", "/a/b/", true },
        { "below a root", "/a/b/c/d.txt", "/a/b", true },
        { "parent of the root", "/a", "/a/b", false },
        { "anything under the file-system root", "/etc/hosts", "/", true },
        { "no resolution of ..", "/a/b/../c", "/a/b", true },
        { "case differs", "/A/b/c", "/a/b", false },
        // Precomposed "é" against "e" + combining acute: two folders on Linux.
        { "canonically equivalent but different bytes", "/x/caf\xC3\xA9/f", "/x/cafe\xCC\x81", false },
        { "equivalent root itself", "/x/caf\xC3\xA9", "/x/cafe\xCC\x81", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPathInside(fs::path(c.url), fs::path(c.root)), c.inside);
    }
}

class ResolvedFileURL : public ::testing::Test {
protected:
    test::TempDir temp;
    // The temporary folder may itself sit behind a symbolic link.
    fs::path base { fs::canonical(temp.path()) };
};

TEST_F(ResolvedFileURL, RemovesDotComponentsAndKeepsMissingParts)
{
    fs::create_directories(base / "a");
    EXPECT_EQ(resolvedFileURL((base / "a/./b/../c/d.txt").string()), base / "a/c/d.txt");
    EXPECT_EQ(resolvedFileURL((base / "missing/../../x").string()), base.parent_path() / "x");
}

TEST_F(ResolvedFileURL, DropsATrailingSlash)
{
    fs::create_directories(base / "a");
    EXPECT_EQ(resolvedFileURL((base / "a").string() + "/").native(), (base / "a").native());
    EXPECT_EQ(resolvedFileURL((base / "nope").string() + "//").native(), (base / "nope").native());
    EXPECT_EQ(resolvedFileURL("/").native(), "/");
}

TEST_F(ResolvedFileURL, ResolvesSymbolicLinksOfTheExistingPart)
{
    fs::create_directories(base / "deep/real");
    fs::create_directory_symlink(base / "deep/real", base / "link");
    EXPECT_EQ(resolvedFileURL((base / "link").string()), base / "deep/real");
    EXPECT_EQ(resolvedFileURL((base / "link/new/file.txt").string()), base / "deep/real/new/file.txt");
}

TEST_F(ResolvedFileURL, DotDotAfterALinkClimbsFromItsTarget)
{
    // The kernel follows "link" before it reads "..", so the path names the
    // target's parent, and that is where a file opened through it lands.
    fs::create_directories(base / "deep/real");
    fs::create_directory_symlink(base / "deep/real", base / "link");
    EXPECT_EQ(resolvedFileURL((base / "link/../other").string()), base / "deep/other");
    EXPECT_EQ(resolvedFileURL((base / "link/../../x").string()), base / "x");
    EXPECT_EQ(resolvedFileURL((base / "link/./..").string()), base / "deep");
}

TEST_F(ResolvedFileURL, FollowsAFinalLinkWhoseTargetIsMissing)
{
    fs::create_directories(base / "root");
    fs::create_directories(base / "outside");
    fs::create_symlink("../outside/new.txt", base / "root/dangling");
    fs::create_symlink(base / "outside/absent/deeper.txt", base / "root/absolute");
    fs::create_symlink("dangling", base / "root/chained");
    EXPECT_EQ(resolvedFileURL((base / "root/dangling").string()), base / "outside/new.txt");
    EXPECT_EQ(resolvedFileURL((base / "root/absolute").string()), base / "outside/absent/deeper.txt");
    EXPECT_EQ(resolvedFileURL((base / "root/chained").string()), base / "outside/new.txt");
}

TEST_F(ResolvedFileURL, ALinkLoopIsKeptAsWritten)
{
    fs::create_symlink("b", base / "a");
    fs::create_symlink("a", base / "b");
    EXPECT_EQ(resolvedFileURL((base / "a/x").string()), base / "a/x");
}

TEST_F(ResolvedFileURL, ANameHoldingNULIsNotLookedUp)
{
    // The kernel would look up "a.txt"; the answer must not claim that the
    // longer name exists.
    fs::create_symlink(base / "elsewhere", base / "a.txt");
    const std::string path = (base / "a.txt").string() + std::string("\0.bak", 5);
    EXPECT_EQ(resolvedFileURL(path).native(), path);
}

TEST_F(ResolvedFileURL, TakesRelativePathsAgainstTheWorkingFolder)
{
    fs::path cwd = fs::canonical(fs::current_path());
    EXPECT_EQ(resolvedFileURL("quix-no-such-folder/x.txt"), cwd / "quix-no-such-folder/x.txt");
    EXPECT_EQ(resolvedFileURL("./quix-no-such-folder/../y"), cwd / "y");
    EXPECT_EQ(resolvedFileURL("."), cwd);
    EXPECT_EQ(resolvedFileURL(""), cwd);
}

TEST_F(ResolvedFileURL, ExpandsALeadingTilde)
{
    test::ScopedVariable home("HOME", base.c_str());

    EXPECT_EQ(resolvedFileURL("~"), base);
    EXPECT_EQ(resolvedFileURL("~/notes/x.md"), base / "notes/x.md");
    // Only a leading tilde is expanded; an unknown user leaves it as written.
    EXPECT_EQ(resolvedFileURL((base / "~/x").string()), base / "~/x");
    EXPECT_EQ(resolvedFileURL("~quix-no-such-user/x"), fs::canonical(fs::current_path()) / "~quix-no-such-user/x");

}

TEST_F(ResolvedFileURL, ResultsNestUnderTheirResolvedRoot)
{
    fs::create_directories(base / "root/sub");
    fs::create_directory_symlink(base / "root", base / "alias");
    fs::path root = resolvedFileURL((base / "alias").string());
    EXPECT_TRUE(isPathInside(resolvedFileURL((base / "alias/sub/../sub/f").string()), root));
    EXPECT_FALSE(isPathInside(resolvedFileURL((base / "alias/../outside").string()), root));
}

TEST_F(ResolvedFileURL, ContainmentJudgesWhereTheKernelGoes)
{
    fs::create_directories(base / "root");
    fs::create_directories(base / "elsewhere/inner");
    fs::create_directory_symlink(base / "elsewhere/inner", base / "root/link");
    fs::create_symlink(base / "elsewhere/created.jsonl", base / "root/session.jsonl");
    const fs::path root = resolvedFileURL((base / "root").string());
    struct Case {
        const char* name;
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        { "link then dot dot", "root/link/../x", false },
        { "dangling final link", "root/session.jsonl", false },
        { "plain new file", "root/new.jsonl", true },
        { "through the link", "root/link/y", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPathInside(resolvedFileURL((base / c.path).string()), root), c.inside);
    }
}

TEST(RefuseNULBytes, NamesTheParameter)
{
    EXPECT_NO_THROW(refuseNULBytes("a.txt", "path"));
    EXPECT_THAT([] { refuseNULBytes(std::string("a.txt\0.bak", 10), "path"); },
        ThrowsAgentError("invalid_params", "Invalid path: contains a NUL byte"));
    EXPECT_THAT([] { refuseNULBytes(std::string("\0", 1), "command"); },
        ThrowsAgentError("invalid_params", "Invalid command: contains a NUL byte"));
}

} // namespace
} // namespace quix
