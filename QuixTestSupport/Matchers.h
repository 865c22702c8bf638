#pragma once

#include "Values/AgentError.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>

namespace quix::test {

// Matches a callable that throws AgentError with exactly this code and message.
//   EXPECT_THAT([&] { validateIdentity(v); }, ThrowsAgentError("invalid_identity", "Invalid identity"));
MATCHER_P2(ThrowsAgentError, code, message,
    std::string("throws AgentError ") + ::testing::PrintToString(std::string(code)) + " "
        + ::testing::PrintToString(std::string(message)))
{
    try {
        std::invoke(arg);
    } catch (const AgentError& error) {
        if (error.code == std::string(code) && error.message == std::string(message))
            return true;
        *result_listener << "threw AgentError " << ::testing::PrintToString(error.code) << " "
                         << ::testing::PrintToString(error.message);
        return false;
    } catch (const std::exception& error) {
        *result_listener << "threw another exception: " << error.what();
        return false;
    }
    *result_listener << "threw nothing";
    return false;
}

} // namespace quix::test
