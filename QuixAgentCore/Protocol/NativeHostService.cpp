#include "Protocol/NativeHostService.h"

#include "Capture/GatewayTelemetryReport.h"
#include "Protocol/HostProtocol.h"
#include "ProviderClient/ProviderClient.h"
#include "Session/SubagentCoordinator.h"
#include "Subagents/SubagentPolicy.h"
#include "Text/Text.h"
#include "Values/RandomUUID.h"

#include <cstdio>
#include <cstdlib>

namespace quix {

namespace {

void writeToStandardError(std::string_view line)
{
    std::string text(line);
    text.push_back('\n');
    // A failed diagnostic write has nowhere else to go.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
}

// The user's home folder from HOME; an empty HOME counts as unset.
std::optional<std::filesystem::path> homeFromEnvironment()
{
    const char* home = std::getenv("HOME");
    if (!home || *home == '\0')
        return std::nullopt;
    return std::filesystem::path(home);
}

bool isProtocolVersion(const JSON& value)
{
    return JSON::integerValue(value) == HostProtocol::protocolVersion;
}

} // namespace

std::shared_ptr<NativeHostService> NativeHostService::create(asio::any_io_executor executor, Output output)
{
    return create(std::move(executor), std::move(output), Environment {});
}

std::shared_ptr<NativeHostService> NativeHostService::create(asio::any_io_executor executor, Output output,
    Environment environment)
{
    return std::shared_ptr<NativeHostService>(
        new NativeHostService(std::move(executor), std::move(output), std::move(environment)));
}

NativeHostService::NativeHostService(asio::any_io_executor executor, Output output, Environment environment)
    : Actor(executor)
    , epoch_(randomUUIDText())
    , output_(std::move(output))
    , clock_(environment.clock ? std::move(environment.clock) : std::make_shared<SystemClock>())
    , writeDiagnostic_(environment.writeDiagnostic ? std::move(environment.writeDiagnostic) : writeToStandardError)
    , journalAppliers_(std::move(environment.journalAppliers))
    , runLoop_(std::move(environment.runLoop))
    , hooks_(std::move(environment.hooks))
    , compactor_(std::move(environment.compactor))
    , home_(environment.home ? std::move(environment.home) : homeFromEnvironment())
    , makeSubagentCoordinator_(std::move(environment.subagentCoordinator))
{
    // Capture frames go out through the service's own output, as frames.
    capture_ = CaptureDelivery::create(executor, epoch_, [output = output_](JSON frame) {
        output(HostOutput::frame(std::move(frame)));
    }, clock_);
    // Each trace keeps what the gateway reported of its attempt.
    traces_ = TraceStore::create(executor, [capture = capture_](JSON packet) { return capture->deliver(std::move(packet)); },
        {}, GatewayTelemetryReport::maker());
    modelClient_ = environment.modelClient ? environment.modelClient(traces_) : std::make_shared<ProviderClient>(traces_);
}

NativeHostService::~NativeHostService() = default;

JSON NativeHostService::capabilities()
{
    static const JSON list = [] {
        JSON::Array names;
        for (const char* name : { "runtime.info", "sessions", "queued-turns", "steering", "native-host", "mcp",
                 "responses", "transport-capture", "workspace-roots", "turn-overrides", "turn.edit",
                 "session.edit.prepare", "native-branch-v2", "queue.edit", "tool-input", "queue.read",
                 "tool-outcome-unknown", "receipt-revisions", "tool-input-appends", "session-recover", "cost-limit",
                 "message-versions", "fork-at-message", "queue.edit-hold", "run-continue", "read-cancel" })
            names.emplace_back(name);
        for (const std::string_view name : SubagentPolicy::capabilities)
            names.emplace_back(name);
        return JSON(std::move(names));
    }();
    return list;
}

asio::awaitable<void> NativeHostService::handleFrame(JSON frame)
{
    auto self = shared_from_this();
    // Acting on a frame never suspends, so a caller already on the actor
    // gets it done in place, without a hop that would let other work of the
    // actor run first.
    if (isOnStrand()) {
        handleFrameOnStrand(std::move(frame));
        co_return;
    }
    co_await onStrand([](NativeHostService* service, JSON frame) -> asio::awaitable<void> {
        service->handleFrameOnStrand(std::move(frame));
        co_return;
    }(this, std::move(frame)));
}

void NativeHostService::handleFrameOnStrand(JSON frame)
{
    const std::string* kind = JSON::member(frame, "kind").stringIfAny();
    if (kind && *kind == "capture.ack")
        return handleCaptureAck(frame);
    if (kind && *kind == "read.cancel")
        return handleReadCancel(frame);
    if (closing_)
        return;
    if (kind && *kind == "hello")
        return handleHello(frame);
    admitCommand(std::move(frame));
}

void NativeHostService::handleCaptureAck(const JSON& frame)
{
    const std::string* epoch = JSON::member(frame, "hostEpoch").stringIfAny();
    const std::string* transferId = JSON::member(frame, "transferId").stringIfAny();
    if (!hello_ || !isProtocolVersion(JSON::member(frame, "v")) || !epoch || !Text::canonicallyEqual(*epoch, epoch_)
        || !transferId || transferId->size() > commandIDByteLimit)
        return;
    const bool* accepted = JSON::member(frame, "accepted").boolIfAny();
    (void)spawnTask(strand(), capture_->acknowledge(*transferId, accepted && *accepted), "capture acknowledgement");
}

void NativeHostService::handleReadCancel(const JSON& frame)
{
    const std::string* epoch = JSON::member(frame, "hostEpoch").stringIfAny();
    const std::string* requestId = JSON::member(frame, "requestId").stringIfAny();
    const std::string* readToken = JSON::member(frame, "readToken").stringIfAny();
    if (!hello_ || !isProtocolVersion(JSON::member(frame, "v")) || !epoch || !Text::canonicallyEqual(*epoch, epoch_)
        || !requestId || !readToken)
        return;
    const std::string key = Text::nfc(*requestId);
    const auto read = cancellableReads_.find(key);
    if (read == cancellableReads_.end() || !Text::canonicallyEqual(read->second, *readToken))
        return;
    if (const auto task = tasks_.find(key); task != tasks_.end())
        task->second.cancel();
}

void NativeHostService::handleHello(const JSON& frame)
{
    if (hello_ || !isProtocolVersion(JSON::member(frame, "v")) || JSON::integerValue(JSON::member(frame, "major")) != 1) {
        output_(HostOutput::frame(JSON::makeObject({
            { "v", JSON(HostProtocol::protocolVersion) },
            { "kind", JSON("incompatible") },
            { "message", JSON("Unsupported or repeated handshake") },
        })));
        return;
    }
    hello_ = true;
    const bool* displayTransfers = JSON::member(frame, "displayTransfers").boolIfAny();
    const bool* unknownToolOutcomes = JSON::member(frame, "unknownToolOutcomes").boolIfAny();
    allowsDisplayTransfers_ = displayTransfers && *displayTransfers;
    unknownToolOutcomes_ = unknownToolOutcomes && *unknownToolOutcomes;
    output_(HostOutput::frame(JSON::makeObject({
        { "v", JSON(HostProtocol::protocolVersion) },
        { "kind", JSON("ready") },
        { "hostEpoch", JSON(epoch_) },
        { "major", JSON(HostProtocol::protocolVersion) },
        { "minor", JSON(HostProtocol::protocolMinorVersion) },
        { "engine", JSON(HostProtocol::engineName) },
        { "engineVersion", JSON(HostProtocol::engineVersion) },
        { "quixBehaviorReference", JSON(HostProtocol::behaviorReference) },
        { "limits",
            JSON::makeObject({
                { "frameBytes", JSON(HostProtocol::outputFrameLimit) },
                { "commandFrameBytes", JSON(HostProtocol::commandFrameLimit) },
            }) },
        { "capabilities", capabilities() },
    })));
}

} // namespace quix
