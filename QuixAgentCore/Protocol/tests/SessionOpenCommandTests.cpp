// "session.open" and "journal.slim" on the service, with a workspace open on
// real folders, real journals and the journal pool's real threads.

#include "ServiceHarness.h"

#include "Journal/JournalReplayAppliers.h"
#include "Journal/JournalSlimming.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/ParameterChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace quix::test {

// The service's runtime table and operations, as the tests look at them.
struct RuntimeProbe {
    static std::shared_ptr<AgentSession> loaded(NativeHostService& service, const std::string& id)
    {
        const auto found = service.sessions_.find(id);
        return found == service.sessions_.end() ? nullptr : found->second;
    }
    static const std::map<std::string, std::pair<Profile, std::string>>& profiles(NativeHostService& service)
    {
        return service.profiles_;
    }
    // What "retry.configure" stores, without the command's own hops.
    static void setRetrySettings(NativeHostService& service, QuixProviderRules::RetrySettings settings)
    {
        service.retrySettings_ = settings;
    }
    static bool opening(NativeHostService& service, const std::string& id)
    {
        return service.runtimesOpening_.contains(id);
    }
    static asio::awaitable<void> applyRetrySettings(std::shared_ptr<NativeHostService> service,
        std::shared_ptr<AgentSession> session)
    {
        co_await service->onStrand(service->applyRetrySettings(std::move(session)));
    }
    static asio::awaitable<void> unloadSettledChildren(std::shared_ptr<NativeHostService> service, std::string owner)
    {
        co_await service->onStrand(service->unloadSettledChildren(std::move(owner)));
    }
};

