// "session.releaseDependents", "session.forget", "session.configure" and
// "session.close" on the service, with a workspace on disk.

#include "WorkspaceHarness.h"

#include "Capture/TraceStore.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quix {
namespace {

using test::failureOf;
using test::resultOf;
using test::runToEnd;
using test::WorkspaceHarness;

JSON withSession(const std::string& sessionId, JSON params = JSON::Object {})
{
    JSON::setMember(params, "sessionId", JSON(sessionId));
    return params;
}

// Starts a captured request of the chat in the host's trace store.
void captureAttempt(WorkspaceHarness& host, const std::string& sessionId, const std::string& attemptId)
{
    Profile profile;
    profile.model = "gpt-5";
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    ASSERT_TRUE(runToEnd(host.context, host.service->traces()->beginAttempt(sessionId, "t-1", profile, "turn", "{}", {}, {},
        attemptId, std::nullopt)));
}

bool hasTrace(WorkspaceHarness& host, const std::string& attemptId)
{
    bool found = false;
    EXPECT_TRUE(runToEnd(host.context, [](std::shared_ptr<TraceStore> traces, std::string id, bool* found) -> asio::awaitable<void> {
        *found = (co_await traces->trace(std::move(id))).has_value();
    }(host.service->traces(), attemptId, &found)));
    return found;
}

// A journal of a chat that is not loaded, holding custom records of the
// given types.
void writeJournal(WorkspaceHarness& host, const std::string& sessionId, const std::vector<const char*>& customTypes)
{
    std::ofstream file(host.sessions / (sessionId + ".jsonl"));
    file << R"({"type":"session","version":3,"id":")" << sessionId << R"("})" << '\n';
    for (const char* type : customTypes)
        file << R"({"type":"custom","customType":")" << type << R"(","data":{"parentSessionId":"p-1"}})" << '\n';
}

TEST(SessionReleaseDependents, AChatWithoutDependentsReleasesNothingAndSaysNothing)
{
    WorkspaceHarness host;
    resultOf(host.open());
    const JSON reply = host.command("session.releaseDependents", withSession("chat-1"));
    EXPECT_EQ(JSON::encodedText(resultOf(reply)), R"({"accepted":true,"released":[]})");
    EXPECT_TRUE(host.take().empty());
}

TEST(SessionForget, AChatThatIsNotLoadedIsForgottenWithItsCaptures)
{
    WorkspaceHarness host;
    resultOf(host.open());
    writeJournal(host, "chat-1", {});
    captureAttempt(host, "chat-1", "A-1");
    captureAttempt(host, "chat-2", "B-1");

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("session.forget", withSession("chat-1")))), R"({"accepted":true})");
    EXPECT_TRUE(host.take().empty());
    EXPECT_FALSE(hasTrace(host, "A-1"));
    EXPECT_TRUE(hasTrace(host, "B-1"));
    // Forgetting deletes no file.
    EXPECT_TRUE(std::filesystem::exists(host.sessions / "chat-1.jsonl"));
}

TEST(SessionForget, AChatWhoseFamilyIsOwedAccountingIsRefusedBeforeAnythingChanges)
{
    const std::string refusal = "forget_unavailable: This host cannot yet update the budgets of a chat's delegated agents "
                                "or shared-budget parents, so nothing was forgotten";
    struct Case {
        const char* name;
        std::vector<const char*> records;
        JSON flags;
        bool refused;
    };
    const Case cases[] = {
        { "no journal at all", {}, JSON::Object {}, false },
        { "a fork", { "quix-app.fork-origin.v1" }, JSON::Object {}, true },
        { "a side conversation", { "quix-app.side-origin.v1" }, JSON::Object {}, true },
        { "a fork whose ancestors were repaired", { "quix-app.fork-origin.v1" },
            JSON::makeObject({ { "ancestorsRepaired", JSON(true) } }), false },
        { "a chat that delegated work", { "quix-app.subagent-call.v1" }, JSON::Object {}, true },
        { "a chat that delegated work, its descendants deleted", { "quix-app.subagent-call.v1" },
            JSON::makeObject({ { "descendantsDeleted", JSON(true) } }), false },
        { "flags that are not true", { "quix-app.subagent-call.v1" },
            JSON::makeObject({ { "descendantsDeleted", JSON("true") }, { "ancestorsRepaired", JSON(1) } }), true },
        { "both, with both flags", { "quix-app.side-origin.v1", "quix-app.family-run.v1" },
            JSON::makeObject({ { "descendantsDeleted", JSON(true) }, { "ancestorsRepaired", JSON(true) } }), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceHarness host;
        resultOf(host.open());
        if (!c.records.empty())
            writeJournal(host, "chat-1", c.records);
        captureAttempt(host, "chat-1", "A-1");
        const JSON reply = host.command("session.forget", withSession("chat-1", c.flags));
        if (c.refused) {
            EXPECT_EQ(failureOf(reply), refusal) << JSON::encodedText(reply);
            EXPECT_TRUE(hasTrace(host, "A-1"));
        } else {
            EXPECT_EQ(JSON::encodedText(resultOf(reply)), R"({"accepted":true})");
            EXPECT_FALSE(hasTrace(host, "A-1"));
        }
    }
}

} // namespace
} // namespace quix
