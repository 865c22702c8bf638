// "session.status" and "session.snapshot": what the application reads of a
// loaded chat after every "session.changed" event; the earlier versions of
// edited messages; the whole text of long messages and tool inputs. They sit
// before the quiesce check, so reads keep working while the workspace is
// quiesced, and none of them changes the chat.

#include "Protocol/NativeHostService.h"

#include "Capture/TraceStore.h"
#include "Concurrency/Cancelled.h"
#include "Context/ContextReport.h"
#include "History/RetainedReads.h"
#include "History/SessionSnapshot.h"
#include "History/SessionVersions.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"

namespace quix {

namespace {

// The context figures of the snapshot, made in the same turn of the chat's
// actor as the rest: the size figure unless metrics are declined, and the
// context state unless the client holds its revision.
void addContextGroups(JSON& snapshot, const AgentSession& s, const JSON& params)
{
    const JSON noParams = JSON(JSON::Object {});
    const JSON& given = JSON::isObject(params) ? params : noParams;
    if (JSON::boolValue(JSON::member(given, "includeMetrics")) != false)
        JSON::setMember(snapshot, "context", ContextReport::contextInfo(s));
    const std::string revision = ContextReport::contextStateRevision(s);
    if (JSON::stringValue(JSON::member(given, "contextStateRevision")) != revision) {
        JSON::setMember(snapshot, "contextStateRevision", JSON(revision));
        JSON::setMember(snapshot, "contextState", ContextReport::contextState(s));
    }
}

} // namespace

asio::awaitable<JSON> NativeHostService::readSessionSnapshot(const CommandRequest& request)
{
    JSON params = request.params;
    JSON snapshot = co_await request.session->perform([&params](AgentSession& s) {
        JSON result = sessionSnapshot(s, params);
        addContextGroups(result, s, params);
        return result;
    });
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

asio::awaitable<JSON> NativeHostService::readVersions(const CommandRequest& request)
{
    const VersionsQuery query = VersionsQuery::read(request.params);
    co_await request.session->ensureFullHistory();
    co_return co_await request.session->perform([&query](AgentSession& s) { return sessionVersions(s, query); });
}

asio::awaitable<JSON> NativeHostService::readVersionPage(const CommandRequest& request)
{
    const VersionPageQuery query = VersionPageQuery::read(request.params);
    co_await checkCancellation();
    co_await request.session->ensureFullHistory();
    co_await checkCancellation();
    // The page is filled in one turn of the chat's actor, which cannot ask
    // this task whether it was cancelled; the router answers a read cancelled
    // meanwhile as cancelled all the same.
    co_return co_await request.session->perform([&query](AgentSession& s) { return sessionVersionPage(s, query); });
}

asio::awaitable<JSON> NativeHostService::readMessageText(const CommandRequest& request)
{
    const MessageReadQuery query = MessageReadQuery::read(request.params);
    const std::optional<ChatMessage> message = co_await retainedMessage(request.session, query.messageID);
    if (!message)
        throw AgentError("message_missing", "Message is not retained");
    co_return messageTextPage(*message, query);
}

asio::awaitable<JSON> NativeHostService::readToolInput(const CommandRequest& request)
{
    const ToolInputQuery query = ToolInputQuery::read(request.params);
    std::optional<JSON> streamed = co_await request.session->perform(
        [&query](AgentSession& s) { return streamingToolInput(s, query); });
    if (streamed)
        co_return std::move(*streamed);
    const std::optional<ChatMessage> message = co_await retainedMessage(request.session, query.messageID);
    if (!message)
        throw AgentError("message_missing", "Message is not retained");
    co_return retainedToolInput(*message, query);
}

} // namespace quix
