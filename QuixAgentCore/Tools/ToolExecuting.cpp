#include "Tools/ToolExecuting.h"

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

} // namespace quix
