// "session.releaseDependents", "session.forget", "session.configure" and
// "session.close" on the service, with a workspace on disk.

#include "ReleaseHarness.h"
#include "WorkspaceHarness.h"

#include "Capture/TraceStore.h"
#include "ProviderValues/Profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

namespace quix {
namespace {

using test::failureOf;
using test::resultOf;
using test::runToEnd;
using test::ReleaseHarness;
using test::ReleaseProbe;
using test::resultOfReply;
using test::WorkspaceHarness;

using test::text;
using test::withSession;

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

// --- With loaded chats ---------------------------------------------------------

// Makes a loaded chat busy: a request of it is in flight.
void makeBusy(ReleaseHarness& host, const std::string& id)
{
    host.on(host.loaded(id), [](AgentSession& s) { s.addRequestPermit("attempt-1", std::make_shared<RequestPermit>()); });
}

void makeIdle(ReleaseHarness& host, const std::string& id)
{
    host.on(host.loaded(id), [](AgentSession& s) { s.removeRequestPermit("attempt-1"); });
}

std::string busyMessage(const std::string& name)
{
    return "side_budget_busy: Wait for \u201C" + name + "\u201D to finish its work and queued messages before changing this chat.";
}

TEST(SessionReleaseDependents, ABusyDependentIsNamedByItsDisplayName)
{
    const std::string long130 = std::string(125, 'n') + "\u00E9\u00E9\u00E9\u00E9\u00E9";
    const std::string first120 = std::string(120, 'n');
    struct Case {
        const char* name;
        JSON names;
        std::string expected;
    };
    const Case cases[] = {
        { "a display name", JSON::makeObject({ { "chat-1", JSON("Report") } }), busyMessage("Report") },
        { "no names", JSON(), busyMessage("chat-1") },
        { "a name that is not text", JSON::makeObject({ { "chat-1", JSON(5) } }), busyMessage("chat-1") },
        { "a name of 130 characters", JSON::makeObject({ { "chat-1", JSON(long130) } }), busyMessage(first120) },
        { "a name of combined characters", JSON::makeObject({ { "chat-1", JSON(std::string(119, 'x') + "e\u0301e\u0301") } }),
            busyMessage(std::string(119, 'x') + "e\u0301") },
    };
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    makeBusy(host, "chat-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON params = withSession("chat-1");
        if (!JSON::isNull(c.names))
            JSON::setMember(params, "names", c.names);
        EXPECT_EQ(test::failureOf(host.command("session.releaseDependents", params)), c.expected);
    }
    EXPECT_NE(host.loaded("chat-1"), nullptr);
    EXPECT_TRUE(host.takeUnloaded().empty());
}

TEST(SessionReleaseDependents, ManagedChildrenAreReleasedAndTheChatStays)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const auto child = host.openRuntime("child-1", "chat-1");
    ASSERT_EQ(host.failureOf(host.coordinator->callbacks.registerChild(child, Profile::parse(test::profileJSON()), "key-1",
                  host.loaded("chat-1"))),
        "none");