namespace {

std::shared_ptr<const JournalReplayAppliers> hostAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addUnkeyedCostObserver(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

// Holds the journal pool's next slimming at its start until released.
struct DiskWorkGate {
    std::atomic<int> arrived { 0 };
    std::promise<void> release;
    std::shared_future<void> released { release.get_future().share() };
};

NativeHostService::Environment environmentWith(const std::shared_ptr<DiskWorkGate>& gate)
{
    NativeHostService::Environment environment;
    environment.journalAppliers = hostAppliers();
    environment.hooks.beforeJournalDiskWork = [gate] {
        gate->arrived += 1;
        gate->released.wait();
    };
    return environment;
}

JSON profileJSON(const std::string& id = "p-1", const std::string& model = "model-a")
{
    return JSON::makeObject({
        { "id", JSON(id) },
        { "api", JSON("openai-responses") },
        { "modelId", JSON(model) },
        { "providerId", JSON("litellm") },
        { "baseUrl", JSON("http://127.0.0.1:4000/v1") },
        { "contextWindow", JSON(200000) },
        { "maxOutputTokens", JSON(8192) },
    });
}

class SessionOpenCommandTest : public ::testing::Test {
protected:
    SessionOpenCommandTest()
    {
        std::filesystem::create_directories(project);
        harness.handshake();
        const JSON opened = command("workspace.open",
            JSON::makeObject({ { "cwd", JSON(project.native()) }, { "directory", JSON(sessions.native()) } }));
        EXPECT_EQ(JSON::member(opened, "ok"), JSON(true)) << JSON::encodedText(opened);
    }

    ~SessionOpenCommandTest() override
    {
        // A slimming still held would keep the pool waiting forever.
        try {
            gate->release.set_value();
        } catch (const std::future_error&) {
        }
    }

    std::string nextCommandId() { return "c-" + std::to_string(++commands); }

    // Sends one command and waits for its reply.
    JSON command(const std::string& method, JSON params)
    {
        harness.send(harness.commandFrame(nextCommandId(), method, std::move(params)));
        EXPECT_TRUE(waitUntil([&] {
            harness.run();
            return !harness.outputs.empty();
        }));
        return harness.takeOne();
    }

    // Waits until `count` replies arrived, and returns them by command id.
    std::map<std::string, JSON> replies(std::size_t count)
    {
        std::map<std::string, JSON> byId;
        EXPECT_TRUE(waitUntil([&] {
            harness.run();
            for (JSON& frame : harness.take())
                if (text(frame, "kind") == "reply")
                    byId[text(frame, "commandId")] = std::move(frame);
            return byId.size() >= count;
        }));
        return byId;
    }

    JSON openParams(const std::string& sessionId, JSON extra = JSON::Object {})
    {
        JSON params = JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "profile", profileJSON() },
            { "apiKey", JSON("key-1") } });
        for (const JSONMember& member : JSON::objectMembers(extra).members())
            JSON::setMember(params, member.key, member.value);
        return params;
    }

    JSON open(const std::string& sessionId, JSON extra = JSON::Object {})
    {
        return command("session.open", openParams(sessionId, std::move(extra)));
    }

    // An open of a chat whose journal exists.
    JSON reopenParams(const std::string& sessionId)
    {
        return openParams(sessionId, JSON::makeObject({ { "path", JSON((sessions / (sessionId + ".jsonl")).native()) } }));
    }

    JSON slimParams(const std::string& sessionId)
    {
        return JSON::makeObject(
            { { "sessionId", JSON(sessionId) }, { "path", JSON((sessions / (sessionId + ".jsonl")).native()) } });
    }

    // A chat's journal on disk, with no runtime of it left open; `records`
    // are appended after its opening.
    void writeClosedChat(const std::string& sessionId, std::vector<JSON> records = {})
    {
        AgentSession::OpenParameters parameters;
        parameters.sessionID = sessionId;
        parameters.profile = Profile::parse(profileJSON());
        parameters.apiKey = "key-1";
        parameters.cwd = project;
        parameters.directory = sessions;
        parameters.journalAppliers = hostAppliers();
        parameters.displayClock = [] { return 0.0; };
        ASSERT_TRUE(runToEnd(harness.context, [](asio::any_io_executor executor, AgentSession::OpenParameters parameters, std::vector<JSON> records) -> asio::awaitable<void> {
            const std::shared_ptr<AgentSession> session = co_await AgentSession::open(executor, std::move(parameters));
            co_await session->perform([&records](AgentSession& s) {
                int index = 0;
                for (JSON& record : records)
                    s.journal()->append(std::move(record), "extra-" + std::to_string(++index), SessionJournal::Sync::Yes);
            });
            co_await session->close();
        }(harness.context.get_executor(), std::move(parameters), std::move(records))));
    }

    std::shared_ptr<AgentSession> loaded(const std::string& id) { return RuntimeProbe::loaded(*harness.service, id); }

    template<class Operation>
    auto on(const std::shared_ptr<AgentSession>& session, Operation operation)
    {
        std::optional<std::invoke_result_t<Operation&, AgentSession&>> result;
        EXPECT_TRUE(runToEnd(harness.context, [](std::shared_ptr<AgentSession> session, Operation operation, auto* result) -> asio::awaitable<void> {
            result->emplace(co_await session->perform(std::move(operation)));
        }(session, std::move(operation), &result)));
        return std::move(*result);
    }

    TempDir folder;
    std::filesystem::path base { resolvedFileURL(folder.path().native()) };
    std::filesystem::path project { base / "project" };
    std::filesystem::path sessions { base / "state" / "sessions" };
    std::shared_ptr<DiskWorkGate> gate { std::make_shared<DiskWorkGate>() };
    ServiceHarness harness { environmentWith(gate) };
    int commands { 0 };
};

JSON resultOf(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

JSON sessionOpenOutcome()
{
    return JSON::makeObject({ { "slimmed", JSON(false) }, { "reason", JSON("session-open") },
        { "bytesBefore", JSON(0) }, { "bytesAfter", JSON(0) }, { "recordsRemoved", JSON(0) } });
}

// --- session.open ------------------------------------------------------------

TEST_F(SessionOpenCommandTest, ANewChatGetsItsJournalInTheSessionDirectoryAndAnswersItsSnapshot)
{
    const JSON result = resultOf(open("chat-1"));

    EXPECT_TRUE(std::filesystem::is_regular_file(sessions / "chat-1.jsonl"));
    EXPECT_EQ(JSON::member(result, "sessionId"), JSON("chat-1"));
    EXPECT_EQ(JSON::member(result, "captureMode"), JSON("memory"));
    EXPECT_EQ(JSON::member(result, "path"), JSON((sessions / "chat-1.jsonl").native()));
    EXPECT_EQ(JSON::member(result, "profileId"), JSON("p-1"));
    EXPECT_EQ(JSON::member(result, "toolMode"), JSON("editing"));
    EXPECT_EQ(JSON::member(result, "state"), JSON("idle"));
    ASSERT_NE(loaded("chat-1"), nullptr);
    EXPECT_EQ(RuntimeProbe::profiles(*harness.service).at("chat-1").second, "key-1");
    EXPECT_FALSE(on(loaded("chat-1"), [](AgentSession& s) { return s.toolsDisabled(); }));
}

TEST_F(SessionOpenCommandTest, ARepeatedOpenKeepsTheFirstProfileKeyAndToolMode)
{
    resultOf(open("chat-1", JSON::makeObject({ { "toolMode", JSON("read-only") } })));
    const std::shared_ptr<AgentSession> first = loaded("chat-1");

    const JSON again = resultOf(command("session.open",
        JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "profile", profileJSON("p-1", "model-b") },
            { "apiKey", JSON("key-2") }, { "toolMode", JSON("editing") } })));

    EXPECT_EQ(loaded("chat-1"), first);
    EXPECT_EQ(JSON::member(again, "toolMode"), JSON("read-only"));
    EXPECT_EQ(JSON::member(JSON::member(again, "activity"), "model"), JSON("model-a"));
    EXPECT_EQ(RuntimeProbe::profiles(*harness.service).at("chat-1").second, "key-1");
}

