// The host binary over its real standard streams, driven as the application
// drives it.

#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"

#include "Values/JSON.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quix {
namespace {

using test::ProtocolDriver;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* invalidInput = "Invalid or incomplete host protocol; no input payload logged\n";
// Stands in for a user's data: it must never appear in what the host writes.
constexpr const char* payloadMarker = "PAYLOAD-7f3a-must-not-leak";

ProtocolDriver::Options withArguments(std::vector<std::string> arguments)
{
    ProtocolDriver::Options options;
    options.arguments = std::move(arguments);
    return options;
}

std::string kindOf(const JSON& frame)
{
    return JSON::stringValue(JSON::member(frame, "kind")).value_or("");
}

// Starts a host and completes the handshake.
void handshake(ProtocolDriver& host)
{
    const JSON ready = host.hello();
    ASSERT_EQ(kindOf(ready), "ready");
    ASSERT_EQ(host.hostEpoch().size(), 36u);
}

TEST(HostProcess, VersionLineWithoutReadingInput)
{
    const std::vector<std::vector<std::string>> invocations = {
        { "--version" },
        { "serve", "--version" },
        { "--version", "--verbose" },
    };
    for (const auto& arguments : invocations) {
        SCOPED_TRACE(arguments.front());
        ProtocolDriver host(withArguments(arguments));
        // Standard input stays open: the host must not wait for it.
        const auto exit = host.waitForExit();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(host.standardOutput(), "quix-native-host 1.0.0 (Quix behavior reference 0.85.1)\n");
        EXPECT_EQ(exit.standardError, "");
    }
}

TEST(HostProcess, BrokenInputEndsTheHostQuietlyWithStatusZero)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool closeInput;
    };
    const std::string marker = payloadMarker;
    const Case cases[] = {
        {"malformed JSON", "{\"kind\":\"command\",\"text\":\"" + marker + "\"\n", false},
        {"line over 4 MiB", "{\"a\":\"" + marker + std::string(4 * 1024 * 1024, 'x') + "\"}\n", false},
        {"unfinished line over 4 MiB", "{\"a\":\"" + marker + std::string(4 * 1024 * 1024, 'x'), false},
        {"empty line", "\n", false},
        {"not UTF-8", "{\"a\":\"" + marker + "\xC3\x28\"}\n", false},
        {"array", "[\"" + marker + "\"]\n", false},
        {"string", "\"" + marker + "\"\n", false},
        {"partial line at end of input", "{\"v\":1,\"kind\":\"command\",\"text\":\"" + marker + "\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolDriver host;
        handshake(host);
        host.sendRaw(c.bytes); // the host may stop reading before it has all of it
        if (c.closeInput)
            host.closeInput();
        const auto exit = host.waitForExit();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.standardError, invalidInput);
        EXPECT_THAT(host.standardOutput(), Not(HasSubstr(payloadMarker)));
    }
}

TEST(HostProcess, BrokenInputAfterAGoodFrameInTheSameReadDropsThatFrame)
{
    ProtocolDriver host;
    handshake(host);
    const auto frame = JSON::encodedData(host.commandFrame("c1", "runtime.info", JSON(JSON::Object {})));
    host.sendRaw(frame + "\n[1]\n");
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.standardError, invalidInput);
    EXPECT_THAT(host.standardOutput(), Not(HasSubstr("\"kind\":\"reply\"")));
}

TEST(HostProcess, ShutdownFrameWithTheEpochEndsTheHostWithoutAReply)
{
    ProtocolDriver host;
    handshake(host);
    const auto linesBefore = host.standardOutput().size();
    ASSERT_TRUE(host.sendShutdown());
    // Input stays open: the frame alone ends the host.
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.standardError, "");
    EXPECT_EQ(host.standardOutput().size(), linesBefore);
}

TEST(HostProcess, ShutdownFrameWithAnotherEpochIsRefusedAndTheHostGoesOn)
{
    struct Case {
        const char* name;
        JSON frame;
    };
    const Case cases[] = {
        {"other epoch", JSON::makeObject({ { "v", 1 }, { "kind", "shutdown" }, { "hostEpoch", "00000000-0000-0000-0000-000000000000" } })},
        {"epoch not a string", JSON::makeObject({ { "v", 1 }, { "kind", "shutdown" }, { "hostEpoch", 1 } })},
        {"no epoch", JSON::makeObject({ { "v", 1 }, { "kind", "shutdown" } })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolDriver host;
        handshake(host);
        ASSERT_TRUE(host.sendFrame(c.frame));
        const JSON refusal = host.awaitReply("");
        EXPECT_EQ(JSON::boolValue(JSON::member(refusal, "ok")), false);
        EXPECT_EQ(JSON::encodedText(JSON::member(refusal, "error")),
            "{\"code\":\"invalid_command\",\"message\":\"Invalid command or stale host epoch\"}");

        // Still serving.
        const JSON reply = host.command("no.such.method");
        EXPECT_EQ(kindOf(reply), "reply");
        host.closeInput();
        EXPECT_EQ(host.waitForExit().status, 0);
    }
}

TEST(HostProcess, SignalsEndTheHostWithStatusZero)
{
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        ProtocolDriver host;
        handshake(host);
        host.sendSignal(signal);
        const auto exit = host.waitForExit();
        EXPECT_EQ(exit.signal, 0);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.standardError, "");
    }
}

