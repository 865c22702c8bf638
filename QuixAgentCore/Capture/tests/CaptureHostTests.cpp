// Capture through the real host binary and the loopback gateway: the capture
// modes of a chat, the packets on the host's output and their
// acknowledgements, the release of a saved attempt's bodies, and the
// inspector's "debug." commands.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/Base64.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/GatewayHeaders.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

const std::string chat = "chat-1";

std::string type(const JSON& packet)
{
    return text(packet, "type");
}

// A host with a workspace and chat "chat-1" open on the gateway, playing the
// application's side of capture: it acknowledges every capture frame with
// the verdict `accept` gives and keeps the packets.
class CaptureHost {
public:
    CaptureHost(const Project& project, const std::string& baseURL, bool captureProtocol, const std::string& mode)
        : baseURL_(baseURL)
    {
        EXPECT_EQ(text(host.hello(), "kind"), "ready");
        JSON workspace = project.workspace();
        if (captureProtocol)
            JSON::setMember(workspace, "captureProtocol", JSON(1));
        (void)resultOf(host.command("workspace.open", workspace));
        JSON params = openChat(chat, baseURL);
        JSON::setMember(params, "captureMode", JSON(mode));
        EXPECT_EQ(JSON::member(resultOf(host.command("session.open", params)), "captureMode"), JSON(mode));
    }

    ~CaptureHost()
    {
        EXPECT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }

    JSON command(const std::string& method, JSON params = JSON(JSON::Object {}))
    {
        return host.command(method, std::move(params), chat);
    }

    // Reads frames, acknowledging capture frames, until `done` holds for the
    // packets received so far. Replies read meanwhile are kept in `replies`.
    void pump(const std::function<bool(const std::vector<JSON>&)>& done)
    {
        while (!done(packets)) {
            const JSON frame = host.readFrame();
            const std::string kind = text(frame, "kind");
            if (kind == "reply") {
                replies[text(frame, "commandId")] = frame;
                continue;
            }
            if (kind != "capture")
                continue;
            frames.push_back(frame);
            const JSON& packet = JSON::member(frame, "packet");
            const bool accepted = accept ? accept(packet) : true;
            (void)host.sendFrame(JSON::makeObject({
                { "v", JSON(1) },
                { "kind", JSON("capture.ack") },
                { "hostEpoch", JSON(host.hostEpoch()) },
                { "transferId", JSON::member(frame, "transferId") },
                { "accepted", JSON(accepted) },
            }));
            packets.push_back(packet);
        }
    }

    // Until the attempt's finish packet and the links of its reply came.
    void pumpAttempt()
    {
        pump([](const std::vector<JSON>& seen) {
            bool finished = false;
            for (const JSON& packet : seen) {
                if (type(packet) == "finish")
                    finished = true;
                if (finished && type(packet) == "links" && JSON::objectMembers(packet).contains("outputMessageIds"))
                    return true;
            }
            return false;
        });
    }

    // Submits a message and waits until the chat rests with `replies` replies.
    void runTurn(const std::string& turn, int repliesExpected)
    {
        (void)resultOf(command("turn.submit", JSON::makeObject({ { "clientTurnId", JSON(turn) }, { "text", JSON("Hello") } })));
        JSON status;
        EXPECT_TRUE(test::waitUntil([&] {
            status = resultOf(command("session.status"));
            return JSON::member(status, "assistantMessageCount") == JSON(repliesExpected) && text(status, "state") == "idle";
        })) << JSON::encodedText(status);
    }

    std::vector<std::string> types() const
    {
        std::vector<std::string> names;
        for (const JSON& packet : packets)
            names.push_back(type(packet));
        return names;
    }

    // The body bytes the application received, joined in offset order.
    std::string receivedBody(const std::string& body) const
    {
        std::string joined;
        for (const JSON& packet : packets) {
            if (type(packet) != "bytes" || text(packet, "body") != body)
                continue;
            EXPECT_EQ(JSON::member(packet, "offset"), JSON(static_cast<std::int64_t>(joined.size())));
            joined += base64Decoded(text(packet, "bytes")).value_or("<bad base64>");
        }
        return joined;
    }

