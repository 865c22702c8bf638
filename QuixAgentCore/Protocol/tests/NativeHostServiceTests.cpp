// The handshake and the envelope checks of command frames.

#include "ServiceHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::failureOf;
using test::ServiceHarness;
using test::text;

JSON hello(JSON major = JSON(1))
{
    return JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("hello") }, { "major", std::move(major) },
        { "minor", JSON(1) }, { "build", JSON("test") }, { "displayTransfers", JSON(true) },
        { "unknownToolOutcomes", JSON(true) } });
}

TEST(NativeHostServiceHandshake, HostEpochIsAnUpperCaseVersionFourUUID)
{
    ServiceHarness host;
    const std::string& epoch = host.service->hostEpoch();
    ASSERT_EQ(epoch.size(), 36u);
    for (std::size_t i = 0; i < epoch.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(epoch[i], '-');
        else
            EXPECT_TRUE((epoch[i] >= '0' && epoch[i] <= '9') || (epoch[i] >= 'A' && epoch[i] <= 'F')) << epoch;
    }
    EXPECT_EQ(epoch[14], '4');
    EXPECT_NE(ServiceHarness().service->hostEpoch(), epoch);
    // Creating the service emits nothing.
    EXPECT_TRUE(host.outputs.empty());
}

TEST(NativeHostServiceHandshake, HelloIsAnsweredWithReady)
{
    ServiceHarness host;
    host.send(hello());
    const JSON ready = host.takeOne();
    const std::string expected = std::string(R"({"capabilities":["runtime.info","sessions","queued-turns","steering",)")
        + R"("native-host","mcp","responses","transport-capture","workspace-roots","turn-overrides","turn.edit",)"
        + R"("session.edit.prepare","native-branch-v2","queue.edit","tool-input","queue.read","tool-outcome-unknown",)"
        + R"("receipt-revisions","tool-input-appends","session-recover","cost-limit","message-versions",)"
        + R"("fork-at-message","queue.edit-hold","run-continue","read-cancel","subagents-v1","shared-budget-v1",)"
        + R"("subagents-steering-v3","subagents-codex-v4"],"engine":"quix-native","engineVersion":"1.0.0",)"
        + R"("hostEpoch":")" + host.service->hostEpoch() + R"(","kind":"ready",)"
        + R"("limits":{"commandFrameBytes":4194304,"frameBytes":1048576},"major":1,"minor":1,)"
        + R"("quixBehaviorReference":"0.85.1","v":1})";
    EXPECT_EQ(JSON::encodedText(ready), expected);
    EXPECT_EQ(JSON::arrayElements(JSON::member(ready, "capabilities")).size(), 30u);
}

TEST(NativeHostServiceHandshake, ASecondOrIncompatibleHelloGetsIncompatible)
{
    const std::string incompatible = R"({"kind":"incompatible","message":"Unsupported or repeated handshake","v":1})";
    ServiceHarness host;
    host.send(hello(JSON(2)));
    EXPECT_EQ(JSON::encodedText(host.takeOne()), incompatible);
    host.send(hello());
    EXPECT_EQ(text(host.takeOne(), "kind"), "ready");
    host.send(hello());
    EXPECT_EQ(JSON::encodedText(host.takeOne()), incompatible);

    JSON wrongVersion = hello();
    JSON::setMember(wrongVersion, "v", JSON(2));
    ServiceHarness other;
    other.send(wrongVersion);
    EXPECT_EQ(JSON::encodedText(other.takeOne()), incompatible);
}

TEST(NativeHostServiceHandshake, ACommandBeforeHelloIsRefusedWithItsID)
{
    ServiceHarness host;
    host.send(host.commandFrame("c-1", "runtime.info"));
    const JSON reply = host.takeOne();
    EXPECT_EQ(text(reply, "kind"), "reply");
    EXPECT_EQ(text(reply, "commandId"), "c-1");
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(false));
    EXPECT_EQ(failureOf(reply), "invalid_command: Invalid command or stale host epoch");
    EXPECT_EQ(JSON::member(reply, "result"), JSON::member(reply, "error"));
    EXPECT_EQ(text(reply, "hostEpoch"), host.service->hostEpoch());

    // The refusal is not remembered: after the handshake the same frame runs.
    host.handshake();
    host.send(host.commandFrame("c-1", "runtime.info"));
    EXPECT_EQ(JSON::member(host.takeOne(), "ok"), JSON(true));
}

