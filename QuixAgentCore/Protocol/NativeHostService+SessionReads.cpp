// "session.status" and "session.snapshot": what the application reads of a
// loaded chat after every "session.changed" event. They sit before the
// quiesce check, so reads keep working while the workspace is quiesced.

#include "Protocol/NativeHostService.h"

#include "Capture/TraceStore.h"
#include "History/SessionSnapshot.h"
#include "Session/AgentSession.h"

namespace quix {

asio::awaitable<JSON> NativeHostService::readSessionSnapshot(const CommandRequest& request)
{
    JSON params = request.params;
    JSON snapshot = co_await request.session->perform(
        [&params](AgentSession& s) { return sessionSnapshot(s, params); });
    if (JSON::boolValue(JSON::member(params, "includeMetrics")) == false)
        co_return snapshot;
    // The session may change while the trace store answers; the snapshot
    // already describes one moment and is not revisited.
    std::string captureMode = "memory";
    if (traces_)
        captureMode = co_await traces_->sessionCaptureMode(request.sessionId);
    JSON::setMember(snapshot, "captureMode", JSON(std::move(captureMode)));
    co_return snapshot;
}

asio::awaitable<JSON> NativeHostService::readSessionStatus(const CommandRequest& request)
{
    if (JSON::boolValue(JSON::member(request.params, "budgetOnly")) == true) {
        co_return co_await request.session->perform(
            [](AgentSession& s) { return JSON::makeObject({ { "cost", s.costPayload() } }); });
    }
    JSON params = JSON::isObject(request.params) ? request.params : JSON(JSON::Object {});
    JSON::setMember(params, "includeMessages", JSON(false));
    CommandRequest status = request;
    status.params = std::move(params);
    co_return co_await readSessionSnapshot(status);
}

} // namespace quix
