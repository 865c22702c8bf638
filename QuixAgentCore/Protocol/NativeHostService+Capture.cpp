// The inspector's capture commands ("debug."): the trace store serves them
// for the command's chat, loaded or not.

#include "Protocol/NativeHostService.h"

#include "Capture/TraceStore.h"

namespace quix {

asio::awaitable<JSON> NativeHostService::captureCommand(const CommandRequest& request)
{
    co_return co_await traces_->command(request.method, request.sessionId, request.params);
}

} // namespace quix