    ProtocolDriver host;
    std::function<bool(const JSON&)> accept;
    std::vector<JSON> packets;
    std::vector<JSON> frames;
    std::map<std::string, JSON> replies;

private:
    std::string baseURL_;
};

class CaptureThroughTheHost : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    void replyWith(const std::string& answer)
    {
        gateway.enqueue(fakegateway::ResponsesStream().text(answer, 3).reply(fakegateway::Ending::done()));
    }

    Project project;
    fakegateway::FakeGateway gateway;
};

JSON attemptParams(const std::string& attempt, JSON params = JSON(JSON::Object {}))
{
    JSON::setMember(params, "attemptId", JSON(attempt));
    return params;
}

TEST_F(CaptureThroughTheHost, EachModeSendsItsPacketsAndKeepsWhatItSays)
{
    struct Case {
        const char* mode;
        bool bytesSent;
        bool bodiesKept;
        const char* responseState;
    };
    for (const Case& c : { Case { "off", false, false, "not-captured" }, Case { "memory", false, true, "complete" },
             Case { "persist", true, false, "complete" } }) {
        SCOPED_TRACE(c.mode);
        Project fresh;
        CaptureHost capture(fresh, gateway.baseURL(), true, c.mode);
        replyWith("Captured answer.");
        capture.runTurn("t-1", 1);
        capture.pumpAttempt();

        const std::vector<std::string> seen = capture.types();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "begin");
        EXPECT_NE(std::find(seen.begin(), seen.end(), "finish"), seen.end());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "bytes") != seen.end(), c.bytesSent);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "events") != seen.end(), c.bytesSent);
        for (const JSON& frame : capture.frames) {
            EXPECT_EQ(JSON::member(frame, "v"), JSON(1));
            EXPECT_EQ(text(frame, "hostEpoch"), capture.host.hostEpoch());
            EXPECT_EQ(text(frame, "transferId").size(), 36u);
        }

        const JSON list = resultOf(capture.command("debug.list"));
        ASSERT_EQ(JSON::member(list, "total"), JSON(1));
        EXPECT_EQ(JSON::member(list, "mode"), JSON(c.mode));
        const JSON& record = JSON::arrayElements(JSON::member(list, "attempts")).front();
        const std::string attempt = text(record, "attemptId");
        EXPECT_EQ(text(record, "outcome"), "completed");
        EXPECT_EQ(JSON::member(JSON::member(record, "response"), "state"), JSON(c.responseState));
        EXPECT_FALSE(JSON::arrayElements(JSON::member(record, "messageIds")).empty());
        EXPECT_FALSE(JSON::arrayElements(JSON::member(record, "outputMessageIds")).empty());

        const JSON body = capture.command("debug.body", attemptParams(attempt, JSON::makeObject({ { "body", JSON("response") } })));
        if (std::string(c.mode) == "persist") {
            // Saved in the application's log: the host released its copy,
            // and what the application got is the whole masked reply.
            EXPECT_EQ(failureOf(body), "capture_saved: This request is saved in the app's request log; read it there");
            EXPECT_EQ(JSON::member(JSON::member(record, "response"), "savedToLog"), JSON(true));
            const std::string received = capture.receivedBody("response");
            EXPECT_EQ(static_cast<std::int64_t>(received.size()),
                JSON::integerValue(JSON::member(JSON::member(record, "response"), "observedBytes")));
            EXPECT_NE(received.find("Captured"), std::string::npos);
            EXPECT_FALSE(capture.receivedBody("request").empty());
            const JSON details = resultOf(capture.command("debug.attempt", attemptParams(attempt)));
            EXPECT_EQ(JSON::member(details, "responseHash"), JSON());
        } else {
            const std::string kept = base64Decoded(text(resultOf(body), "bytes")).value_or("");
            EXPECT_EQ(!kept.empty(), c.bodiesKept);
            if (c.bodiesKept) {
                EXPECT_NE(kept.find("Captured"), std::string::npos);
            }
        }
        EXPECT_EQ(JSON::member(resultOf(capture.command("debug.clear")), "cleared"), JSON(true));
        EXPECT_EQ(JSON::member(resultOf(capture.command("debug.list")), "total"), JSON(0));
    }
}

