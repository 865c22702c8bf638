#pragma once

// A failing system call, as the one error record of the host. The command
// router answers any other exception with "command_failed" and "Command
// failed: " before its description, and users have always seen file failures
// in that form; a system call failure therefore carries that code and that
// sentence itself ("Command failed: Cannot write <path>: No space left on
// device"), and travels up as an AgentError like every expected failure.
//
// The errno stays with it, for the callers that decide by it (a full disk is
// told apart from a vanished folder).

#include "Values/AgentError.h"

#include <string_view>

namespace quix {

class SystemError : public AgentError {
public:
    // The error of a failed step described by `what` ("Cannot open <path>")
    // with the given errno.
    SystemError(int errorNumber, std::string_view what);

    // The errno of the failing call.
    int errorNumber { 0 };
};

// Throws SystemError with the current errno and the given description.
[[noreturn]] void throwSystemError(std::string_view what);

// Throws SystemError with the given errno and description.
[[noreturn]] void throwSystemError(int errorNumber, std::string_view what);

} // namespace quix