    const JSON result = resultOfReply(host.command("session.releaseDependents", withSession("chat-1")));
    EXPECT_EQ(JSON::encodedText(result), R"({"accepted":true,"released":["child-1"]})");
    EXPECT_EQ(host.loaded("child-1"), nullptr);
    EXPECT_NE(host.loaded("chat-1"), nullptr);
    EXPECT_TRUE(host.on(child, [](AgentSession& s) { return s.closed() && !s.journalPath(); }));
}

TEST(SessionForget, ASlimmingOfTheChatFinishesFirst)
{
    auto arrived = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    NativeHostService::Environment::Hooks hooks;
    hooks.beforeJournalDiskWork = [arrived, released] {
        arrived->set_value();
        released.wait();
    };
    ReleaseHarness host(std::move(hooks));
    resultOfReply(host.openChat("chat-1"));
    resultOfReply(host.command("session.close", withSession("chat-1")));
    std::future<void> slimming = arrived->get_future();
    host.send(host.commandFrame("slim", "journal.slim",
        withSession("chat-1", JSON::makeObject({ { "path", JSON((host.sessions / "chat-1.jsonl").native()) } }))));
    ASSERT_TRUE(test::waitUntil([&] {
        host.run();
        return slimming.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));

    // With nothing owed, forgetting needs no file work of its own: only the
    // slimming keeps it from answering at once.
    host.send(host.commandFrame("forget", "session.forget",
        withSession("chat-1", JSON::makeObject({ { "ancestorsRepaired", JSON(true) }, { "descendantsDeleted", JSON(true) } }))));
    host.run();
    EXPECT_TRUE(host.take().empty());

    release->set_value();
    std::vector<JSON> replies;
    ASSERT_TRUE(test::waitUntil([&] {
        host.run();
        for (JSON& frame : host.take())
            replies.push_back(std::move(frame));
        return replies.size() == 2;
    }));
    EXPECT_EQ(test::text(replies[0], "commandId"), "slim");
    EXPECT_EQ(test::text(replies[1], "commandId"), "forget");
    EXPECT_EQ(JSON::encodedText(resultOfReply(replies[1])), R"({"accepted":true})");
}

TEST(SessionForget, AnActiveChatIsNotForgottenAndStaysUsable)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    makeBusy(host, "chat-1");
    EXPECT_EQ(test::failureOf(host.command("session.forget", withSession("chat-1"))),
        "session_busy: Stop work and close/keep side chats before forgetting");
    EXPECT_TRUE(host.takeUnloaded().empty());
    ASSERT_NE(host.loaded("chat-1"), nullptr);
    makeIdle(host, "chat-1");
    EXPECT_TRUE(host.on(host.loaded("chat-1"), [](AgentSession& s) { return !s.closed() && s.configure(s.profile(), "key-2"); }));
}

TEST(SessionForget, AChatWithAnIdleChildIsNotForgottenWhenTheChildIsBusyAndNothingIsHeld)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const auto child = host.openRuntime("child-1", "chat-1");
    ASSERT_EQ(host.failureOf(host.coordinator->callbacks.registerChild(child, Profile::parse(test::profileJSON()), "key-1",
                  host.loaded("chat-1"))),
        "none");
    makeBusy(host, "child-1");
    EXPECT_EQ(test::failureOf(host.command("session.forget", withSession("chat-1"))),
        "session_busy: Stop work and close/keep side chats before forgetting");
    // The chat passed its check before the child failed its own; it is given
    // back.
    EXPECT_FALSE(host.on(host.loaded("chat-1"), [](AgentSession& s) { return s.closed(); }));
    EXPECT_NE(host.loaded("child-1"), nullptr);
}

TEST(SessionForget, AnIdleLoadedChatIsUnloadedWithItsChildrenAndCaptures)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const auto chat = host.loaded("chat-1");
    const auto child = host.openRuntime("child-1", "chat-1");
    ASSERT_EQ(host.failureOf(host.coordinator->callbacks.registerChild(child, Profile::parse(test::profileJSON()), "key-1", chat)),
        "none");
    ASSERT_TRUE(runToEnd(host.context, [](std::shared_ptr<TraceStore> traces) -> asio::awaitable<void> {
        Profile profile;
        co_await traces->beginAttempt("chat-1", "t-1", profile, "turn", "{}", {}, {}, "A-1", std::nullopt);
    }(host.service->traces())));
    const std::int64_t sequence = host.on(chat, [](AgentSession& s) { return s.sequence(); });

    EXPECT_EQ(JSON::encodedText(resultOfReply(host.command("session.forget", withSession("chat-1")))), R"({"accepted":true})");
    EXPECT_EQ(host.loaded("chat-1"), nullptr);
    EXPECT_EQ(host.loaded("child-1"), nullptr);
    const std::vector<JSON> unloaded = host.takeUnloaded();
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(JSON::member(unloaded[0], "sessionId"), JSON("chat-1"));
    EXPECT_EQ(JSON::member(unloaded[0], "seq"), JSON(sequence));
    bool captured = true;
    ASSERT_TRUE(runToEnd(host.context, [](std::shared_ptr<TraceStore> traces, bool* captured) -> asio::awaitable<void> {
        *captured = (co_await traces->trace("A-1")).has_value();
    }(host.service->traces(), &captured)));
    EXPECT_FALSE(captured);
}

TEST(SessionClose, AnIdleChatIsUnloadedWithItsEvent)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const auto chat = host.loaded("chat-1");
    const std::int64_t sequence = host.on(chat, [](AgentSession& s) { return s.sequence(); });

    EXPECT_EQ(JSON::encodedText(resultOfReply(host.command("session.close", withSession("chat-1")))), R"({"accepted":true})");
    const std::vector<JSON> unloaded = host.takeUnloaded();
    ASSERT_EQ(unloaded.size(), 1u);
    EXPECT_EQ(JSON::encodedText(unloaded[0]),
        JSON::encodedText(JSON::makeObject({
            { "v", JSON(1) },
            { "kind", JSON("event") },
            { "hostEpoch", JSON(host.service->hostEpoch()) },
            { "sessionId", JSON("chat-1") },
            { "seq", JSON(sequence) },
            { "type", JSON("session.unloaded") },
            { "payload", JSON(JSON::Object {}) },
        })));
    EXPECT_EQ(host.loaded("chat-1"), nullptr);
    EXPECT_TRUE(host.on(chat, [](AgentSession& s) { return s.closed() && !s.journalPath(); }));
    EXPECT_EQ(test::failureOf(host.command("session.close", withSession("chat-1"))), "session_missing: Session runtime is not loaded");
}

