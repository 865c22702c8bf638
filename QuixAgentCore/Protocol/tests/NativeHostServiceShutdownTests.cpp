// Shutdown, capture acknowledgements and the runtime gate.

#include "ServiceHarness.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WakeSignal.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::runToEnd;
using test::ServiceHarness;
using test::text;

JSON captureAck(const std::string& epoch, const std::string& transferId, JSON accepted)
{
    return JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("capture.ack") }, { "hostEpoch", JSON(epoch) },
        { "transferId", JSON(transferId) }, { "accepted", std::move(accepted) } });
}

// Switches capture delivery on and queues one packet; returns the transfer id
// of the capture frame that carries it.
std::string queueCapturePacket(ServiceHarness& host, const JSON& packet)
{
    EXPECT_TRUE(runToEnd(host.context, [](std::shared_ptr<NativeHostService> service, JSON packet) -> asio::awaitable<void> {
        co_await service->capture()->enable();
        co_await service->traces()->enqueue(std::move(packet), "attempt-1", TraceStore::Stage::begin);
    }(host.service, packet)));
    const JSON frame = host.takeOne();
    EXPECT_EQ(text(frame, "kind"), "capture");
    EXPECT_EQ(text(frame, "hostEpoch"), host.service->hostEpoch());
    EXPECT_EQ(JSON::member(frame, "packet"), packet);
    return text(frame, "transferId");
}

TraceStore::PendingCounts pendingCaptures(ServiceHarness& host)
{
    TraceStore::PendingCounts counts;
    EXPECT_TRUE(runToEnd(host.context, [](std::shared_ptr<TraceStore> traces, TraceStore::PendingCounts* counts) -> asio::awaitable<void> {
        *counts = co_await traces->pending();
    }(host.service->traces(), &counts)));
    return counts;
}

TEST(NativeHostServiceShutdown, FinishesAtOnceWithNothingOutstanding)
{
    ServiceHarness host;
    host.handshake();
    EXPECT_TRUE(runToEnd(host.context, host.service->shutdown()));
    EXPECT_TRUE(host.outputs.empty());
    EXPECT_TRUE(host.diagnostics.empty());
    // A second call waits for the same, finished shutdown.
    EXPECT_TRUE(runToEnd(host.context, host.service->shutdown()));
}

TEST(NativeHostServiceShutdown, AnnouncesPendingChangesWithoutWaitingForTheFlush)
{
    ServiceHarness host;
    ASSERT_TRUE(runToEnd(host.context, host.service->markChanged("s-1", 4)));
    EXPECT_TRUE(runToEnd(host.context, host.service->shutdown()));
    const JSON event = host.takeOne();
    EXPECT_EQ(text(event, "type"), "session.changed");
    EXPECT_EQ(JSON::integerValue(JSON::member(event, "seq")), 4);
}

TEST(NativeHostServiceShutdown, IgnoresEveryFrameButAcknowledgementsAndCancelsOnceClosing)
{
    ServiceHarness host;
    host.handshake();
    ASSERT_TRUE(runToEnd(host.context, host.service->shutdown()));
    host.send(host.commandFrame("c", "runtime.info"));
    host.send(JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("hello") }, { "major", JSON(1) } }));
    host.send(JSON::makeObject({ { "kind", JSON("anything") } }));
    EXPECT_TRUE(host.outputs.empty());
}

TEST(NativeHostServiceShutdown, WaitsForCaptureDeliveryUntilTheApplicationAcknowledges)
{
    ServiceHarness host;
    host.handshake();
    const std::string transferId = queueCapturePacket(host, JSON::makeObject({ { "type", JSON("begin") } }));

    bool finished = false;
    (void)spawnTask(host.context.get_executor(), [](std::shared_ptr<NativeHostService> service, bool* finished) -> asio::awaitable<void> {
        co_await service->shutdown();
        *finished = true;
    }(host.service, &finished),
        "shutdown");
    host.run();
    EXPECT_FALSE(finished);

    // Acknowledgements are still taken while the host closes.
    host.send(captureAck(host.service->hostEpoch(), transferId, JSON(true)));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(host.diagnostics.empty());
}

TEST(NativeHostServiceShutdown, GivesCaptureDeliveryThreeAndAQuarterSeconds)
{
    ServiceHarness host;
    host.handshake();
    const JSON packet = JSON::makeObject({ { "type", JSON("begin") }, { "metadata", JSON("m") } });
    (void)queueCapturePacket(host, packet);

    bool finished = false;
    (void)spawnTask(host.context.get_executor(), [](std::shared_ptr<NativeHostService> service, bool* finished) -> asio::awaitable<void> {
        co_await service->shutdown();
        *finished = true;
    }(host.service, &finished),
        "shutdown");
    host.run();
    host.advance(std::chrono::milliseconds(3249));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(host.diagnostics.empty());
    host.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(finished);
    ASSERT_EQ(host.diagnostics.size(), 1u);
    EXPECT_EQ(host.diagnostics[0], "Capture shutdown deadline: 1 undelivered packets, "
            + std::to_string(JSON::encodedData(packet).size())
            + " bytes (raw bodies plus encoded metadata); retained captures are incomplete");
    EXPECT_TRUE(host.outputs.empty());
}