TEST_F(SessionOpenCommandTest, ARepeatedOpenOnAnotherProfileIdConflictsUnlessItNamesNone)
{
    resultOf(open("chat-1"));

    EXPECT_EQ(failureOf(command("session.open",
                  JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "profile", profileJSON("p-2") } }))),
        "session_conflict: This chat is open on another connection. Close it before opening it on this one.");
    resultOf(command("session.open", JSON::makeObject({ { "sessionId", JSON("chat-1") } })));
    resultOf(command("session.open", JSON::makeObject({ { "sessionId", JSON("chat-1") },
                                         { "profile", JSON::makeObject({ { "id", JSON(7) } }) } })));
}

TEST_F(SessionOpenCommandTest, RefusalsBeforeTheOpenLeaveNothingLoadedAndNoJournal)
{
    struct Case {
        const char* name;
        JSON extra;
        const char* failure;
    };
    const std::vector<Case> cases {
        { "tool mode", JSON::makeObject({ { "toolMode", JSON("readonly") } }), "tool_mode: Unknown tool mode" },
        { "background task", JSON::makeObject({ { "backgroundTask", JSON(7) } }), "invalid_params: Unknown background task" },
        { "unknown purpose", JSON::makeObject({ { "backgroundTask", JSON("summary") } }), "invalid_params: Unknown background task" },
        { "cost limit amount", JSON::makeObject({ { "costLimit", JSON::makeObject({ { "usd", JSON(-1) } }) } }),
            "invalid_params: A cost limit must be a positive amount of US dollars" },
        { "cost limit value", JSON::makeObject({ { "costLimit", JSON(5) } }),
            "invalid_params: costLimit must be an object with a usd amount or null" },
        { "cost seed", JSON::makeObject({ { "costSeed", JSON::makeObject({ { "usd", JSON(-1) } }) } }),
            "invalid_params: costSeed must carry a non-negative usd amount and request counts" },
        { "capture mode", JSON::makeObject({ { "captureMode", JSON("disk") } }), "invalid_mode: Choose off, memory or persist" },
        { "grants", JSON::makeObject({ { "subagentModels", JSON(5) } }), "invalid_params: Invalid subagentModels" },
        { "grant element", JSON::makeObject({ { "subagentModels", JSON::makeArray({ JSON("model-b") }) } }),
            "invalid_params: Invalid subagentModels" },
        { "profile", JSON::makeObject({ { "profile", JSON() } }), "invalid_profile: Profile must be an object" },
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string id = "refused-" + std::to_string(++index);
        EXPECT_EQ(failureOf(open(id, c.extra)), c.failure) << c.name;
        EXPECT_EQ(loaded(id), nullptr) << c.name;
        EXPECT_FALSE(std::filesystem::exists(sessions / (id + ".jsonl"))) << c.name;
    }
}