// A change the chat's sink noted while another chat's window was open goes
// with the chat: no "session.changed" names a chat after its unload.
TEST(SessionClose, AChangeNotedDuringAnOpenWindowIsNotAnnouncedAfterTheUnload)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    host.advance(std::chrono::milliseconds(16));
    host.run();
    host.events.clear();
    (void)host.take();

    ASSERT_TRUE(runToEnd(host.context, host.service->markChanged("other", 1)));
    host.service->changeSink()("chat-1", 40);
    host.run();
    EXPECT_EQ(JSON::encodedText(resultOfReply(host.command("session.close", withSession("chat-1")))), R"({"accepted":true})");
    host.advance(std::chrono::milliseconds(16));
    host.run();
    std::vector<JSON> events = std::move(host.events);
    for (JSON& frame : host.take())
        events.push_back(std::move(frame));
    std::vector<std::string> changed;
    for (const JSON& event : events)
        if (text(event, "type") == "session.changed")
            changed.push_back(text(event, "sessionId"));
    EXPECT_EQ(changed, std::vector<std::string> { "other" });
}

TEST(SessionClose, ABusyChatOrABusyOwnedChildKeepsItLoaded)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    makeBusy(host, "chat-1");
    EXPECT_EQ(test::failureOf(host.command("session.close", withSession("chat-1"))),
        "session_busy: Stop work and close/keep side chats before unloading");
    makeIdle(host, "chat-1");

    const auto child = host.openRuntime("child-1", "chat-1");
    ASSERT_EQ(host.failureOf(host.coordinator->callbacks.registerChild(child, Profile::parse(test::profileJSON()), "key-1",
                  host.loaded("chat-1"))),
        "none");
    makeBusy(host, "child-1");
    EXPECT_EQ(test::failureOf(host.command("session.close", withSession("chat-1"))),
        "session_busy: Wait for managed work and close loaded side sessions before unloading their budget owner");
    EXPECT_NE(host.loaded("chat-1"), nullptr);
    EXPECT_TRUE(host.takeUnloaded().empty());

    makeIdle(host, "child-1");
    resultOfReply(host.command("session.close", withSession("chat-1")));
    EXPECT_EQ(host.loaded("chat-1"), nullptr);
}

TEST(SessionClose, AReplacedRuntimeIsNotLoaded)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const auto stale = host.openRuntime("chat-2");
    EXPECT_EQ(host.failureOf(ReleaseProbe::closeSession(host.service, "chat-1", stale)), "session_missing: Session runtime is not loaded");
    EXPECT_NE(host.loaded("chat-1"), nullptr);
    EXPECT_FALSE(host.on(stale, [](AgentSession& s) { return s.closed(); }));
}

// --- session.configure -------------------------------------------------------

JSON configure(ReleaseHarness& host, JSON params)
{
    return host.command("session.configure", withSession("chat-1", std::move(params)));
}

std::size_t inputsChangedEvents(ReleaseHarness& host)
{
    return host.on(host.loaded("chat-1"), [](AgentSession& s) {
        return static_cast<std::size_t>(std::ranges::count_if(s.events(), [](const JSON& event) {
            return JSON::member(event, "type") == JSON("context.inputs-changed");
        }));
    });
}

