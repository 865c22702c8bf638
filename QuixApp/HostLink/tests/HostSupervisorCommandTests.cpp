// Commands, replies, events and loss. The handshake is a script host's; the
// commands go to a recording sender in place of the transport, and the
// host's answers are handed to the supervisor as its inbox would, so every
// case is exact and runs on virtual time.

#include "HostLinkTestSupport.h"

#include "Values/Base64.h"
#include "Values/JSON.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace quix::app::test {
namespace {

constexpr const char* unavailable = "Host is unavailable or its command queue is full";

// "C7" and the like, built by appending: GCC 12 warns falsely (-Wrestrict)
// about a literal plus a temporary string in release builds.
std::string numbered(const char* prefix, int n)
{
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

struct CommandTest : HostLinkTest {
    // The host's exit waits for the test (see ExitGate): what a stop does
    // before the exit is seen apart from what the exit does.
    ExitGate exitGate { project.path() / "exit-gate" };
    FakeBundle bundle { "read hello\necho '" + readyLine("E1") + "'\n" + exitGate.untilShutdownThenGate() };
    std::vector<WireObject> written;
    std::vector<WireObject> events;
    int losses { 0 };
    std::map<std::string, double> metrics;
    std::shared_ptr<HostSupervisor> supervisor;

    void SetUp() override
    {
        auto env = environment(bundle.places());
        env.recordMetric = [this](const std::string& name, double value) { metrics[name] = value; };
        supervisor = HostSupervisor::make(std::move(env), [this](const WireObject& frame) { written.push_back(frame); });
        supervisor->onEvent = [this](const WireObject& frame) { events.push_back(frame); };
        supervisor->onLoss = [this] { ++losses; };
        auto connected = connect(supervisor);
        ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
        ASSERT_EQ(connected->errorMessage(), "");
    }

    void TearDown() override
    {
        exitGate.open();
        supervisor->stop();
        pumpUntil([&] { return !supervisor->hasTransport(); });
    }

    std::shared_ptr<Outcome<WireValue>> send(const std::string& method, const std::string& id,
        std::optional<std::string> session = std::nullopt)
    {
        auto target = supervisor;
        return start<WireValue>([target, method, id, session]() {
            return target->request(method, session, WireObject { { "n", WireValue(1) } }, id);
        });
    }

    void deliver(WireObject frame)
    {
        supervisor->handleFrame(TransportEvent::frame(std::move(frame)), *supervisor->connectionID());
        queue.runUntilIdle();
    }

    static WireObject reply(const std::string& id, std::optional<WireValue> result, bool ok = true)
    {
        WireObject frame { { "v", WireValue(1) }, { "kind", WireValue("reply") }, { "hostEpoch", WireValue("E1") },
            { "commandId", WireValue(id) }, { "ok", WireValue(ok) } };
        if (result)
            frame.set(ok ? "result" : "error", *result);
        return frame;
    }

    [[nodiscard]] std::vector<std::string> writtenIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& frame : written) {
            const auto* id = textMember(frame, "commandId");
            ids.push_back(id ? *id : "-");
        }
        return ids;
    }
};

TEST_F(CommandTest, TheCommandFrameCarriesTheEpochAndReplyResults)
{
    auto plain = send("runtime.info", "A");
    auto withSession = send("turn.submit", "B", "S1");
    queue.runUntilIdle();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(JSON::encodedText(WireValue(written[0])),
        R"({"commandId":"A","hostEpoch":"E1","kind":"command","method":"runtime.info","params":{"n":1},"v":1})");
    EXPECT_EQ(*textMember(written[1], "sessionId"), "S1");

    deliver(reply("A", std::nullopt));
    ASSERT_TRUE(plain->isDone);
    EXPECT_EQ(JSON::encodedText(*plain->value), "{}");
    deliver(reply("B", std::nullopt, false));
    ASSERT_TRUE(withSession->error);
    try {
        std::rethrow_exception(withSession->error);
    } catch (const HostError& error) {
        EXPECT_EQ(error.kind, HostError::Kind::Rejected);
        EXPECT_EQ(error.code, "unknown");
        EXPECT_EQ(error.message(), "Host command failed");
    }
    auto refused = send("turn.submit", "C");
    queue.runUntilIdle();
    deliver(reply("C", WireValue(WireObject { { "code", WireValue("busy") }, { "message", WireValue("Busy now") } }),
        false));
    ASSERT_TRUE(refused->error);
    try {
        std::rethrow_exception(refused->error);
    } catch (const HostError& error) {
        EXPECT_EQ(error.code, "busy");
        EXPECT_EQ(error.message(), "Busy now");
    }
}