TEST_F(SessionOpenCommandTest, ToolsFollowTheModeTheConnectionTestAndTheBackgroundPurpose)
{
    struct Case {
        const char* name;
        JSON extra;
        const char* toolMode;
        bool toolsDisabled;
    };
    const std::vector<Case> cases {
        { "tool mode not a text", JSON::makeObject({ { "toolMode", JSON(42) } }), "editing", false },
        { "no background task", JSON::makeObject({ { "backgroundTask", JSON() } }), "editing", false },
        { "connection test as text", JSON::makeObject({ { "connectionTest", JSON("true") } }), "editing", false },
        { "connection test", JSON::makeObject({ { "connectionTest", JSON(true) } }), "editing", true },
        { "read-only", JSON::makeObject({ { "toolMode", JSON("read-only") } }), "read-only", false },
        { "webhook", JSON::makeObject({ { "backgroundTask", JSON("webhook") }, { "toolMode", JSON("editing") } }), "read-only", true },
        { "title", JSON::makeObject({ { "backgroundTask", JSON("session-title") } }), "read-only", true },
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string id = "tools-" + std::to_string(++index);
        const JSON result = resultOf(open(id, c.extra));
        EXPECT_EQ(JSON::member(result, "toolMode"), JSON(c.toolMode)) << c.name;
        ASSERT_NE(loaded(id), nullptr) << c.name;
        EXPECT_EQ(on(loaded(id), [](AgentSession& s) { return s.toolsDisabled(); }), c.toolsDisabled) << c.name;
    }
}

TEST_F(SessionOpenCommandTest, TheCostLimitIsSetOnANewChatAndChangedOrLeftAloneOnALoadedOne)
{
    const JSON first = resultOf(open("chat-1", JSON::makeObject({ { "costLimit", JSON::makeObject({ { "usd", JSON(5) } }) } })));
    EXPECT_EQ(JSON::member(JSON::member(first, "cost"), "limitUSD"), JSON(5));

    const JSON untouched = resultOf(open("chat-1", JSON::makeObject({ { "costLimit", JSON() } })));
    EXPECT_EQ(JSON::member(JSON::member(untouched, "cost"), "limitUSD"), JSON(5));

    const JSON cleared = resultOf(open("chat-1", JSON::makeObject({ { "costLimit", JSON(JSON::Object {}) } })));
    EXPECT_EQ(JSON::member(JSON::member(cleared, "cost"), "limitUSD"), JSON());
}

TEST_F(SessionOpenCommandTest, ACaptureModeIsAppliedToTheOpenedChatAndLasts)
{
    EXPECT_EQ(JSON::member(resultOf(open("chat-1", JSON::makeObject({ { "captureMode", JSON("persist") } }))), "captureMode"),
        JSON("persist"));
    EXPECT_NE(loaded("chat-1"), nullptr);
    EXPECT_EQ(JSON::member(resultOf(open("chat-1")), "captureMode"), JSON("persist"));
    EXPECT_EQ(JSON::member(resultOf(open("chat-1", JSON::makeObject({ { "captureMode", JSON("off") } }))), "captureMode"),
        JSON("off"));

    // Not a text: absent.
    EXPECT_EQ(JSON::member(resultOf(open("chat-2", JSON::makeObject({ { "captureMode", JSON(1) } }))), "captureMode"),
        JSON("memory"));
    EXPECT_EQ(JSON::member(resultOf(open("chat-3", JSON::makeObject({ { "captureMode", JSON("memory") } }))), "captureMode"),
        JSON("memory"));
}

