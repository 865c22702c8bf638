// Commands and their replies.
//
// A command is admitted only while the host is ready, is refused at once
// (never parked until the host is ready), waits in a first-in-first-out
// queue of at most 128, and is written while fewer than 32 are outstanding.
// "turn.stop" skips both limits. Each written command gets an
// acknowledgment timer; when it runs out, the caller is told that the
// outcome is uncertain and the command stays outstanding until its reply or
// the loss of the connection. Nothing is ever written twice.
//
// A caller's cancellation withdraws a command that still waits in the queue.
// A written read ("session.history", "session.version.page") releases its
// caller at once and, when the host supports it, asks the host to drop the
// read by its token; any other written command keeps its caller waiting for
// the reply, since the host may already have acted on it.

#include "HostLink/HostSupervisor.h"

#include "Platform/Foundation/MainActor.h"

#include "Concurrency/Cancelled.h"
#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix::app {

namespace {

constexpr const char* unavailableMessage = "Host is unavailable or its command queue is full";
constexpr const char* uncertainMessage = "Acknowledgment timed out. Outcome uncertain; this command was not resent.";

bool isReadMethod(const std::string& method)
{
    return method == "session.history" || method == "session.version.page";
}

bool hasNoAcknowledgmentTimer(const std::string& method)
{
    return method == "session.edit.prepare" || method == "turn.edit";
}

bool isDisplayTransferDescriptor(const WireValue& result)
{
    const auto* object = result.objectIfAny();
    const auto* marker = object ? object->find("_displayTransfer") : nullptr;
    return marker && marker->numberIfAny() && *marker->numberIfAny() == 1;
}

} // namespace

asio::awaitable<WireValue> HostSupervisor::request(std::string method, std::optional<std::string> sessionID,
    WireObject params, std::string commandID)
{
    auto self = shared_from_this();
    const auto connection = connectionID_;
    if (co_await isCancelled())
        throw Cancelled();
    std::optional<WireObject> observed;
    if (requestObserver)
        observed = params;
    WireValue result = co_await requestFrame(method, std::move(sessionID), std::move(params), std::move(commandID));
    if (isDisplayTransferDescriptor(result))
        result = co_await readDisplayTransfer(std::move(result), connection);
    if (requestObserver) {
        auto observer = requestObserver;
        observer(method, *observed, result);
    }
    co_return result;
}

asio::awaitable<WireValue> HostSupervisor::requestFrame(std::string method, std::optional<std::string> sessionID,
    WireObject params, std::string commandID)
{
    auto self = shared_from_this();
    if (co_await isCancelled())
        throw Cancelled();
    const bool isStop = method == "turn.stop";
    const bool isQueued = std::any_of(queuedRequests_.begin(), queuedRequests_.end(),
        [&](const QueuedRequest& queued) { return queued.id == commandID; });
    if (!*isReady || closing_ || !epoch_ || outstandingCommands_.contains(commandID) || isQueued
        || (queuedRequests_.size() >= queueLimit && !isStop))
        throw HostError::failure(unavailableMessage);

    auto cancellation = std::make_shared<HostCommandCancellation>();
    WireObject frame {
        { "v", WireValue(1) },
        { "kind", WireValue("command") },
        { "hostEpoch", WireValue(*epoch_) },
        { "commandId", WireValue(commandID) },
        { "method", WireValue(method) },
        { "params", WireValue(std::move(params)) },
    };
    if (sessionID)
        frame.set("sessionId", WireValue(*sessionID));
    if (isReadMethod(method) && supportsReadCancellation_)
        frame.set("readToken", WireValue(randomUUIDText()));

    HostContinuation<WireValue> reply;
    QueuedRequest request { commandID, method, cancellation, std::move(frame), reply };
    if (isStop) {
        dispatch(std::move(request));
    } else {
        queuedRequests_.push_back(std::move(request));
        pumpQueue();
    }
    std::weak_ptr<HostSupervisor> weak = weak_from_this();
    std::function<void()> withdraw = [weak, commandID, cancellation] {
        // The mark first, where the cancellation is noticed; the withdrawal
        // on the main actor, after whatever runs there now.
        cancellation->cancel();
        MainQueue::shared().async([weak, commandID, cancellation] {
            if (auto self = weak.lock())
                self->cancelCommand(commandID, cancellation);
        });
    };
    co_return co_await reply.wait(std::move(withdraw));
}

