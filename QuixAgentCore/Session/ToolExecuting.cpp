#include "Session/ToolExecuting.h"

namespace quix {

asio::awaitable<std::vector<std::string>> DisabledTools::availableToolNames(bool)
{
    co_return std::vector<std::string> {};
}

} // namespace quix