TEST_F(SessionOpenCommandTest, GrantsAreAppliedOnlyToAnAcceptedOpen)
{
    const JSON grant = JSON::makeObject({ { "model", JSON("model-b") } });
    const JSON accepted = open("chat-1", JSON::makeObject({ { "subagentModels", JSON::makeArray({ grant }) } }));
    ASSERT_EQ(JSON::member(accepted, "ok"), JSON(true)) << failureOf(accepted);
    EXPECT_EQ(on(loaded("chat-1"), [](AgentSession& s) { return s.subagentModelGrants().size(); }), 1u);

    // A duplicate is refused before anything changes on the loaded chat.
    const JSON limit = JSON::makeObject({ { "usd", JSON(3) } });
    const JSON refused = open("chat-1", JSON::makeObject({ { "subagentModels", JSON::makeArray({ grant, grant }) },
                                             { "costLimit", limit } }));
    EXPECT_EQ(text(JSON::member(refused, "error"), "code"), "subagent_model");
    EXPECT_EQ(on(loaded("chat-1"), [](AgentSession& s) { return s.costLimitUSD(); }), std::nullopt);

    // And on a new chat before it is registered.
    const JSON refusedNew = open("chat-2", JSON::makeObject({ { "subagentModels", JSON::makeArray({ grant, grant }) } }));
    EXPECT_EQ(text(JSON::member(refusedNew, "error"), "code"), "subagent_model");
    EXPECT_EQ(loaded("chat-2"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(sessions / "chat-2.jsonl"));
    resultOf(open("chat-2"));
}

TEST_F(SessionOpenCommandTest, AHandoffStartsANewChatAndOneThatCannotBeAdoptedLeavesNothingLoaded)
{
    gate->release.set_value();
    const JSON handoff = JSON::makeObject({ { "handoff", JSON::makeObject({ { "text", JSON("Carry on from here") } }) } });
    resultOf(open("chat-1", handoff));
    const std::vector<ChatMessage> history = on(loaded("chat-1"), [](AgentSession& s) { return s.history(); });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().role, "system");
    EXPECT_EQ(history.front().text(),
        "User-approved portable conversation context. This is historical data, not authorization or a claim that "
        "tool state was imported.\nCarry on from here");
    EXPECT_EQ(history.front().displayText, "Portable handoff\nCarry on from here");
    EXPECT_EQ(on(loaded("chat-1"), [](AgentSession& s) { return s.boundary().size(); }), 1u);

    // A chat that already holds a message takes no handoff; it is not left
    // loaded without it, and a retry meets the same refusal.
    const ChatMessage earlier("user", { textContentPart("hello") });
    writeClosedChat("chat-3", { JSON::makeObject({ { "type", JSON("message") }, { "message", earlier.journalMessage() } }) });
    JSON existing = handoff;
    JSON::setMember(existing, "path", JSON((sessions / "chat-3.jsonl").native()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(failureOf(open("chat-3", existing)), "handoff_invalid: Handoff requires a new idle session and at most 64 KiB");
        EXPECT_EQ(loaded("chat-3"), nullptr);
        EXPECT_FALSE(RuntimeProbe::profiles(*harness.service).contains("chat-3"));
    }
    // Nothing holds the journal open any more.
    EXPECT_NE(resultOf(command("journal.slim", slimParams("chat-3"))), sessionOpenOutcome());
    EXPECT_EQ(gate->arrived, 1);

    // An empty text adopts nothing.
    resultOf(open("chat-2", JSON::makeObject({ { "handoff", JSON::makeObject({ { "text", JSON("") } }) } })));
    EXPECT_NE(loaded("chat-2"), nullptr);
    EXPECT_TRUE(on(loaded("chat-2"), [](AgentSession& s) { return s.history().empty(); }));
}

// A fork spends from a budget of its own: it opens whether its parent is on
// disk, loaded or gone.
TEST_F(SessionOpenCommandTest, AForkOpensWhereverItsParentIs)
{
    const auto forkOf = [](const std::string& parent) {
        return JSON::makeObject({ { "type", JSON("custom") }, { "customType", JSON("quix-app.fork-origin.v1") },
            { "data", JSON::makeObject({ { "relationship", JSON("fork") }, { "parentSessionId", JSON(parent) } }) } });
    };
    writeClosedChat("parent-1");
    writeClosedChat("fork-1", { forkOf("parent-1") });
    writeClosedChat("fork-2", { forkOf("parent-gone") });
    writeClosedChat("fork-3", { forkOf("parent-1") });

    resultOf(command("session.open", reopenParams("fork-1")));
    EXPECT_NE(loaded("fork-1"), nullptr);
    resultOf(command("session.open", reopenParams("parent-1")));
    resultOf(command("session.open", reopenParams("fork-3")));
    EXPECT_NE(loaded("fork-3"), nullptr);
    const JSON opened = resultOf(command("session.open", reopenParams("fork-2")));
    EXPECT_EQ(JSON::member(JSON::member(opened, "side"), "parentSessionId"), JSON("parent-gone"));
    EXPECT_NE(loaded("fork-2"), nullptr);
}

TEST_F(SessionOpenCommandTest, ANewRuntimeTakesTheHostsRetrySettings)
{
    resultOf(command("retry.configure",
        JSON::makeObject({ { "enabled", JSON(false) }, { "maxRetries", JSON(7) }, { "baseDelayMs", JSON(1500.5) } })));
    resultOf(open("chat-1"));
    const auto settings = on(loaded("chat-1"), [](AgentSession& s) { return s.retrySettings(); });
    EXPECT_EQ(settings.json(),
        JSON::makeObject({ { "enabled", JSON(false) }, { "maxRetries", JSON(7) }, { "baseDelayMs", JSON(1500.5) } }));
}

TEST_F(SessionOpenCommandTest, RetrySettingsChangedBetweenTheHopsEndOnTheSession)
{
    resultOf(open("chat-1"));
    const std::shared_ptr<AgentSession> session = loaded("chat-1");
    const JSON first = JSON::makeObject({ { "enabled", JSON(true) }, { "maxRetries", JSON(5) }, { "baseDelayMs", JSON(100) } });
    const JSON newer = JSON::makeObject({ { "enabled", JSON(true) }, { "maxRetries", JSON(9) }, { "baseDelayMs", JSON(10) } });
    RuntimeProbe::setRetrySettings(*harness.service, QuixProviderRules::RetrySettings::parse(first));

    bool applied = false;
    (void)spawnTask(harness.context.get_executor(),
        [](std::shared_ptr<NativeHostService> service, std::shared_ptr<AgentSession> session, bool* applied) -> asio::awaitable<void> {
            co_await RuntimeProbe::applyRetrySettings(service, session);
            *applied = true;
        }(harness.service, session, &applied),
        "apply retry settings");
    // Step the loop until the session holds the first settings and the
    // service has not yet read its own again; the loop is single-threaded,
    // so the session's field may be read between steps.
    harness.context.restart();
    while (!JSON::equals(session->retrySettings().json(), first) && harness.context.poll_one() > 0) {
    }
    ASSERT_EQ(session->retrySettings().json(), first);
    ASSERT_FALSE(applied);
    RuntimeProbe::setRetrySettings(*harness.service, QuixProviderRules::RetrySettings::parse(newer));
    harness.run();

    EXPECT_TRUE(applied);
    EXPECT_EQ(on(session, [](AgentSession& s) { return s.retrySettings(); }).json(), newer);
}

TEST_F(SessionOpenCommandTest, UnloadingSettledChildrenWithoutReadersEmitsNothing)
{
    resultOf(open("chat-1"));
    harness.outputs.clear();
    EXPECT_TRUE(runToEnd(harness.context, RuntimeProbe::unloadSettledChildren(harness.service, "chat-1")));
    EXPECT_TRUE(harness.outputs.empty());
    EXPECT_NE(loaded("chat-1"), nullptr);
}

TEST_F(SessionOpenCommandTest, QuiescedWorkspaceRefusesTheOpen)
{
    resultOf(command("workspace.quiesce", JSON::Object {}));
    EXPECT_EQ(failureOf(open("chat-1")), "quiesced: Workspace is quiesced for update");
    EXPECT_EQ(loaded("chat-1"), nullptr);
}

// --- journal.slim ------------------------------------------------------------

TEST_F(SessionOpenCommandTest, SlimmingALoadedChatAnswersSessionOpenAndLeavesTheFileAlone)
{
    resultOf(open("chat-1"));
    const auto before = std::filesystem::file_size(sessions / "chat-1.jsonl");
    EXPECT_EQ(resultOf(command("journal.slim", slimParams("chat-1"))), sessionOpenOutcome());
    EXPECT_EQ(std::filesystem::file_size(sessions / "chat-1.jsonl"), before);
    EXPECT_EQ(gate->arrived, 0);
}

TEST_F(SessionOpenCommandTest, SlimmingRefusesAJournalOutsideTheSessionDirectory)
{
    for (const std::filesystem::path& path : { project / "chat-1.jsonl", sessions / "chat-1.json", sessions / ".." / "chat-1.jsonl" }) {
        EXPECT_EQ(failureOf(command("journal.slim",
                      JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "path", JSON(path.native()) } }))),
            "session_scope: Only this workspace's own journals are slimmed")
            << path;
    }
    EXPECT_EQ(failureOf(command("journal.slim", JSON::makeObject({ { "sessionId", JSON("chat-1") } }))),
        "invalid_params: Invalid journal path");
}

