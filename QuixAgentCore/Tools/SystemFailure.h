#pragma once

// The tools' form of a failed system call that no rule gives a text of its
// own. Such failures used to travel up as std::system_error and reached the
// user through the command router as "command_failed" "Command failed:
// <what>"; they now become that same AgentError where they happen, so a
// caller sees one kind of error and the user the same text as before.
//
// FIXME: the host is getting one errno helper for all its modules; fold this
// one into it when it lands.

#include "Values/AgentError.h"

#include <string_view>
#include <system_error>

namespace quix {

// AgentError "command_failed" "Command failed: <what>: <the system's text for
// `error`>" (an errno value).
[[nodiscard]] AgentError systemFailure(int error, std::string_view what);

// The same form for an error a library threw: "Command failed: <what()>".
[[nodiscard]] AgentError systemFailure(const std::system_error& error);

// Runs `body`, turning a std::system_error that escapes it into
// systemFailure(error); everything else passes unchanged.
template<class Body>
decltype(auto) convertingSystemErrors(Body&& body)
{
    try {
        return body();
    } catch (const std::system_error& error) {
        throw systemFailure(error);
    }
}

} // namespace quix