TEST(HostProcess, EndOfInputEndsTheHostWithStatusZero)
{
    struct Case {
        const char* name;
        bool handshake;
    };
    const Case cases[] = {
        {"before the handshake", false},
        {"after the handshake", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolDriver host;
        if (c.handshake)
            handshake(host);
        host.closeInput();
        const auto exit = host.waitForExit();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.standardError, "");
    }
}

// Standard input may be a regular file, which no readiness-based reader can wait on.
TEST(HostProcess, ReadsFramesFromARegularFile)
{
    test::TempDir folder;
    const auto input = folder.write("input.ndjson",
        "{\"v\":1,\"kind\":\"hello\",\"major\":1}\n"
        "{\"v\":1,\"kind\":\"command\",\"hostEpoch\":\"stale\",\"commandId\":\"c1\",\"method\":\"runtime.info\"}\n");
    ProtocolDriver::Options options;
    options.inputFile = input.string();
    ProtocolDriver host(options);
    EXPECT_EQ(kindOf(host.readFrame()), "ready");
    const JSON refusal = host.readFrame();
    EXPECT_EQ(kindOf(refusal), "reply");
    EXPECT_EQ(JSON::stringValue(JSON::member(refusal, "commandId")), "c1");
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.standardError, "");
}

TEST(HostProcess, EveryLineIsOneCanonicalFrame)
{
    ProtocolDriver host;
    handshake(host);
    (void)host.command("no.such.method");
    host.closeInput();
    ASSERT_EQ(host.waitForExit().status, 0);
    const auto& output = host.standardOutput();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        const auto line = output.substr(start, end - start);
        EXPECT_EQ(JSON::encodedData(JSON::parse(line)), line);
        start = end + 1;
    }
}

TEST(HostProcess, ClosedOutputWhileInputIsOpenIsFatal)
{
    ProtocolDriver host;
    handshake(host);
    host.closeOutput();
    host.sendCommand("no.such.method");
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 70);
    EXPECT_EQ(exit.standardError, "Native host protocol output failed\n");
}

// The reply lines of the output, counted per command id.
std::map<std::string, int> repliesByCommand(const std::string& output)
{
    std::map<std::string, int> replies;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const JSON frame = JSON::parse(output.substr(start, end - start));
        if (kindOf(frame) == "reply")
            replies[JSON::stringValue(JSON::member(frame, "commandId")).value_or("")] += 1;
        start = end + 1;
    }
    return replies;
}

// A parent may hand the host a non-blocking standard output. An application
// that stops reading for a while is then back-pressure, not a broken output:
// every command is answered once it reads again, also the replies still owed
// when its input has ended.
TEST(HostProcess, NonBlockingOutputWaitsForAnApplicationThatStopsReading)
{
    struct Case {
        const char* name;
        bool endInputBeforeThePause;
    };
    const Case cases[] = {
        {"input open during the pause", false},
        {"input ended before the pause", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolDriver::Options options;
        options.nonBlockingOutput = true;
        ProtocolDriver host(options);
        handshake(host);
        constexpr int commandCount = 2000;
        std::string burst;
        for (int i = 0; i < commandCount; ++i)
            burst += JSON::encodedData(host.commandFrame("slow-" + std::to_string(i), "runtime.info", JSON::Object {})) + "\n";

        const std::size_t taken = host.sendWithoutReading(burst);
        if (c.endInputBeforeThePause) {
            ASSERT_TRUE(host.sendRaw(std::string_view(burst).substr(taken)));
            host.closeInput();
        }
        // The application stops reading while the host has far more replies
        // than its output pipe holds.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!c.endInputBeforeThePause) {
            ASSERT_TRUE(host.sendRaw(std::string_view(burst).substr(taken)));
        }

        for (int i = 0; i < commandCount; ++i) {
            const JSON reply = host.awaitReply("slow-" + std::to_string(i));
            // Whether a command finds 32 others running depends on timing.
            if (JSON::member(reply, "ok") != JSON(true)) {
                EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(reply, "error"), "code")), "host_busy");
            }
        }
        host.closeInput();
        const auto exit = host.waitForExit();
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.standardError, "");
        const auto replies = repliesByCommand(host.standardOutput());
        EXPECT_EQ(replies.size(), static_cast<std::size_t>(commandCount));
        for (const auto& [id, count] : replies)
            EXPECT_EQ(count, 1) << id;
    }
}

// Frames that never answer are taken while commands wait for the application
// to read: a shutdown sent behind 2,000 commands ends the host before most of
// them are admitted.
TEST(HostProcess, AShutdownFrameIsTakenWhileCommandsWaitForTheApplication)
{
    ProtocolDriver host;
    handshake(host);
    constexpr int commandCount = 2000;
    std::string burst;
    for (int i = 0; i < commandCount; ++i)
        burst += JSON::encodedData(host.commandFrame("held-" + std::to_string(i), "runtime.info", JSON::Object {})) + "\n";
    burst += JSON::encodedData(JSON::makeObject({ { "v", 1 }, { "kind", "shutdown" }, { "hostEpoch", host.hostEpoch() } })) + "\n";

    const std::size_t taken = host.sendWithoutReading(burst);
    // The application does not read for a while; the host cannot write most
    // replies meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (void)host.sendRaw(std::string_view(burst).substr(taken));
    const auto exit = host.waitForExit();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.standardError, "");
    const auto replies = repliesByCommand(host.standardOutput());
    EXPECT_LT(replies.size(), static_cast<std::size_t>(commandCount));
    for (const auto& [id, count] : replies)
        EXPECT_EQ(count, 1) << id;
}

} // namespace
} // namespace quix