TEST_F(CommandTest, ThirtyTwoOutstandingOneHundredTwentyEightQueuedAndTurnStopBypassesBoth)
{
    std::vector<std::shared_ptr<Outcome<WireValue>>> calls;
    for (int i = 0; i < 160; ++i)
        calls.push_back(send("turn.submit", numbered("C", i)));
    queue.runUntilIdle();
    EXPECT_EQ(written.size(), 32u);
    EXPECT_EQ(supervisor->outstandingCount(), 32u);
    EXPECT_EQ(supervisor->queuedCount(), 128u);

    auto refused = send("turn.submit", "C160");
    queue.runUntilIdle();
    EXPECT_EQ(refused->errorMessage(), unavailable);
    auto stop = send("turn.stop", "STOP", "S1");
    queue.runUntilIdle();
    ASSERT_EQ(written.size(), 33u);
    EXPECT_EQ(*textMember(written.back(), "method"), "turn.stop");

    // "turn.stop" counts among the outstanding commands: a slot opens once
    // both it and the first command are answered.
    deliver(reply("C0", WireValue(WireObject {})));
    EXPECT_EQ(written.size(), 33u);
    deliver(reply("STOP", WireValue(WireObject {})));
    ASSERT_EQ(written.size(), 34u);
    EXPECT_EQ(writtenIDs().back(), "C32");

    // A command id in use is refused, queued or outstanding; once answered
    // it may be used again.
    EXPECT_EQ(send("turn.submit", "C1")->errorMessage(), "");
    queue.runUntilIdle();
    auto duplicateOutstanding = send("turn.submit", "C1");
    auto duplicateQueued = send("turn.submit", "C100");
    queue.runUntilIdle();
    EXPECT_EQ(duplicateOutstanding->errorMessage(), unavailable);
    EXPECT_EQ(duplicateQueued->errorMessage(), unavailable);
    auto reused = send("turn.submit", "C0");
    queue.runUntilIdle();
    EXPECT_FALSE(reused->isDone);
    EXPECT_EQ(reused->errorMessage(), "");
}

