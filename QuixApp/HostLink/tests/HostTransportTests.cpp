// The transport against real processes: small shell scripts that speak the
// protocol's framing, started with exactly the host's environment.

#include "HostLink/HostTransport.h"

#include "Platform/Foundation/ProcessLauncher.h"

#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/Base64.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace quix::app {
namespace {

struct TransportTest : ::testing::Test {
    TransportTest() { ignoreBrokenPipeSignal(); }

    // Declared before the loop, so that they outlive it: a handler still
    // queued when a test ends (a launch the test never waited for) runs
    // until the loop stops, and reports into these.
    quix::test::TempDir dir;
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<WireObject> packets;
    EventLoop loop { 2 };
    // Goes first: it wakes its sleepers on the loop, which must still run.
    VirtualClock clock;

    std::shared_ptr<HostTransport> make(HostTransport::CaptureConsumer capture = {})
    {
        return HostTransport::make(loop.executor(), clock, std::move(capture), [this](TransportEvent event) {
            std::lock_guard guard(lock);
            if (auto* frame = std::get_if<TransportEvent::Frame>(&event.value))
                events.push_back(JSON::encodedText(WireValue(frame->object)));
            else if (auto* exited = std::get_if<TransportEvent::Exited>(&event.value))
                events.push_back("exited " + std::to_string(exited->status));
            else
                events.push_back("failed " + std::get<TransportEvent::Failed>(event.value).message);
        });
    }

