#include "ToolCalls/ToolExecuting.h"

#include "Values/AgentError.h"

namespace quix {

namespace {

asio::awaitable<void> ignoreProgress(JSON)
{
    co_return;
}

} // namespace

asio::awaitable<std::optional<JSON>> ToolExecuting::mcpFingerprints()
{
    co_return std::nullopt;
}

asio::awaitable<JSON> ToolExecuting::execute(ToolCall call, bool readOnly)
{
    ProgressCallback ignore = ignoreProgress;
    co_return co_await execute(std::move(call), readOnly, std::move(ignore));
}

asio::awaitable<std::vector<ToolDefinition>> DisabledTools::definitions(bool)
{
    co_return std::vector<ToolDefinition> {};
}

asio::awaitable<JSON> DisabledTools::execute(ToolCall, bool, ProgressCallback)
{
    throw AgentError("tools_disabled", "Tools are disabled for connection tests");
    co_return JSON();
}

asio::awaitable<std::vector<std::string>> DisabledTools::capabilities(bool)
{
    co_return std::vector<std::string> {};
}

asio::awaitable<void> DisabledTools::settleRetention(std::vector<std::string>, bool)
{
    co_return;
}

} // namespace quix