TEST(NativeHostServiceCaptureAck, ActsOnlyOnQualifyingAcknowledgements)
{
    ServiceHarness host;
    const std::string epoch = host.service->hostEpoch();
    const std::string transferId = queueCapturePacket(host, JSON::makeObject({ { "type", JSON("begin") } }));

    struct Case { const char* name; JSON frame; };
    JSON wrongVersion = captureAck(epoch, transferId, JSON(true));
    JSON::setMember(wrongVersion, "v", JSON(2));
    const Case ignored[] = {
        {"before the handshake", captureAck(epoch, transferId, JSON(true))},
        {"stale epoch", captureAck("OLD", transferId, JSON(true))},
        {"v is 2", wrongVersion},
        {"another transfer", captureAck(epoch, "OTHER", JSON(true))},
        {"transfer id of 129 bytes", captureAck(epoch, std::string(129, 'T'), JSON(true))},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        host.send(c.frame);
        EXPECT_TRUE(host.outputs.empty());
        EXPECT_EQ(pendingCaptures(host).packets, 1);
        if (std::string(c.name) == "before the handshake")
            host.handshake();
    }

    // "accepted" other than true counts as refused; the packet is settled
    // either way.
    host.send(captureAck(epoch, transferId, JSON("yes")));
    EXPECT_TRUE(host.outputs.empty());
    EXPECT_EQ(pendingCaptures(host).packets, 0);
}

// One gated body: notes when it starts and ends, may wait for `release` and
// may fail.
asio::awaitable<void> gatedBody(std::vector<std::string>* trace, std::string name, std::shared_ptr<WakeSignal> release,
    bool waitForRelease, bool fail)
{
    trace->push_back(name + " starts");
    if (waitForRelease)
        co_await release->wait();
    trace->push_back(name + " ends");
    if (fail)
        throw AgentError("body_failed", "Body failed");
}

// Runs a gated body and notes how the gated call ended. The body's function
// is named before the await: g++ 12 destroys a lambda converted to a
// std::function argument twice when that happens inside a co_await.
asio::awaitable<void> callGated(std::shared_ptr<NativeHostService> service, std::vector<std::string>* trace,
    std::string name, std::shared_ptr<WakeSignal> release, bool waitForRelease, bool fail)
{
    try {
        std::function<asio::awaitable<void>()> body = [=] { return gatedBody(trace, name, release, waitForRelease, fail); };
        co_await service->withRuntimeGate(std::move(body));
    } catch (const AgentError& error) {
        trace->push_back(name + " threw " + error.code);
    } catch (const Cancelled&) {
        trace->push_back(name + " cancelled");
    }
}

TEST(NativeHostServiceRuntimeGate, RunsGatedBodiesOneAtATimeInArrivalOrder)
{
    ServiceHarness host;
    auto release = std::make_shared<WakeSignal>();
    std::vector<std::string> trace;
    const auto executor = host.context.get_executor();
    (void)spawnTask(executor, callGated(host.service, &trace, "first", release, true, true), "gated");
    (void)spawnTask(executor, callGated(host.service, &trace, "second", release, false, false), "gated");
    (void)spawnTask(executor, callGated(host.service, &trace, "third", release, false, false), "gated");
    host.run();
    EXPECT_EQ(trace, std::vector<std::string> { "first starts" });

    release->notifyAll();
    host.run();
    EXPECT_EQ(trace, (std::vector<std::string> { "first starts", "first ends", "first threw body_failed", "second starts",
                         "second ends", "third starts", "third ends" }));
}

TEST(NativeHostServiceRuntimeGate, ACallerCancelledWhileWaitingNeverRunsItsBody)
{
    ServiceHarness host;
    auto release = std::make_shared<WakeSignal>();
    std::vector<std::string> trace;
    const auto executor = host.context.get_executor();
    (void)spawnTask(executor, callGated(host.service, &trace, "holder", release, true, false), "gated");
    const TaskHandle waiting = spawnTask(executor, callGated(host.service, &trace, "waiter", release, false, false), "gated");
    (void)spawnTask(executor, callGated(host.service, &trace, "last", release, false, false), "gated");
    host.run();
    waiting.cancel();
    host.run();
    EXPECT_EQ(trace, (std::vector<std::string> { "holder starts", "waiter cancelled" }));
    release->notifyAll();
    host.run();
    EXPECT_EQ(trace, (std::vector<std::string> { "holder starts", "waiter cancelled", "holder ends", "last starts", "last ends" }));
}

} // namespace
} // namespace quix
