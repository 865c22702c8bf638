// The budget commands through the real host binary and the loopback
// gateway: a chat that takes part in a family budget has its attempts
// admitted, dispatched and settled in its journal; the attempt whose cost
// the gateway never reported is listed, the application's captured cost
// settles it, and a host killed afterwards leaves a journal that a fresh
// host replays to the same accounting.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Journal/SessionJournal.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <csignal>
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

constexpr const char* attemptType = "quix-app.budget-attempt.v1";

std::vector<JSON> accountingRecords(const std::filesystem::path& journal, const std::string& customType)
{
    std::vector<JSON> found;
    for (const JSON& record : test::records(journal)) {
        if (JSON::stringValue(JSON::member(record, "customType")) == customType)
            found.push_back(JSON::member(record, "data"));
    }
    return found;
}

// An earlier attempt of the chat that never went out: its record is what
// makes the chat account its requests attempt by attempt.
void writeEarlierAttempt(const std::filesystem::path& journal)
{
    const std::unique_ptr<SessionJournal> writer = SessionJournal::open(journal, "chat-1", std::nullopt);
    const JSON scope = JSON::makeObject({ { "sourceSessionID", JSON("chat-1") }, { "budgetOwnerSessionID", JSON("chat-1") },
        { "turnID", JSON("t-0") }, { "executionID", JSON("e-0") }, { "purpose", JSON("turn") }, { "ownerGeneration", JSON(0) } });
    writer->append(JSON::makeObject({
                       { "type", JSON("custom") },
                       { "customType", JSON(attemptType) },
                       { "data", JSON::makeObject({ { "attemptId", JSON("earlier") }, { "sourceSessionId", JSON("chat-1") },
                                     { "budgetOwnerSessionId", JSON("chat-1") }, { "purpose", JSON("turn") },
                                     { "state", JSON("not_dispatched") }, { "scope", scope }, { "accountingRevision", JSON(1) } }) },
                   }),
        "earlier-attempt", SessionJournal::Sync::Yes);
}

JSON message(const std::string& turnId, const std::string& body)
{
    return JSON::makeObject({ { "clientTurnId", JSON(turnId) }, { "text", JSON(body) } });
}

// An empty evidence list answers the chat's cost payload.
JSON costOf(ProtocolDriver& host)
{
    return resultOf(host.command("budget.reconcile", JSON::makeObject({ { "evidence", JSON(JSON::Array {}) } }),
        std::string("chat-1")));
}

