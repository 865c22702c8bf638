// Bringing the service to rest before the host exits.
//
// The steps run once, in a task of their own, however often shutdown() is
// called: stop every command and session, let the sessions close, announce the
// last changes, and wait for the capture packets still on their way to the
// application. That last wait is bounded by a deadline task started first:
// after 3.25 seconds it stops delivery, releases every sender and reports on
// standard error how much capture data was lost.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Cancelled.h"
#include "Session/AgentSession.h"
#include "Tools/MCP/MCPManager.h"

#include <vector>

namespace quix {

asio::awaitable<void> NativeHostService::shutdown()
{
    auto self = shared_from_this();
    co_await onStrand(shutdownOnStrand());
}

asio::awaitable<void> NativeHostService::shutdownOnStrand()
{
    if (!shutdownTask_) {
        closing_ = true;
        shutdownTask_ = spawnTask(strand(), [](std::shared_ptr<NativeHostService> service) -> asio::awaitable<void> {
            co_await service->performShutdown();
        }(shared_from_this()),
            "service shutdown");
    }
    const TaskHandle task = *shutdownTask_;
    co_await task.join();
}

asio::awaitable<void> NativeHostService::performShutdown()
{
    const TaskHandle deadline = spawnTask(strand(), captureDeadline(traces_, capture_, clock_, writeDiagnostic_), "capture deadline");

    if (flushTask_)
        flushTask_->cancel();
    for (const auto& [key, task] : tasks_)
        task.cancel();

    std::vector<std::shared_ptr<AgentSession>> loaded;
    for (const auto& [id, session] : sessions_)
        loaded.push_back(session);
    for (const auto& session : loaded)
        co_await session->stopRunFromHost(false);
    for (const auto& session : loaded)
        co_await session->close();
    // No server process outlives the host.
    if (mcp_)
        co_await mcp_->close();

    sessions_.clear();
    profiles_.clear();
    subagentReaders_.clear();
    flushChangesOnStrand();

    co_await traces_->delivered();
    deadline.cancel();
    co_await capture_->close();
}

asio::awaitable<void> NativeHostService::captureDeadline(std::shared_ptr<TraceStore> traces,
    std::shared_ptr<CaptureDelivery> capture, std::shared_ptr<Clock> clock,
    std::function<void(std::string_view)> writeDiagnostic)
{
    try {
        co_await clock->sleepFor(captureShutdownDeadline);
    } catch (const Cancelled&) {
        co_return;
    }
    const TraceStore::PendingCounts pending = co_await traces->stopDelivery();
    co_await capture->close();
    if (pending.packets >= 1)
        writeDiagnostic("Capture shutdown deadline: " + std::to_string(pending.packets) + " undelivered packets, "
            + std::to_string(pending.bytes) + " bytes (raw bodies plus encoded metadata); retained captures are incomplete");
}

} // namespace quix