    std::filesystem::path script(const std::string& body)
    {
        const auto path = dir.write("host.sh", "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void launch(HostTransport& transport, const std::filesystem::path& executable)
    {
        transport.launch(executable, {}, dir.path(), hostEnvironment("/usr/bin:/bin", "1.0", false));
    }

    std::vector<std::string> seen()
    {
        std::lock_guard guard(lock);
        return events;
    }

    bool waitFor(std::size_t count)
    {
        return quix::test::waitUntil([&] { return seen().size() >= count; });
    }

    bool waitForExit()
    {
        return quix::test::waitUntil([&] {
            auto all = seen();
            return !all.empty() && all.back().starts_with("exited");
        });
    }
};

const std::string readyFrame = R"({"v":1,"kind":"ready","hostEpoch":"E"})";

TEST(HostEnvironment, HoldsExactlySixVariables)
{
    const auto env = hostEnvironment("/p", "2.0", true, [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME")
            return "/home/u";
        if (name == "QUIX_APP_SCRATCH_ROOT")
            return "";
        if (name == "SECRET")
            return "no";
        return std::nullopt;
    });
    EXPECT_EQ(env, (std::map<std::string, std::string> { { "HOME", "/home/u" }, { "LANG", "en_US.UTF-8" },
                       { "PATH", "/p" }, { "QUIX_APP_BENCHMARK", "1" }, { "QUIX_APP_VERSION", "2.0" },
                       { "TMPDIR", "" } }));
    const auto plain = hostEnvironment("/p", "2.0", false, [](const std::string& name) -> std::optional<std::string> {
        if (name == "TMPDIR")
            return "/var/tmp";
        return std::nullopt;
    });
    EXPECT_EQ(plain.at("TMPDIR"), "/var/tmp");
    EXPECT_EQ(plain.at("QUIX_APP_BENCHMARK"), "0");
}

TEST_F(TransportTest, DeliversFramesBeforeTheExitAndDiscardsStandardError)
{
    auto transport = make();
    launch(*transport, script("head -c 300000 /dev/zero >&2\necho '{\"v\":1,\"n\":1}'\nprintf '{\"v\":1,\"n\":2}\\n'\nexit 4\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen(), (std::vector<std::string> { R"({"n":1,"v":1})", R"({"n":2,"v":1})", "exited 4" }));
}

TEST_F(TransportTest, AMissingProgramCannotStart)
{
    auto transport = make();
    launch(*transport, dir.path() / "missing");
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen(), (std::vector<std::string> { "failed The bundled host could not start. Reinstall this build.",
                          "exited 127" }));
}

TEST_F(TransportTest, OutputEndingInsideALineIsReportedAsAnInvalidFrame)
{
    auto transport = make();
    launch(*transport, script("printf '{\"v\":1}\\n{\"v\":'\nexit 0\n"));
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen(), (std::vector<std::string> { R"({"v":1})",
                          "failed The bundled host sent an invalid or oversized frame.", "exited 0" }));
}

TEST_F(TransportTest, NothingIsDeliveredAfterABadLine)
{
    auto transport = make();
    // Ignores the request to terminate and writes on.
    launch(*transport, script("trap '' TERM\nprintf '{\"v\":1,\"n\":1}\\n[1]\\n'\nsleep 0.2\necho '{\"v\":1,\"n\":2}'\nexit 0\n"));
    ASSERT_TRUE(waitForExit());
    // The good line came in the same read as the bad one, so it is not
    // delivered either; the line after the bad one is not read as a frame.
    EXPECT_EQ(seen(), (std::vector<std::string> { "failed The bundled host sent an invalid or oversized frame.",
                          "exited 0" }));
}

TEST_F(TransportTest, StopBeforeReadyClosesTheInput)
{
    auto transport = make();
    launch(*transport, script("cat > /dev/null\nexit 3\n"));
    transport->stop();
    transport->stop();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen(), (std::vector<std::string> { "exited 3" }));
}

TEST_F(TransportTest, StopSendsOneShutdownThenEscalatesOnTheClock)
{
    auto transport = make();
    // Echoes its input as frames; answers SIGTERM with a frame and carries on.
    launch(*transport, script("echo '" + readyFrame + "'\n"
        "trap 'echo \"{\\\"v\\\":1,\\\"kind\\\":\\\"term\\\"}\"' TERM\n"
        "while read line; do printf '{\"v\":1,\"got\":%s}\\n' \"$line\"; done\n"
        "while :; do sleep 0.05; done\n"));
    ASSERT_TRUE(waitFor(1));
    transport->send(WireValue(WireObject { { "v", WireValue(1) }, { "kind", WireValue("command") } }));
    ASSERT_TRUE(waitFor(2));
    transport->stop();
    transport->stop();
    transport->send(WireValue(WireObject { { "v", WireValue(1) }, { "kind", WireValue("command") }, { "late", WireValue(true) } }));
    transport->send(WireValue(WireObject { { "v", WireValue(1) }, { "kind", WireValue("capture.ack") } }));
    ASSERT_TRUE(waitFor(4));
    ASSERT_TRUE(quix::test::waitUntil([&] { return clock.sleeperCount() == 2; }));
    clock.advance(3500ms);
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(seen()[4], R"({"kind":"term","v":1})");
    clock.advance(1500ms);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen(), (std::vector<std::string> { R"({"hostEpoch":"E","kind":"ready","v":1})",
                          R"({"got":{"kind":"command","v":1},"v":1})",
                          R"({"got":{"hostEpoch":"E","kind":"shutdown","v":1},"v":1})",
                          R"({"got":{"kind":"capture.ack","v":1},"v":1})", R"({"kind":"term","v":1})", "exited 9" }));
    EXPECT_EQ(transport->pendingCount(), 0);
}

TEST_F(TransportTest, ThirtyTwoCountedFramesWaitForAFullPipeAndTheThirtyThirdFails)
{
    auto transport = make();
    launch(*transport, script("sleep 30\n"));
    const WireValue big(WireObject { { "p", WireValue(std::string(200'000, 'x')) } });
    for (int i = 0; i < 32; ++i)
        transport->send(big);
    EXPECT_EQ(transport->pendingCount(), 32);
    EXPECT_TRUE(seen().empty());
    transport->send(big);
    EXPECT_EQ(seen(), (std::vector<std::string> { "failed The host command queue is full." }));
    transport->send(WireValue(WireObject { { "method", WireValue("turn.stop") } }));
    transport->send(WireValue(WireObject { { "kind", WireValue("read.cancel") } }));
    transport->send(WireValue(WireObject { { "kind", WireValue("capture.ack") } }));
    EXPECT_EQ(transport->pendingCount(), 32);
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(TransportTest, AHostThatClosedItsInputInterruptsTheConnectionOnce)
{
    auto transport = make();
    launch(*transport, script("exec 0<&-\necho '{\"v\":1}'\nsleep 30\n"));
    ASSERT_TRUE(waitFor(1));
    transport->send(WireValue(WireObject { { "kind", WireValue("command") } }));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(seen()[1], "failed The host connection was interrupted. No command was replayed.");
    EXPECT_TRUE(quix::test::waitUntil([&] { return transport->pendingCount() == 0; }));
    // Later frames meet the closed writer and report the same.
    transport->send(WireValue(WireObject { { "kind", WireValue("command") } }));
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(seen()[2], "failed The host connection was interrupted. No command was replayed.");
    EXPECT_EQ(transport->pendingCount(), 0);
}

TEST_F(TransportTest, AFrameOfFourMebibytesIsWrittenAndOneByteMoreIsRefused)
{
    auto transport = make();
    launch(*transport, script("cat > /dev/null\n"));
    const std::size_t filler = HostTransport::frameLimit - std::string(R"({"p":""})").size();
    transport->send(WireValue(WireObject { { "p", WireValue(std::string(filler, 'x')) } }));
    ASSERT_TRUE(quix::test::waitUntil([&] { return transport->pendingCount() == 0; }));
    EXPECT_TRUE(seen().empty());
    transport->send(WireValue(WireObject { { "p", WireValue(std::string(filler + 1, 'x')) } }));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(seen()[0], "failed The host connection was interrupted. No command was replayed.");
    EXPECT_EQ(transport->pendingCount(), 0);
    transport->stop();
    ASSERT_TRUE(waitForExit());
}

TEST_F(TransportTest, CapturePacketsAreStoredAcknowledgedAndInterruptedAtTheEnd)
{
    std::mutex packetLock;
    auto transport = make([&](WireObject packet) -> asio::awaitable<void> {
        std::lock_guard guard(packetLock);
        packets.push_back(std::move(packet));
        co_return;
    });
    const std::string id = "A1B2C3D4-0000-4000-8000-0000000000AA";
    const std::string chunkText = R"({"body":1})";
    launch(*transport, script("echo '" + readyFrame + "'\n"
        "echo '{\"v\":1,\"kind\":\"capture\",\"hostEpoch\":\"E\",\"transferId\":\"" + id
        + "\",\"packet\":{\"metadata\":{\"a\":1}}}'\n"
        "read ack\nprintf '{\"v\":1,\"ack\":%s}\\n' \"$ack\"\n"
        "echo '{\"v\":1,\"kind\":\"capture\",\"hostEpoch\":\"other\",\"transferId\":\"" + id + "\",\"packet\":{}}'\n"
        "echo '{\"v\":1,\"kind\":\"capture\",\"hostEpoch\":\"E\",\"transferId\":\"" + id
        + "\",\"chunk\":{\"packetId\":\"" + id + "\",\"offset\":0,\"bytes\":\"" + base64Encoded(chunkText)
        + "\",\"final\":true}}'\n"
        "read ack\nprintf '{\"v\":1,\"ack\":%s}\\n' \"$ack\"\n"
        "exit 0\n"));
    ASSERT_TRUE(waitForExit());
    const std::string ack = R"({"ack":{"accepted":true,"hostEpoch":"E","kind":"capture.ack","transferId":")" + id
        + R"(","v":1},"v":1})";
    EXPECT_EQ(seen(), (std::vector<std::string> { R"({"hostEpoch":"E","kind":"ready","v":1})", ack, ack,
                          "failed Runtime stopped", "exited 0" }));
    std::lock_guard guard(packetLock);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(JSON::encodedText(WireValue(packets[0])), R"({"metadata":{"a":1,"hostEpoch":"E"}})");
    EXPECT_EQ(JSON::encodedText(WireValue(packets[1])), chunkText);
    EXPECT_EQ(JSON::encodedText(WireValue(packets[2])), R"({"hostEpoch":"E","type":"interrupted"})");
}

TEST_F(TransportTest, ABusyConsumerRefusesCaptureFramesAndTheLastAckWaitsForTheStore)
{
    std::mutex packetLock;
    // Stores a packet only when the test moves the clock.
    auto transport = make([&](WireObject packet) -> asio::awaitable<void> {
        co_await clock.sleepFor(1s);
        std::lock_guard guard(packetLock);
        packets.push_back(std::move(packet));
    });
    const std::string first = "A1B2C3D4-0000-4000-8000-000000000001";
    const std::string second = "A1B2C3D4-0000-4000-8000-000000000002";
    const auto capture = [](const std::string& id) {
        return "echo '{\"v\":1,\"kind\":\"capture\",\"hostEpoch\":\"E\",\"transferId\":\"" + id
            + "\",\"packet\":{}}'\n";
    };
    const std::string echoAck = "read ack\nprintf '{\"v\":1,\"ack\":%s}\\n' \"$ack\"\n";
    launch(*transport, script("echo '" + readyFrame + "'\n" + capture(first) + capture(second) + echoAck + echoAck
        + capture(first) + "exit 0\n"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(seen()[1], R"({"ack":{"accepted":false,"hostEpoch":"E","kind":"capture.ack","transferId":")" + second
            + R"(","v":1},"v":1})");
    ASSERT_TRUE(quix::test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(seen()[2], R"({"ack":{"accepted":true,"hostEpoch":"E","kind":"capture.ack","transferId":")" + first
            + R"(","v":1},"v":1})");

    // The host ends while the third packet is being stored: the failure
    // first, the interrupted event only after that store, then the exit.
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(seen()[3], "failed Runtime stopped");
    EXPECT_EQ(seen().size(), 4u);
    ASSERT_TRUE(quix::test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(quix::test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(seen().size(), 5u);
    std::lock_guard guard(packetLock);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(JSON::encodedText(WireValue(packets[2])), R"({"hostEpoch":"E","type":"interrupted"})");
}

} // namespace
} // namespace quix::app