TEST(BudgetCommands, CapturedCostsSettleTheAttemptsTheGatewayLeftUnreported)
{
    fakegateway::FakeGateway gateway;
    gateway.start();
    Project project;
    const std::filesystem::path journal = project.journal("chat-1");
    {
        ProtocolDriver first(test::isolatedHost(project));
        ASSERT_EQ(text(first.hello(), "kind"), "ready");
        (void)resultOf(first.command("workspace.open", project.workspace()));
        (void)resultOf(first.command("session.open", openChat("chat-1", gateway.baseURL())));
        ASSERT_TRUE(first.sendShutdown());
        (void)first.waitForExit();
    }
    writeEarlierAttempt(journal);

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL(), journal)));

    // The gateway answers without a cost: the attempt stays unreported.
    gateway.enqueue(fakegateway::ResponsesStream().text("Done.", 1).reply());
    (void)resultOf(host.command("turn.submit", message("t-1", "hello"), std::string("chat-1")));
    ASSERT_TRUE(test::waitUntil([&] {
        return text(test::snapshot(host, gateway.baseURL()), "state") == "idle"
            && accountingRecords(journal, "quix-app.cost.v1").size() == 1;
    }));

    // Admitted, dispatched, then its cost: one unreported request.
    std::vector<JSON> attempts = accountingRecords(journal, attemptType);
    ASSERT_EQ(attempts.size(), 3U);
    const JSON admission = attempts[2];
    const std::string attemptId = *JSON::stringValue(JSON::member(admission, "attemptId"));
    EXPECT_EQ(text(attempts[1], "state"), "admitted");
    EXPECT_EQ(text(admission, "state"), "dispatched");
    const JSON scope = JSON::member(admission, "scope");
    EXPECT_EQ(text(scope, "turnID"), "t-1");
    const JSON unreported = accountingRecords(journal, "quix-app.cost.v1")[0];
    EXPECT_EQ(JSON::integerValue(JSON::member(unreported, "unreported")), 1);
    EXPECT_EQ(JSON::member(unreported, "scope"), scope);

    const JSON listed = resultOf(host.command("budget.attempts", JSON::Object {}, std::string("chat-1")));
    EXPECT_EQ(JSON::encodedText(listed), R"({"attemptIds":[")" + attemptId + R"("],"next":null})");

    // Evidence that names another turn stops the chat's family requests;
    // here the application sends what it captured.
    const JSON evidence = JSON::makeObject({
        { "attemptId", JSON(attemptId) },
        { "requestScope", scope },
        { "sessionId", JSON("chat-1") },
        { "turnId", JSON("t-1") },
        { "purpose", JSON("turn") },
        { "outcome", JSON("completed") },
        { "usage", JSON::makeObject({ { "inputIncludingCache", JSON(40) }, { "output", JSON(2) } }) },
        { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON("reported") }, { "usd", JSON(0.0125) } }) } }) },
    });
    const JSON payload = resultOf(host.command("budget.reconcile",
        JSON::makeObject({ { "evidence", JSON::makeArray({ evidence }) } }), std::string("chat-1")));
    EXPECT_DOUBLE_EQ(*JSON::numberValue(JSON::member(payload, "spentUSD")), 0.0125);
    EXPECT_EQ(JSON::integerValue(JSON::member(payload, "reportedRequests")), 1);
    EXPECT_EQ(JSON::integerValue(JSON::member(payload, "unreportedRequests")), 0);
    const std::vector<JSON> updates = accountingRecords(journal, "quix-app.cost-update.v1");
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_EQ(JSON::numberValue(JSON::member(JSON::member(updates[0], "usage"), "input")), 40);
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("budget.attempts", JSON::Object {}, std::string("chat-1")))),
        R"({"attemptIds":[],"next":null})");

    // The same evidence again writes nothing.
    (void)resultOf(host.command("budget.reconcile", JSON::makeObject({ { "evidence", JSON::makeArray({ evidence }) } }),
        std::string("chat-1")));
    EXPECT_EQ(accountingRecords(journal, "quix-app.cost-update.v1").size(), 1U);

    // Killed outright; a fresh host replays the journal to the same spend.
    host.sendSignal(SIGKILL);
    (void)host.waitForExit();
    ProtocolDriver fresh(test::isolatedHost(project));
    ASSERT_EQ(text(fresh.hello(), "kind"), "ready");
    (void)resultOf(fresh.command("workspace.open", project.workspace()));
    (void)resultOf(fresh.command("session.open", openChat("chat-1", gateway.baseURL(), journal)));
    EXPECT_EQ(JSON::encodedText(costOf(fresh)), JSON::encodedText(payload));
    EXPECT_EQ(JSON::encodedText(resultOf(fresh.command("budget.attempts", JSON::Object {}, std::string("chat-1")))),
        R"({"attemptIds":[],"next":null})");

    // A capture that disagrees with the chat's record stops the chat's
    // family requests for good.
    JSON wrong = evidence;
    JSON::setMember(wrong, "turnId", JSON("t-9"));
    EXPECT_EQ(failureOf(fresh.command("budget.reconcile", JSON::makeObject({ { "evidence", JSON::makeArray({ wrong }) } }),
                  std::string("chat-1"))),
        "accounting_damaged: Attempt accounting is inconsistent; no further family requests may be sent");
    ASSERT_TRUE(fresh.sendShutdown());
    (void)fresh.waitForExit();
}

} // namespace
} // namespace quix