TEST(SessionConfigure, CostLimitsAndProfiles)
{
    const JSON usd = JSON::makeObject({ { "usd", JSON(12.5) } });
    const auto limit = [](JSON value) { return JSON::makeObject({ { "costLimit", std::move(value) } }); };
    struct Case {
        const char* name;
        JSON params;
        std::string outcome; // the result, or "code: message"
        std::optional<double> limitAfter;
    };
    const Case cases[] = {
        { "nothing", JSON::Object {}, "invalid_profile: Profile must be an object", std::nullopt },
        { "a null limit is no change", limit(JSON()), "invalid_profile: Profile must be an object", std::nullopt },
        { "a limit", limit(usd), R"({"accepted":true,"applied":true})", 12.5 },
        { "the largest limit", limit(JSON::makeObject({ { "usd", JSON(1'000'000) } })), R"({"accepted":true,"applied":true})", 1'000'000 },
        { "above the largest", limit(JSON::makeObject({ { "usd", JSON(1'000'000.5) } })),
            "invalid_params: A cost limit must be a positive amount of US dollars", 1'000'000 },
        { "zero", limit(JSON::makeObject({ { "usd", JSON(0) } })), "invalid_params: A cost limit must be a positive amount of US dollars",
            1'000'000 },
        { "a number", limit(JSON(5)), "invalid_params: costLimit must be an object with a usd amount or null", 1'000'000 },
        { "an empty object removes it", limit(JSON::Object {}), R"({"accepted":true,"applied":true})", std::nullopt },
        { "a profile without a key", JSON::makeObject({ { "profile", test::profileJSON() } }),
            "credential_unavailable: Save a valid LiteLLM API key in the native configuration vault.", std::nullopt },
        { "the same profile with a limit", JSON::makeObject({ { "profile", test::profileJSON() }, { "apiKey", JSON("key-2") }, { "costLimit", usd } }),
            R"({"accepted":true,"applied":true})", 12.5 },
    };
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON reply = configure(host, c.params);
        if (JSON::member(reply, "ok") == JSON(true))
            EXPECT_EQ(JSON::encodedText(JSON::member(reply, "result")), c.outcome);
        else
            EXPECT_EQ(test::failureOf(reply), c.outcome);
        EXPECT_EQ(host.on(host.loaded("chat-1"), [](AgentSession& s) -> std::optional<double> { return s.costLimitUSD(); }), c.limitAfter);
    }
    EXPECT_EQ(host.on(host.loaded("chat-1"), [](AgentSession& s) -> std::string { return s.apiKey(); }), "key-2");
}

TEST(SessionConfigure, GrantsAreAppliedOnlyWithAnAcceptedCommand)
{
    const JSON grants = JSON::makeArray({ JSON::makeObject({ { "model", JSON("model-b") } }) });
    const auto with = [&grants](std::initializer_list<std::pair<std::string, JSON>> members) {
        JSON params = JSON::makeObject({ { "subagentModels", grants } });
        for (const auto& [key, value] : members)
            JSON::setMember(params, key, value);
        return params;
    };
    struct Case {
        const char* name;
        JSON params;
        std::string failure;
    };
    const Case refused[] = {
        { "not a list", JSON::makeObject({ { "subagentModels", JSON("model-b") } }), "invalid_params: Invalid subagentModels" },
        { "a repeated model",
            JSON::makeObject({ { "subagentModels", JSON::makeArray({ JSON::makeObject({ { "model", JSON("m") } }),
                                                       JSON::makeObject({ { "model", JSON("m") } }) }) } }),
            "subagent_model: Duplicate model grant" },
        { "with a bad cost limit", with({ { "costLimit", JSON(5) } }), "invalid_params: costLimit must be an object with a usd amount or null" },
        { "with a profile that is not one", with({ { "profile", JSON("p-1") } }), "invalid_profile: Profile must be an object" },
        { "with a profile without its key", with({ { "profile", test::profileJSON() } }),
            "credential_unavailable: Save a valid LiteLLM API key in the native configuration vault." },
        { "with another model on the profile", with({ { "profile", test::profileJSON("model-z") }, { "apiKey", JSON("key-2") } }),
            "session_conflict: Changed API, endpoint or model requires a separately bound session" },
    };
    ReleaseHarness host;
    resultOfReply(host.openChat("chat-1"));
    const std::size_t before = inputsChangedEvents(host);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::failureOf(configure(host, c.params)), c.failure);
        EXPECT_TRUE(host.on(host.loaded("chat-1"), [](AgentSession& s) { return s.subagentModelGrants().empty(); }));
        EXPECT_EQ(inputsChangedEvents(host), before);
    }

    EXPECT_EQ(JSON::encodedText(resultOfReply(configure(host, with({ { "costLimit", JSON::makeObject({ { "usd", JSON(3) } }) } })))),
        R"({"accepted":true,"applied":true})");
    EXPECT_EQ(host.on(host.loaded("chat-1"), [](AgentSession& s) { return s.subagentModelGrants().size(); }), 1u);
    EXPECT_EQ(inputsChangedEvents(host), before + 1);
    // The same grants again change nothing.
    resultOfReply(configure(host, with({})));
    EXPECT_EQ(inputsChangedEvents(host), before + 1);
}

} // namespace
} // namespace quix