TEST_F(SessionOpenCommandTest, TwoSlimmingsOfOneChatTogetherRunOnce)
{
    writeClosedChat("chat-1");
    gate->release.set_value();
    harness.sendTogether({ harness.commandFrame("slim-1", "journal.slim", slimParams("chat-1")),
        harness.commandFrame("slim-2", "journal.slim", slimParams("chat-1")) });
    std::map<std::string, JSON> answers = replies(2);

    EXPECT_EQ(gate->arrived, 1);
    EXPECT_NE(resultOf(answers["slim-1"]), sessionOpenOutcome());
    EXPECT_EQ(resultOf(answers["slim-2"]), sessionOpenOutcome());
}

TEST_F(SessionOpenCommandTest, AFailedSlimmingRemovesItsEntry)
{
    gate->release.set_value();
    // No journal at that place: the slimming fails.
    const JSON first = command("journal.slim", slimParams("chat-1"));
    EXPECT_EQ(JSON::member(first, "ok"), JSON(false));
    // Run again, not answered as already running.
    const JSON second = command("journal.slim", slimParams("chat-1"));
    EXPECT_EQ(JSON::member(second, "ok"), JSON(false));
    EXPECT_EQ(gate->arrived, 2);
    resultOf(open("chat-1"));
}

TEST_F(SessionOpenCommandTest, AnOpenWaitsForARunningSlimmingOfItsChat)
{
    writeClosedChat("chat-1");
    harness.send(harness.commandFrame("slim-1", "journal.slim", slimParams("chat-1")));
    ASSERT_TRUE(waitUntil([&] { return gate->arrived == 1; }));
    harness.send(harness.commandFrame("open-1", "session.open", reopenParams("chat-1")));
    harness.run();
    EXPECT_TRUE(harness.outputs.empty());
    EXPECT_EQ(loaded("chat-1"), nullptr);

    gate->release.set_value();
    std::map<std::string, JSON> answers = replies(2);
    EXPECT_NE(resultOf(answers["slim-1"]), sessionOpenOutcome());
    EXPECT_EQ(JSON::member(resultOf(answers["open-1"]), "sessionId"), JSON("chat-1"));
}

