#include "Files/SystemError.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quix {
namespace {

// The router answered a failed system call with "command_failed" and "Command
// failed: <step>: <reason>" before the call's error became an AgentError;
// users see the same text now.
TEST(SystemError, CarriesTheRoutersCodeAndSentenceAndTheErrno)
{
    struct Case { const char* name; int errorNumber; const char* message; };
    const Case cases[] = {
        {"full disk", ENOSPC, "Command failed: Cannot write /a/b.jsonl: No space left on device"},
        {"missing", ENOENT, "Command failed: Cannot write /a/b.jsonl: No such file or directory"},
        {"refused", EACCES, "Command failed: Cannot write /a/b.jsonl: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            throwSystemError(c.errorNumber, "Cannot write /a/b.jsonl");
            FAIL() << "nothing thrown";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber, c.errorNumber);
            EXPECT_EQ(error.code, "command_failed");
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(SystemError, TakesTheCurrentErrnoAndIsAnAgentError)
{
    errno = EEXIST;
    EXPECT_THAT([] { throwSystemError("Cannot create /x"); },
        test::ThrowsAgentError("command_failed", "Command failed: Cannot create /x: File exists"));
    errno = EBADF;
    try {
        throwSystemError("Cannot close file");
    } catch (const AgentError& error) {
        const auto* system = dynamic_cast<const SystemError*>(&error);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->errorNumber, EBADF);
    }
}

} // namespace
} // namespace quix
