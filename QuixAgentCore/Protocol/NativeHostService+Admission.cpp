// Admission of command frames: the envelope, the identity of the command id,
// the running-command limit, and the task that runs an admitted command.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Cancelled.h"
#include "Protocol/HostProtocol.h"
#include "Text/Text.h"
#include "Values/Digest.h"

#include <array>

namespace quix {

namespace {

const AgentError invalidCommand { "invalid_command", "Invalid command or stale host epoch" };

// The SHA-256 of the frame's canonical text without its "commandId": the
// same command sent again, with its members in any order, has the same one.
std::string fingerprint(const JSON& frame)
{
    return sha256Hex(JSON::encodedText(JSON::membersExcluding(frame, { "commandId" })));
}

} // namespace

bool NativeHostService::isReadCommand(std::string_view method)
{
    const Command* command = commandTable().find(method);
    return command && command->isRead();
}

bool NativeHostService::isCancellableRead(std::string_view method)
{
    const Command* command = commandTable().find(method);
    return command && command->isCancellable();
}

void NativeHostService::admitCommand(JSON frame)
{
    const std::string* commandIdText = JSON::member(frame, "commandId").stringIfAny();
    const std::string commandId = commandIdText ? *commandIdText : std::string();
    const std::string* kind = JSON::member(frame, "kind").stringIfAny();
    const std::string* epoch = JSON::member(frame, "hostEpoch").stringIfAny();
    const std::string* method = JSON::member(frame, "method").stringIfAny();
    const JSON& params = JSON::member(frame, "params");
    if (!hello_ || JSON::integerValue(JSON::member(frame, "v")) != HostProtocol::protocolVersion || !kind
        || *kind != "command" || !epoch || !Text::canonicallyEqual(*epoch, epoch_) || commandId.empty()
        || commandId.size() > commandIDByteLimit || !method || !(JSON::isNull(params) || JSON::isObject(params)))
        return sendReply(commandId, invalidCommand);

    const std::string print = fingerprint(frame);
    const Command* command = commandTable().find(*method);
    const bool isRead = command && command->isRead();
    const bool isUnlimited = command && command->isUnlimited();
    const std::string key = Text::nfc(commandId);

    if (const auto known = fingerprints_.find(key); known == fingerprints_.end()) {
        // Reads are checked too, so a read can never take over a mutation's id.
        // The ledger compares and hashes ids in their canonical form itself.
        if (const std::optional<std::string> recorded = mutationLedger_.fingerprint(commandId))
            return sendReply(commandId,
                AgentError(*recorded == print ? "command_result_expired" : "command_conflict",
                    "Previously observed mutation will not be replayed; reconcile session state"));
        if (mutationLedger_.mayHaveExpired(commandId))
            return sendReply(commandId,
                AgentError("command_result_expired",
                    "Command identity matches an expired mutation tombstone (or a conservative hash collision); "
                    "reconcile session state before any new action"));
    } else {
        if (known->second != print)
            return sendReply(commandId, AgentError("command_conflict", "Command identity reused with different arguments"));
        // The first instance is still running: it answers for this one too.
        if (tasks_.contains(key))
            return;
        std::shared_ptr<const HostOutput> kept = replies_.find(key);
        if (!kept)
            return;
        // Every repeat of a kept reply gets it again. The repeat is written
        // by a task of its own that counts against the running-command limit,
        // so that a burst of repeats of large replies is refused rather than
        // piled up in the output.
        if (runningCommands() >= runningCommandLimit && !isUnlimited)
            return sendReply(commandId, AgentError("host_busy", "Too many concurrent commands"));
        ++repeatingReplies_;
        (void)spawnTask(strand(), repeatReply(weak_from_this(), std::move(kept)), "repeated reply");
        return;
    }

    if (runningCommands() >= runningCommandLimit && !isUnlimited)
        return sendReply(commandId, AgentError("host_busy", "Too many concurrent commands"));

    if (!isRead)
        mutationLedger_.record(commandId, print);
    fingerprints_[key] = print;
    if (command && command->isCancellable()) {
        const std::string* token = JSON::member(frame, "readToken").stringIfAny();
        if (token && !token->empty() && token->size() <= commandIDByteLimit)
            cancellableReads_[key] = *token;
    }
    // The task starts only after this step of the actor ends, so it is in
    // `tasks_` before any "read.cancel" can look for it.
    std::string methodName = *method;
    tasks_.emplace(key,
        spawnTask(strand(), runCommand(weak_from_this(), std::move(methodName), std::move(frame), key, commandId, isRead), "command"));
}

asio::awaitable<void> NativeHostService::runCommand(std::weak_ptr<NativeHostService> weakService, std::string method,
    JSON frame, std::string key, std::string commandId, bool isRead)
{
    const std::shared_ptr<NativeHostService> service = weakService.lock();
    if (!service)
        co_return;
    Outcome outcome = co_await service->commandOutcome(method, std::move(frame), commandId, isCancellableRead(method));
    service->finishCommand(key, commandId, std::move(outcome), !isRead);
}

asio::awaitable<NativeHostService::Outcome> NativeHostService::commandOutcome(std::string method, JSON frame,
    std::string commandId, bool cancellable)
{
    const AgentError cancelledRead { "command_cancelled", "The superseded read was cancelled" };
    if (cancellable && co_await isCancelled())
        co_return cancelledRead;

    std::optional<std::string> sessionId;
    if (const std::string* text = JSON::member(frame, "sessionId").stringIfAny())
        sessionId = *text;
    // The frame is this task's own: its params move out rather than copy.
    JSON params = JSON::Object {};
    if (JSON::Object* members = frame.objectIfAny()) {
        if (JSON* found = members->find("params"); found && JSON::isObject(*found))
            params = std::move(*found);
    }

    std::optional<Outcome> outcome;
    try {
        outcome = co_await routeCommand(std::move(method), std::move(sessionId), std::move(params), std::move(commandId));
    } catch (const AgentError& error) {
        outcome = error;
    } catch (const std::exception& error) {
        // A cancelled command of a method that is not a cancellable read
        // lands here too, with Cancelled's own description.
        outcome = AgentError("command_failed", std::string("Command failed: ") + error.what());
    } catch (...) {
        outcome = AgentError("command_failed", "Command failed: unknown error");
    }
    // A cancelled read answers as cancelled even when its handler had
    // already produced a result.
    if (cancellable && co_await isCancelled())
        co_return cancelledRead;
    co_return std::move(*outcome);
}

asio::awaitable<void> NativeHostService::repeatReply(std::weak_ptr<NativeHostService> weakService,
    std::shared_ptr<const HostOutput> reply)
{
    const std::shared_ptr<NativeHostService> service = weakService.lock();
    if (!service)
        co_return;
    service->repeatingReplies_ -= 1;
    service->output_(*reply);
}

std::size_t NativeHostService::runningCommands() const noexcept
{
    return tasks_.size() + repeatingReplies_;
}

} // namespace quix