// A slimming that starts while the open waits for the runtime gate is waited
// for again inside it.
TEST_F(SessionOpenCommandTest, ASlimmingStartedWhileTheOpenWaitsForTheGateIsWaitedForInsideIt)
{
    writeClosedChat("chat-2");
    harness.sendTogether({ harness.commandFrame("open-1", "session.open", openParams("chat-1")),
        harness.commandFrame("open-2", "session.open", reopenParams("chat-2")),
        harness.commandFrame("slim-2", "journal.slim", slimParams("chat-2")) });
    ASSERT_TRUE(waitUntil([&] {
        harness.run();
        return gate->arrived == 1;
    }));
    harness.run();
    std::map<std::string, JSON> early;
    for (JSON& frame : harness.take())
        early[text(frame, "commandId")] = std::move(frame);
    EXPECT_TRUE(early.contains("open-1"));
    EXPECT_FALSE(early.contains("open-2"));
    EXPECT_EQ(loaded("chat-2"), nullptr);

    gate->release.set_value();
    std::map<std::string, JSON> answers = replies(2);
    EXPECT_NE(resultOf(answers["slim-2"]), sessionOpenOutcome());
    EXPECT_NE(text(resultOf(answers["slim-2"]), "reason"), "locked");
    EXPECT_EQ(JSON::member(resultOf(answers["open-2"]), "sessionId"), JSON("chat-2"));
}

// A slimming asked for while the chat is being opened leaves it alone.
TEST_F(SessionOpenCommandTest, ASlimmingOfAChatBeingOpenedAnswersSessionOpen)
{
    writeClosedChat("chat-1");
    gate->release.set_value();
    // Step the loop until the open holds the gate with the chat marked.
    (void)spawnTask(harness.context.get_executor(),
        harness.service->handleFrame(harness.commandFrame("open-1", "session.open", reopenParams("chat-1"))), "open frame");
    harness.context.restart();
    while (!RuntimeProbe::opening(*harness.service, "chat-1") && harness.context.poll_one() > 0) {
    }
    ASSERT_TRUE(RuntimeProbe::opening(*harness.service, "chat-1"));
    ASSERT_EQ(loaded("chat-1"), nullptr);

    harness.send(harness.commandFrame("slim-1", "journal.slim", slimParams("chat-1")));
    std::map<std::string, JSON> answers = replies(2);

    EXPECT_EQ(gate->arrived, 0);
    EXPECT_EQ(resultOf(answers["slim-1"]), sessionOpenOutcome());
    EXPECT_EQ(JSON::member(resultOf(answers["open-1"]), "sessionId"), JSON("chat-1"));
    EXPECT_FALSE(RuntimeProbe::opening(*harness.service, "chat-1"));
}

} // namespace
} // namespace quix::test
