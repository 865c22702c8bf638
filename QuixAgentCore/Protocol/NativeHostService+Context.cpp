// The commands of the application's context inspector: the chat's context
// size report ("context.info") and the preview of its next request
// ("context.preview", read page by page with "context.preview.read" and
// dropped with "context.preview.clear").
//
// The host reads the few parameters of its own; the rest is the chat's, on
// its strand. A preview lives a fixed time on the host's monotonic clock: a
// task that holds the chat weakly drops it when that time is up, and a read
// that comes later than that finds it expired even before the task ran.

#include "Protocol/NativeHostService.h"

#include "Capture/TraceStore.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Context/ContextPreviewCommands.h"
#include "Context/ContextReport.h"
#include "Session/AgentSession.h"
#include "Session/Resources.h"
#include "ToolCalls/ToolExecuting.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quix {

namespace {

asio::awaitable<void> expirePreview(std::weak_ptr<AgentSession> weakSession, std::string revision,
    std::shared_ptr<Clock> clock)
{
    co_await clock->sleepFor(ContextPreviewCommands::previewLifetime);
    if (const std::shared_ptr<AgentSession> session = weakSession.lock()) {
        co_await session->perform([&revision](AgentSession& s) { ContextPreviewCommands::clear(s, revision); });
    }
}

asio::awaitable<std::vector<ToolDefinition>> toolDefinitions(std::shared_ptr<ToolExecuting> tools, bool readOnly)
{
    if (!tools)
        co_return std::vector<ToolDefinition> {};
    co_return co_await tools->definitions(readOnly);
}

} // namespace

asio::awaitable<JSON> NativeHostService::contextInfo(const CommandRequest& request)
{
    // (Not a conditional expression: g++ 12 miscompiles co_await inside one.)
    std::string captureMode = "memory";
    if (traces_)
        captureMode = co_await traces_->sessionCaptureMode(request.sessionId);
    co_return co_await request.session->perform(
        [&captureMode](AgentSession& s) { return ContextReport::report(s, captureMode); });
}

asio::awaitable<JSON> NativeHostService::prepareContextPreview(const CommandRequest& request)
{
    const std::shared_ptr<AgentSession> session = request.session;
    const JSON params = JSON::isObject(request.params) ? request.params : JSON(JSON::Object {});
    const ContextPreviewCommands::Start start = co_await session->perform(
        [&params](AgentSession& s) { return ContextPreviewCommands::begin(s, params); });
    auto [resources, tools, readOnly] = co_await session->perform([](AgentSession& s) {
        return std::make_tuple(s.resources(), s.tools(), s.readOnly());
    });

    ContextPreviewCommands::Gathered gathered;
    // A running turn is previewed with the snapshot it applied.
    const bool applied = start.running && start.appliedRevision.has_value();
    if (applied)
        gathered.snapshot = co_await session->perform([](AgentSession& s) { return s.appliedSnapshot(); });
    else if (resources)
        gathered.snapshot = co_await resources->currentSnapshot();
    if (gathered.snapshot)
        gathered.snapshotRevision = gathered.snapshot->revision;
    else if (applied)
        gathered.snapshotRevision = *start.appliedRevision;
    gathered.tools = co_await toolDefinitions(tools, readOnly);
    if (!start.skillSelections.empty()) {
        if (!resources)
            throw AgentError("skill_changed", "A selected skill is no longer available. Remove it from the message, or choose another.");
        std::vector<std::string> names;
        if (tools)
            names = co_await tools->capabilities(readOnly);
        gathered.skills = co_await resources->selectSkills(start.skillSelections, start.draft, std::move(names));
    }
    if (!start.running && resources) {
        const std::string again = (co_await resources->currentSnapshot()).revision;
        if (again != gathered.snapshotRevision)
            throw AgentError("context_changed", "Instruction or skill sources changed. Refresh the context preview.");
    }
    gathered.toolsAgain = co_await toolDefinitions(tools, readOnly);

    const std::shared_ptr<Clock> clock = clock_;
    JSON page = co_await session->perform(
        [&](AgentSession& s) { return ContextPreviewCommands::finish(s, start, gathered, clock->now()); });
    std::string revision = JSON::stringValue(JSON::member(page, "revision")).value_or(std::string());
    spawnTask(strand(), expirePreview(session, std::move(revision), clock), "context preview expiry");
    co_return page;
}

asio::awaitable<JSON> NativeHostService::readContextPreview(const CommandRequest& request)
{
    const std::shared_ptr<Clock> clock = clock_;
    co_return co_await request.session->perform(
        [&request, &clock](AgentSession& s) { return ContextPreviewCommands::read(s, request.params, clock->now()); });
}

asio::awaitable<JSON> NativeHostService::clearContextPreview(const CommandRequest& request)
{
    const std::optional<std::string> revision = JSON::stringValue(JSON::member(request.params, "revision"));
    co_await request.session->perform([&revision](AgentSession& s) { ContextPreviewCommands::clear(s, revision); });
    co_return JSON::makeObject({ { "accepted", JSON(true) } });
}

asio::awaitable<JSON> NativeHostService::prepareEdit(const CommandRequest& request)
{
    // A managed subagent's history is its parent's to change: refused before
    // its parameters are read.
    co_await request.session->perform([](AgentSession& s) { s.refuseManagedSubagentControl(); });
    const std::string messageID = validateIdentity(JSON::member(request.params, "messageId"));
    const std::int64_t offset = boundedIntegerParameter(JSON::member(request.params, "offset"), 0, 262'144);
    const std::optional<std::string> timeline = JSON::stringValue(JSON::member(request.params, "sourceTimeline"));
    const std::optional<std::string> digest = JSON::stringValue(JSON::member(request.params, "sourceTextDigest"));
    // A chat opened from its checkpoint finds the message and its whole
    // timeline only in its full history. A closed or ephemeral chat is
    // refused by the preparation itself, with its own words.
    const bool partial = co_await request.session->perform(
        [](AgentSession& s) { return s.partialHistory() && !s.closed() && !s.ephemeral(); });
    if (partial)
        co_await request.session->ensureFullHistory();
    co_return co_await request.session->perform([&](AgentSession& s) {
        return s.prepareEditSource(messageID, offset, timeline, digest);
    });
}

} // namespace quix
