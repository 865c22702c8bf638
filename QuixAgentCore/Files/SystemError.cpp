#include "Files/SystemError.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace quix {

namespace {

std::string describe(int errorNumber, std::string_view what)
{
    return "Command failed: " + std::string(what) + ": " + std::generic_category().message(errorNumber);
}

} // namespace

SystemError::SystemError(int errorNumber, std::string_view what)
    : AgentError("command_failed", describe(errorNumber, what))
    , errorNumber(errorNumber)
{
}

void throwSystemError(std::string_view what)
{
    throw SystemError(errno, what);
}

void throwSystemError(int errorNumber, std::string_view what)
{
    throw SystemError(errorNumber, what);
}

} // namespace quix
