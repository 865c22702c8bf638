#include "Tools/SystemFailure.h"

#include <string>

namespace quix {

AgentError systemFailure(int error, std::string_view what)
{
    return systemFailure(std::system_error(error, std::generic_category(), std::string(what)));
}

AgentError systemFailure(const std::system_error& error)
{
    return AgentError("command_failed", std::string("Command failed: ") + error.what());
}

} // namespace quix