// What the gateway reported of an attempt is in its trace record: the final
// cost from the stream's terminal usage, a cost header on a stream only as
// what the gateway knew before the reply, and its call id.
TEST_F(CaptureThroughTheHost, TheRecordKeepsWhatTheGatewayReported)
{
    CaptureHost capture(project, gateway.baseURL(), true, "memory");
    fakegateway::GatewayHeaders headers;
    headers.responseCost = "0.0031";
    headers.callID = "gw-call-17";
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Costed answer.", 2)
                        .usage({ .inputTokens = 40, .outputTokens = 6, .cost = JSON(0.0125) })
                        .reply(fakegateway::Ending::done())
                        .withGateway(headers));
    capture.runTurn("t-1", 1);
    capture.pumpAttempt();

    const JSON list = resultOf(capture.command("debug.list"));
    const JSON& record = JSON::arrayElements(JSON::member(list, "attempts")).front();
    const JSON& report = JSON::member(record, "gateway");
    const JSON& cost = JSON::member(report, "cost");
    EXPECT_EQ(JSON::member(cost, "status"), JSON("reported"));
    EXPECT_EQ(JSON::member(cost, "usd"), JSON(0.0125));
    EXPECT_EQ(JSON::member(cost, "streamingHeaderUSD"), JSON(0.0031));
    EXPECT_EQ(JSON::member(report, "callId"), JSON("gw-call-17"));
}

// The application does not speak the capture protocol: nothing is sent and
// nothing counts as saved, so the host keeps what persist would release.
TEST_F(CaptureThroughTheHost, PersistWithoutTheCaptureProtocolKeepsTheBodies)
{
    CaptureHost capture(project, gateway.baseURL(), false, "persist");
    replyWith("Kept answer.");
    capture.runTurn("t-1", 1);
    const JSON list = resultOf(capture.command("debug.list"));
    const JSON& record = JSON::arrayElements(JSON::member(list, "attempts")).front();
    EXPECT_EQ(JSON::member(JSON::member(record, "response"), "savedToLog"), JSON(false));
    const JSON body = resultOf(capture.command("debug.body",
        attemptParams(text(record, "attemptId"), JSON::makeObject({ { "body", JSON("response") } }))));
    EXPECT_NE(base64Decoded(text(body, "bytes")).value_or("").find("Kept"), std::string::npos);
    EXPECT_EQ(capture.host.standardOutput().find("\"kind\":\"capture\""), std::string::npos);
}

TEST_F(CaptureThroughTheHost, ARefusedBytesPacketKeepsTheBodiesAndSaysWhy)
{
    CaptureHost capture(project, gateway.baseURL(), true, "persist");
    capture.accept = [](const JSON& packet) { return type(packet) != "bytes"; };
    replyWith("Refused bytes.");
    capture.runTurn("t-1", 1);
    capture.pumpAttempt();
    const JSON list = resultOf(capture.command("debug.list"));
    const JSON& record = JSON::arrayElements(JSON::member(list, "attempts")).front();
    EXPECT_EQ(text(record, "persistenceError"), "Native payload retention stopped; inspect the durable prefix and metrics");
    // Only the first bytes packet was offered; the rest stopped.
    const std::vector<std::string> seen = capture.types();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "bytes"), 1);
    const JSON body = resultOf(capture.command("debug.body",
        attemptParams(text(record, "attemptId"), JSON::makeObject({ { "body", JSON("response") } }))));
    EXPECT_NE(base64Decoded(text(body, "bytes")).value_or("").find("Refused"), std::string::npos);
}

