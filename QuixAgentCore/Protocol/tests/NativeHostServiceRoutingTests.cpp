// The router's guards, the host group's commands and "display.result.read".

#include "ServiceHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::failureOf;
using test::runToEnd;
using test::ServiceHarness;
using test::text;

JSON resultOf(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

TEST(NativeHostServiceRouting, MethodsPastTheHostGroupNeedAWorkspace)
{
    // No workspace is open in this host, so every method that the host group
    // does not serve meets this guard first, unknown methods included.
    ServiceHarness host;
    host.handshake();
    const char* methods[] = { "mcp.list", "session.status", "turn.submit", "debug.list", "no.such.method", "" };
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        host.send(host.commandFrame(std::string("c-") + method, method, JSON::makeObject({ { "sessionId", JSON("s-1") } })));
        EXPECT_EQ(failureOf(host.takeOne()), "workspace_required: Open a workspace first");
    }
}

TEST(NativeHostServiceRouting, RuntimeInfoReportsTheEngineAndTheRetrySettings)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("c", "runtime.info", JSON::makeObject({ { "ignored", JSON(true) } })));
    EXPECT_EQ(JSON::encodedText(resultOf(host.takeOne())),
        R"({"bundledNode":false,"engine":"quix-native","engineVersion":"1.0.0","protocolMajor":1,"protocolMinor":1,)"
        R"("quixBehaviorReference":"0.85.1","retry":{"baseDelayMs":2000,"enabled":true,"maxRetries":3}})");
}

TEST(NativeHostServiceRouting, ClockSyncGivesThreeOrderedReadingsAndTheWallTime)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("c", "clock.sync"));
    const JSON result = resultOf(host.takeOne());
    const double monotonic = *JSON::numberValue(JSON::member(result, "monotonic"));
    const double monotonicMs = *JSON::numberValue(JSON::member(result, "monotonicMs"));
    const double hostMonotonicMs = *JSON::numberValue(JSON::member(result, "hostMonotonicMs"));
    EXPECT_GT(monotonic, 0);
    EXPECT_LE(monotonic, monotonicMs);
    EXPECT_LE(monotonicMs, hostMonotonicMs);
    const std::string wallTime = text(result, "wallTime");
    EXPECT_EQ(wallTime.size(), 20u) << wallTime;
    EXPECT_EQ(wallTime.back(), 'Z');
    EXPECT_EQ(JSON::objectMembers(result).size(), 4u);
}

TEST(NativeHostServiceRouting, RetryConfigureReplacesTheSettingsOrChangesNothing)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("a", "retry.configure",
        JSON::makeObject({ { "enabled", JSON(false) }, { "maxRetries", JSON(0) }, { "baseDelayMs", JSON(1.5) } })));
    EXPECT_EQ(JSON::encodedText(resultOf(host.takeOne())),
        R"({"applied":true,"retry":{"baseDelayMs":1.5,"enabled":false,"maxRetries":0}})");

    host.send(host.commandFrame("b", "retry.configure",
        JSON::makeObject({ { "enabled", JSON(true) }, { "maxRetries", JSON(11) }, { "baseDelayMs", JSON(10) } })));
    EXPECT_EQ(failureOf(host.takeOne()),
        "invalid_params: Retry settings need enabled, maxRetries 0–10 and baseDelayMs from 1 to 60000");

    host.send(host.commandFrame("c", "runtime.info"));
    EXPECT_EQ(JSON::encodedText(JSON::member(resultOf(host.takeOne()), "retry")),
        R"({"baseDelayMs":1.5,"enabled":false,"maxRetries":0})");
}

TEST(NativeHostServiceRouting, DisplayResultReadChecksItsParametersAndAnswersWhileClosing)
{
    struct Case { const char* name; JSON params; const char* failure; };
    const Case cases[] = {
        {"no id", JSON::Object {}, "invalid_params: Invalid transfer id"},
        {"empty id", JSON::makeObject({ { "id", JSON("") } }), "invalid_params: Invalid transfer id"},
        {"id of 4097 bytes", JSON::makeObject({ { "id", JSON(std::string(4097, 'a')) } }), "invalid_params: Invalid transfer id"},
        {"negative offset", JSON::makeObject({ { "id", JSON("T") }, { "offset", JSON(-1) } }), "invalid_range: Invalid numeric range"},
        {"fractional offset", JSON::makeObject({ { "id", JSON("T") }, { "offset", JSON(1.5) } }), "invalid_range: Invalid numeric range"},
        {"offset past 128 MiB", JSON::makeObject({ { "id", JSON("T") }, { "offset", JSON(134217729) } }), "invalid_range: Invalid numeric range"},
        {"unknown transfer", JSON::makeObject({ { "id", JSON("T") }, { "offset", JSON(134217728) } }),
            "display_expired: The display transfer expired. Refresh the conversation to load it again."},
    };
    ServiceHarness host;
    host.handshake();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.send(host.commandFrame("d", "display.result.read", c.params));
        EXPECT_EQ(failureOf(host.takeOne()), c.failure);
    }
}

TEST(NativeHostServiceRouting, OnlyDisplayResultReadRunsOnceTheHostIsClosing)
{
    ServiceHarness host;
    host.handshake();
    // Admitted together with the shutdown, both commands run only after
    // `closing` is set.
    const auto executor = host.context.get_executor();
    (void)spawnTask(executor, host.service->handleFrame(host.commandFrame("read", "display.result.read", JSON::makeObject({ { "id", JSON("T") } }))), "frame");
    (void)spawnTask(executor, host.service->handleFrame(host.commandFrame("info", "runtime.info")), "frame");
    (void)spawnTask(executor, host.service->shutdown(), "shutdown");
    host.run();
    std::map<std::string, std::string> outcomes;
    for (const JSON& reply : host.take())
        outcomes[text(reply, "commandId")] = failureOf(reply);
    EXPECT_EQ(outcomes["read"], "display_expired: The display transfer expired. Refresh the conversation to load it again.");
    EXPECT_EQ(outcomes["info"], "closing: Host is shutting down");
}

} // namespace
} // namespace quix