TEST_F(CommandTest, ALateAcknowledgmentIsUncertainAndNeverResent)
{
    auto submit = send("turn.submit", "T");
    auto mcp = send("mcp.invoke", "M");
    auto prepare = send("session.edit.prepare", "E");
    auto settled = startVoid([target = supervisor]() { return target->waitForCommandSettlement("T"); });
    queue.runUntilIdle();
    clock.advance(30s);
    queue.runUntilIdle();
    EXPECT_EQ(submit->errorMessage(), "Acknowledgment timed out. Outcome uncertain; this command was not resent.");
    EXPECT_FALSE(mcp->isDone);
    EXPECT_FALSE(settled->isDone);
    EXPECT_EQ(supervisor->outstandingCount(), 3u);
    clock.advance(285s);
    queue.runUntilIdle();
    EXPECT_EQ(mcp->errorMessage(), "Acknowledgment timed out. Outcome uncertain; this command was not resent.");
    clock.advance(3600s);
    queue.runUntilIdle();
    EXPECT_FALSE(prepare->isDone);

    // The late reply settles the command without reaching anybody, and
    // nothing was written twice.
    deliver(reply("T", WireValue(WireObject {})));
    EXPECT_TRUE(settled->isDone);
    EXPECT_EQ(supervisor->outstandingCount(), 2u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(writtenIDs(), (std::vector<std::string> { "T", "M", "E" }));
}

TEST_F(CommandTest, CancellingWithdrawsQueuedCommandsAndDispatchedReadsOnly)
{
    std::vector<std::shared_ptr<Outcome<WireValue>>> fill;
    for (int i = 0; i < 32; ++i)
        fill.push_back(send("turn.submit", numbered("F", i)));
    auto queued = send("turn.submit", "Q");
    queue.runUntilIdle();
    queued->task.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(queued->errorMessage(), "Cancelled");
    EXPECT_EQ(supervisor->queuedCount(), 0u);

    // A written non-read keeps its caller waiting for the reply.
    fill[0]->task.cancel();
    queue.runUntilIdle();
    EXPECT_FALSE(fill[0]->isDone);
    deliver(reply("F0", WireValue(WireObject {})));
    EXPECT_EQ(fill[0]->errorMessage(), "");

    auto history = send("session.history", "H", "S1");
    queue.runUntilIdle();
    const auto frame = written.back();
    ASSERT_TRUE(frame.find("readToken"));
    history->task.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(history->errorMessage(), "Cancelled");
    const auto& withdrawal = written.back();
    EXPECT_EQ(*textMember(withdrawal, "kind"), "read.cancel");
    EXPECT_EQ(*textMember(withdrawal, "requestId"), "H");
    EXPECT_EQ(*textMember(withdrawal, "readToken"), *textMember(frame, "readToken"));
    EXPECT_EQ(*textMember(withdrawal, "hostEpoch"), "E1");
    EXPECT_FALSE(withdrawal.contains("method"));
    // Still outstanding until the host answers; the answer reaches nobody.
    EXPECT_EQ(supervisor->outstandingCount(), 32u);
    deliver(reply("H", WireValue(WireObject {})));
    EXPECT_EQ(supervisor->outstandingCount(), 31u);
    EXPECT_TRUE(events.empty());
}

TEST_F(CommandTest, StopFailsOnlyQueuedCommandsAndTheExitFailsTheWrittenOnes)
{
    std::vector<std::shared_ptr<Outcome<WireValue>>> calls;
    for (int i = 0; i < 35; ++i)
        calls.push_back(send("turn.submit", numbered("C", i)));
    queue.runUntilIdle();
    supervisor->stop();
    queue.runUntilIdle();
    for (int i = 32; i < 35; ++i)
        EXPECT_EQ(calls[i]->errorMessage(), "Host stopped before this queued command was dispatched.");
    EXPECT_FALSE(calls[0]->isDone);
    EXPECT_EQ(written.size(), 32u);
    exitGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    EXPECT_EQ(calls[0]->errorMessage(), "Runtime stopped");
    EXPECT_EQ(losses, 1);
}

TEST_F(CommandTest, EventsPassTheEpochFilterAndABadVersionEndsTheConnection)
{
    deliver(WireObject { { "v", WireValue(1) }, { "hostEpoch", WireValue("E1") }, { "type", WireValue("x") } });
    deliver(WireObject { { "v", WireValue(1) }, { "hostEpoch", WireValue("E0") }, { "type", WireValue("old") } });
    deliver(WireObject { { "v", WireValue(1) }, { "type", WireValue("no epoch") } });
    // A reply nobody waits for is an event.
    deliver(reply("nobody", WireValue(WireObject {})));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(*textMember(events[0], "type"), "x");
    EXPECT_EQ(*textMember(events[1], "kind"), "reply");

    // Frames of an earlier connection change nothing.
    supervisor->handleFrame(TransportEvent::failed("old failure"), "another connection");
    EXPECT_TRUE(*supervisor->isReady);

    auto pending = send("turn.submit", "P");
    queue.runUntilIdle();
    deliver(WireObject { { "v", WireValue(2) }, { "hostEpoch", WireValue("E1") } });
    EXPECT_EQ(*supervisor->status, "Incompatible host protocol");
    EXPECT_EQ(pending->errorMessage(), "Incompatible host protocol");
    EXPECT_EQ(losses, 1);
    // A failure while closing changes nothing; the exit still cleans up.
    supervisor->handleFrame(TransportEvent::failed("late"), *supervisor->connectionID());
    EXPECT_EQ(*supervisor->status, "Incompatible host protocol");
    exitGate.open();
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    EXPECT_EQ(*supervisor->status, "Runtime stopped");
    EXPECT_EQ(losses, 1);
}

TEST_F(CommandTest, EventsAfterTheExitOfTheirConnectionAreIgnored)
{
    auto pending = send("turn.submit", "P");
    queue.runUntilIdle();
    const auto connection = *supervisor->connectionID();
    supervisor->handleFrame(TransportEvent::exited(3), connection);
    supervisor->handleFrame(TransportEvent::frame(WireObject { { "v", WireValue(1) }, { "hostEpoch", WireValue("E1") },
                                { "type", WireValue("session.changed") }, { "sessionId", WireValue("S") } }),
        connection);
    queue.runUntilIdle();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pending->errorMessage(), "Runtime interrupted (3). No request was replayed.");
    EXPECT_EQ(*supervisor->status, "Runtime interrupted (3). No request was replayed.");
    EXPECT_FALSE(supervisor->hasTransport());
    EXPECT_EQ(losses, 1);
}

TEST_F(CommandTest, WithoutReadCancellationReadsCarryNoTokenAndCancelSendsNothing)
{
    exitGate.open();
    supervisor->stop();
    ASSERT_TRUE(pumpUntil([&] { return !supervisor->hasTransport(); }));
    FakeBundle plain("read hello\necho '" + readyLine("E1", R"(["responses","mcp","steering","transport-capture"])")
        + "'\n" + untilShutdown);
    supervisor = HostSupervisor::make(environment(plain.places()),
        [this](const WireObject& frame) { written.push_back(frame); });
    auto connected = connect(supervisor);
    ASSERT_TRUE(pumpUntil([&] { return connected->isDone; }));
    ASSERT_EQ(connected->errorMessage(), "");
    EXPECT_FALSE(supervisor->supportsReadCancellation());
    written.clear();
    auto history = send("session.history", "H", "S1");
    queue.runUntilIdle();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written[0].contains("readToken"));
    history->task.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(history->errorMessage(), "Cancelled");
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(CommandTest, ARequestBeforeTheHandshakeIsRefusedNotHeld)
{
    auto fresh = HostSupervisor::make(environment(bundle.places()));
    auto call = start<WireValue>([fresh]() {
        return fresh->request("runtime.info", std::nullopt, WireObject {}, "A");
    });
    queue.runUntilIdle();
    EXPECT_EQ(call->errorMessage(), unavailable);
}