// A second saved attempt evicts the first from the host: the application
// holds both.
TEST_F(CaptureThroughTheHost, ASavedAttemptEvictsTheChatsEarlierSavedOne)
{
    CaptureHost capture(project, gateway.baseURL(), true, "persist");
    replyWith("First.");
    capture.runTurn("t-1", 1);
    capture.pumpAttempt();
    const std::string first = text(JSON::arrayElements(JSON::member(resultOf(capture.command("debug.list")), "attempts")).front(), "attemptId");
    capture.packets.clear();
    replyWith("Second.");
    capture.runTurn("t-2", 2);
    capture.pumpAttempt();
    const JSON list = resultOf(capture.command("debug.list"));
    EXPECT_EQ(JSON::member(list, "total"), JSON(1));
    EXPECT_NE(text(JSON::arrayElements(JSON::member(list, "attempts")).front(), "attemptId"), first);
    EXPECT_EQ(JSON::member(list, "workspaceRetainedBytes"), JSON(0));
    EXPECT_EQ(failureOf(capture.command("debug.attempt", attemptParams(first))),
        "capture_unavailable: Attempt is unavailable or belongs to another session");
}

// Nothing the host sends in capture frames holds the key in the clear, even
// when the gateway echoes it.
TEST_F(CaptureThroughTheHost, NoCaptureFrameHoldsTheKey)
{
    CaptureHost capture(project, gateway.baseURL(), true, "persist");
    replyWith("Your key is " + std::string(test::gatewayKey) + ", echoed.");
    capture.runTurn("t-1", 1);
    capture.pumpAttempt();
    for (const JSON& frame : capture.frames)
        EXPECT_EQ(JSON::encodedData(frame).find(test::gatewayKey), std::string::npos);
    EXPECT_EQ(capture.receivedBody("response").find(test::gatewayKey), std::string::npos);
    EXPECT_EQ(capture.receivedBody("request").find(test::gatewayKey), std::string::npos);
    EXPECT_NE(capture.receivedBody("response").find(std::string(test::gatewayKey.size(), '*')), std::string::npos);
    const JSON list = resultOf(capture.command("debug.list"));
    EXPECT_EQ(JSON::encodedData(list).find(test::gatewayKey), std::string::npos);
    const JSON& record = JSON::arrayElements(JSON::member(list, "attempts")).front();
    EXPECT_EQ(JSON::member(JSON::member(record, "response"), "state"), JSON("credential-masked"));
}

TEST_F(CaptureThroughTheHost, TheCommandsRefuseWhatTheyCannotServe)
{
    CaptureHost capture(project, gateway.baseURL(), false, "memory");
    EXPECT_EQ(failureOf(capture.command("debug.mode", JSON::makeObject({ { "mode", JSON("disk") } }))),
        "invalid_mode: Choose off, memory or persist");
    EXPECT_EQ(failureOf(capture.command("debug.attempt", attemptParams("nothing"))),
        "capture_unavailable: Attempt is unavailable or belongs to another session");
    EXPECT_EQ(failureOf(capture.command("debug.list", JSON::makeObject({ { "offset", JSON(-1) } }))),
        "invalid_range: Invalid numeric range");
    // Served for a chat that is not loaded, too.
    EXPECT_EQ(JSON::member(resultOf(capture.host.command("debug.list", JSON(JSON::Object {}), std::string("elsewhere"))), "total"),
        JSON(0));
}

// Many attempts list in pages that each fit in one frame.
TEST_F(CaptureThroughTheHost, ManyAttemptsListInPages)
{
    CaptureHost capture(project, gateway.baseURL(), false, "memory");
    constexpr int attempts = 70;
    for (int index = 0; index < attempts; ++index) {
        gateway.enqueue(fakegateway::ResponsesStream().text("OK", 2).reply());
        (void)resultOf(capture.host.command("connection.test",
            JSON::makeObject({ { "sessionId", JSON(chat) }, { "profile", test::gatewayProfile(gateway.baseURL()) },
                { "apiKey", JSON(std::string(test::gatewayKey)) } })));
    }
    JSON offset(0);
    std::int64_t seen = 0;
    while (!JSON::isNull(offset)) {
        const JSON page = resultOf(capture.command("debug.list", JSON::makeObject({ { "offset", offset } })));
        EXPECT_EQ(JSON::member(page, "total"), JSON(attempts));
        seen += static_cast<std::int64_t>(JSON::arrayElements(JSON::member(page, "attempts")).size());
        offset = JSON::member(page, "next");
    }
    EXPECT_EQ(seen, attempts);
}

} // namespace
} // namespace quix