void HostSupervisor::pumpQueue()
{
    while (*isReady && !closing_ && outstandingCommands_.size() < outstandingLimit && !queuedRequests_.empty()) {
        auto request = std::move(queuedRequests_.front());
        queuedRequests_.pop_front();
        dispatch(std::move(request));
    }
}

void HostSupervisor::dispatch(QueuedRequest request)
{
    if (request.cancellation->isCancelled()) {
        request.continuation.fail(std::make_exception_ptr(Cancelled()));
        return;
    }
    outstandingCommands_.insert(request.id);
    replies_.insert_or_assign(request.id, request.continuation);
    if (isReadMethod(request.method))
        dispatchedReads_.insert_or_assign(request.id, DispatchedRead { request.cancellation, request.frame });
    writeCommand(request.frame);
    if (hasNoAcknowledgmentTimer(request.method))
        return;
    Clock::Duration timeout = request.method.starts_with("mcp.") ? Clock::Duration(acknowledgmentTimeoutMCP)
                                                                 : Clock::Duration(acknowledgmentTimeoutDefault);
    if (acknowledgmentTimeout_)
        timeout = *acknowledgmentTimeout_;
    armAcknowledgment(request.id, timeout);
}

// The acknowledgment timers. Each written command has its own deadline, but
// one sleeper on the clock serves them all: it sleeps until the earliest
// deadline, expires what is due and sleeps again until the next. A reply
// only drops its deadline. Starting and cancelling a sleeping task for every
// command cost more than the rest of a round trip (a timer armed and
// cancelled on the clock's thread, and an exception to end each sleep).
void HostSupervisor::armAcknowledgment(const std::string& commandID, Clock::Duration timeout)
{
    const auto deadline = environment_.clock->now() + timeout;
    replyTimeouts_.insert_or_assign(commandID, deadline);
    if (sleeperDeadline_ && *sleeperDeadline_ <= deadline)
        return;
    acknowledgmentSleeper_.cancel();
    sleeperDeadline_ = deadline;
    acknowledgmentSleeper_ = startTimer(deadline - environment_.clock->now(),
        [](HostSupervisor& s) { s.acknowledgmentsDue(); }, "HostSupervisor.acknowledgments");
}

void HostSupervisor::acknowledgmentsDue()
{
    sleeperDeadline_.reset();
    acknowledgmentSleeper_ = TaskHandle();
    const auto now = environment_.clock->now();
    std::vector<std::string> due;
    std::optional<Clock::TimePoint> next;
    for (const auto& [id, deadline] : replyTimeouts_) {
        if (deadline <= now)
            due.push_back(id);
        else if (!next || deadline < *next)
            next = deadline;
    }
    for (const auto& id : due)
        acknowledgmentExpired(id);
    if (!next || sleeperDeadline_)
        return;
    sleeperDeadline_ = *next;
    acknowledgmentSleeper_ = startTimer(*next - now, [](HostSupervisor& s) { s.acknowledgmentsDue(); },
        "HostSupervisor.acknowledgments");
}

void HostSupervisor::stopAcknowledgments()
{
    replyTimeouts_.clear();
    acknowledgmentSleeper_.cancel();
    acknowledgmentSleeper_ = TaskHandle();
    sleeperDeadline_.reset();
}

void HostSupervisor::writeCommand(const WireObject& frame)
{
    if (commandSender_) {
        commandSender_(frame);
        return;
    }
    if (transport_)
        transport_->send(WireValue(frame));
}