TEST_F(CommandTest, ADisplayTransferIsReadInChunksAndAssembled)
{
    const std::string text = R"({"big":"abcdefghij"})";
    const std::string id = "0F0E0D0C-0B0A-4908-8706-050403020100";
    auto call = send("session.history", "D", "S1");
    queue.runUntilIdle();
    deliver(reply("D", WireValue(WireObject { { "_displayTransfer", WireValue(1) }, { "id", WireValue(id) },
        { "bytes", WireValue(static_cast<double>(text.size())) } })));
    ASSERT_EQ(*textMember(written.back(), "method"), "display.result.read");
    const auto first = *textMember(written.back(), "commandId");
    EXPECT_EQ(JSON::encodedText(*written.back().find("params")), R"({"id":")" + id + R"(","offset":0})");
    deliver(reply(first, WireValue(WireObject { { "offset", WireValue(0) },
        { "totalBytes", WireValue(static_cast<double>(text.size())) },
        { "data", WireValue(base64Encoded(text.substr(0, 8))) }, { "next", WireValue(8) } })));
    const auto second = *textMember(written.back(), "commandId");
    ASSERT_NE(second, first);
    deliver(reply(second, WireValue(WireObject { { "offset", WireValue(8) },
        { "totalBytes", WireValue(static_cast<double>(text.size())) },
        { "data", WireValue(base64Encoded(text.substr(8))) }, { "next", WireValue() } })));
    ASSERT_TRUE(call->isDone);
    ASSERT_EQ(call->errorMessage(), "");
    EXPECT_EQ(JSON::encodedText(*call->value), text);

    // A chunk that does not continue where the last ended is refused.
    auto broken = send("session.history", "D2", "S1");
    queue.runUntilIdle();
    deliver(reply("D2", WireValue(WireObject { { "_displayTransfer", WireValue(1) }, { "id", WireValue(id) },
        { "bytes", WireValue(static_cast<double>(text.size())) } })));
    deliver(reply(*textMember(written.back(), "commandId"), WireValue(WireObject { { "offset", WireValue(0) },
        { "totalBytes", WireValue(static_cast<double>(text.size())) },
        { "data", WireValue(base64Encoded(text.substr(0, 8))) }, { "next", WireValue(9) } })));
    EXPECT_EQ(broken->errorMessage(), "The display transfer has an invalid boundary. Reload the conversation.");
}

TEST_F(CommandTest, AChunkReadAfterTheHostChangedFailsWithoutSending)
{
    const auto before = written.size();
    auto target = supervisor;
    auto read = start<WireValue>([target]() {
        return target->readDisplayChunk("T", 0, std::string("an earlier connection"));
    });
    queue.runUntilIdle();
    EXPECT_EQ(read->errorMessage(), "The helper changed while loading the conversation. Reload it to continue.");
    EXPECT_EQ(written.size(), before);
}

TEST_F(CommandTest, ClockCalibrationTakesTheShortestRoundTrip)
{
    // Round trips of 8, 3, 5, 3 and 9 ms: the first 3 ms exchange wins.
    const double trips[] = { 8, 3, 5, 3, 9 };
    auto calibrated = supervisor;
    auto sync = startVoid([calibrated]() { return calibrated->syncClock(); });
    for (int exchange = 0; exchange < 5; ++exchange) {
        queue.runUntilIdle();
        const auto id = *textMember(written.back(), "commandId");
        clock.advance(std::chrono::milliseconds(static_cast<int>(trips[exchange])));
        calibrated->handleFrame(TransportEvent::frame(reply(id,
            WireValue(WireObject { { "monotonic", WireValue(1000.0 * (exchange + 1)) } }))), *calibrated->connectionID());
    }
    queue.runUntilIdle();
    ASSERT_TRUE(sync->isDone);
    EXPECT_EQ(sync->errorMessage(), "");
    EXPECT_EQ(metrics["clockCalibrationUncertaintyMs"], 1.5);
    // The second exchange: sent at 8 ms, answered at 11 ms, host at 2000 ms.
    EXPECT_DOUBLE_EQ(calibrated->clockOffset(), (11.0 + 8.0) * 0.5 - 2000.0);
}

} // namespace
} // namespace quix::app::test