TEST(NativeHostServiceEnvelope, RefusesMalformedOrStaleCommandFrames)
{
    struct Case { const char* name; std::function<void(JSON&)> change; const char* echoedID; };
    const std::string longID(129, 'a');
    const Case cases[] = {
        {"stale epoch", [](JSON& f) { JSON::setMember(f, "hostEpoch", JSON("00000000-0000-4000-8000-000000000000")); }, "c-1"},
        {"epoch not a string", [](JSON& f) { JSON::setMember(f, "hostEpoch", JSON(1)); }, "c-1"},
        {"missing epoch", [](JSON& f) { f = JSON::membersExcluding(f, { "hostEpoch" }); }, "c-1"},
        {"v is 2", [](JSON& f) { JSON::setMember(f, "v", JSON(2)); }, "c-1"},
        {"v is a string", [](JSON& f) { JSON::setMember(f, "v", JSON("1")); }, "c-1"},
        {"kind is not command", [](JSON& f) { JSON::setMember(f, "kind", JSON("commands")); }, "c-1"},
        {"method missing", [](JSON& f) { f = JSON::membersExcluding(f, { "method" }); }, "c-1"},
        {"method not a string", [](JSON& f) { JSON::setMember(f, "method", JSON(3)); }, "c-1"},
        {"params an array", [](JSON& f) { JSON::setMember(f, "params", JSON::makeArray({})); }, "c-1"},
        {"params a string", [](JSON& f) { JSON::setMember(f, "params", JSON("x")); }, "c-1"},
        {"empty command id", [](JSON& f) { JSON::setMember(f, "commandId", JSON("")); }, ""},
        {"command id not a string", [](JSON& f) { JSON::setMember(f, "commandId", JSON(7)); }, ""},
        {"command id of 129 bytes", [&](JSON& f) { JSON::setMember(f, "commandId", JSON(longID)); }, ""},
        {"command id of 200 bytes", [](JSON& f) { JSON::setMember(f, "commandId", JSON(std::string(200, 'b'))); }, ""},
    };
    ServiceHarness host;
    host.handshake();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSON frame = host.commandFrame("c-1", "runtime.info");
        c.change(frame);
        host.send(frame);
        const JSON reply = host.takeOne();
        EXPECT_EQ(text(reply, "commandId"), c.echoedID);
        EXPECT_EQ(failureOf(reply), "invalid_command: Invalid command or stale host epoch");
    }
}

TEST(NativeHostServiceEnvelope, AcceptsAbsentNullOrObjectParamsAndAnIDOf128Bytes)
{
    ServiceHarness host;
    host.handshake();
    const std::string longestID(128, 'z');
    host.send(host.commandFrame("absent", "runtime.info"));
    host.send(host.commandFrame("null", "runtime.info", JSON()));
    host.send(host.commandFrame(longestID, "runtime.info", JSON::Object {}));
    const std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 3u);
    for (const JSON& reply : replies)
        EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    EXPECT_EQ(text(replies[2], "commandId"), longestID);
}

TEST(NativeHostServiceEnvelope, AShutdownFrameWithAnotherEpochIsRefusedAsACommand)
{
    ServiceHarness host;
    host.handshake();
    host.send(JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("shutdown") }, { "hostEpoch", JSON("OLD") } }));
    const JSON reply = host.takeOne();
    EXPECT_EQ(text(reply, "commandId"), "");
    EXPECT_EQ(failureOf(reply), "invalid_command: Invalid command or stale host epoch");
}

} // namespace
} // namespace quix