void HostSupervisor::acknowledgmentExpired(const std::string& commandID)
{
    const auto timer = replyTimeouts_.find(commandID);
    if (timer == replyTimeouts_.end())
        return;
    replyTimeouts_.erase(timer);
    // Still outstanding: the host may act on it yet, so it is never resent.
    if (auto reply = replies_.extract(commandID))
        reply.mapped().fail(std::make_exception_ptr(HostError::failure(uncertainMessage)));
}

void HostSupervisor::handleReply(const std::string& commandID, const WireObject& frame)
{
    replyTimeouts_.erase(commandID);
    auto reply = replies_.extract(commandID);
    auto read = dispatchedReads_.extract(commandID);
    if (read && read.mapped().cancellation->isCancelled()) {
        if (reply)
            reply.mapped().fail(std::make_exception_ptr(Cancelled()));
    } else if (reply) {
        const auto* ok = frame.find("ok");
        if (ok && ok->boolIfAny() && *ok->boolIfAny()) {
            const auto* result = frame.find("result");
            reply.mapped().resume(result ? *result : WireValue(WireObject {}));
        } else {
            const auto* error = frame.find("error");
            const auto* details = error ? error->objectIfAny() : nullptr;
            const auto* code = details ? textMember(*details, "code") : nullptr;
            const auto* message = details ? textMember(*details, "message") : nullptr;
            reply.mapped().fail(std::make_exception_ptr(
                HostError::rejected(code ? *code : "unknown", message ? *message : "Host command failed")));
        }
    }
    settleCommand(commandID);
}

void HostSupervisor::settleCommand(const std::string& commandID)
{
    if (auto waiters = commandSettlements_.extract(commandID)) {
        for (auto& waiter : waiters.mapped())
            waiter.resume(Nothing {});
    }
    pumpQueue();
}

asio::awaitable<void> HostSupervisor::waitForCommandSettlement(std::string commandID)
{
    auto self = shared_from_this();
    if (!outstandingCommands_.contains(commandID))
        co_return;
    HostContinuation<Nothing> settled;
    commandSettlements_[commandID].push_back(settled);
    std::function<void()> withdraw = [this, commandID, settled]() mutable {
        if (auto found = commandSettlements_.find(commandID); found != commandSettlements_.end())
            std::erase(found->second, settled);
        settled.fail(std::make_exception_ptr(Cancelled()));
    };
    co_await settled.wait(std::move(withdraw));
}

void HostSupervisor::cancelCommand(const std::string& commandID,
    const std::shared_ptr<HostCommandCancellation>& cancellation)
{
    const auto queued = std::find_if(queuedRequests_.begin(), queuedRequests_.end(),
        [&](const QueuedRequest& request) { return request.id == commandID && request.cancellation == cancellation; });
    if (queued != queuedRequests_.end()) {
        auto continuation = queued->continuation;
        queuedRequests_.erase(queued);
        continuation.fail(std::make_exception_ptr(Cancelled()));
        return;
    }
    const auto read = dispatchedReads_.find(commandID);
    if (read == dispatchedReads_.end() || read->second.cancellation != cancellation)
        return;
    if (auto reply = replies_.extract(commandID))
        reply.mapped().fail(std::make_exception_ptr(Cancelled()));
    replyTimeouts_.erase(commandID);
    const auto& frame = read->second.frame;
    const auto* token = frame.find("readToken");
    if (!*isReady || closing_ || !token)
        return;
    const auto* epoch = frame.find("hostEpoch");
    WireObject withdrawal {
        { "v", WireValue(1) },
        { "kind", WireValue("read.cancel") },
        { "hostEpoch", epoch ? *epoch : WireValue() },
        { "requestId", WireValue(commandID) },
        { "readToken", *token },
    };
    // Still outstanding until the host's reply, which then reaches nobody.
    writeCommand(withdrawal);
}

} // namespace quix::app
