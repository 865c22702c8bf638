#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "ToolCalls/ToolExecuting.h"
#include "SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

std::vector<std::string> eventTypes(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    std::vector<std::string> types;
    for (const JSON& event : h.on(session, [](AgentSession& s) { return s.events(); }))
        types.push_back(*JSON::stringValue(JSON::member(event, "type")));
    return types;
}

Profile withOutputLimit(std::int64_t maxOutput)
{
    Profile profile = SessionHarness::defaultProfile();
    profile.maxOutput = maxOutput;
    profile.contextWindow = 100000;
    return profile;
}

TEST(AgentSessionConfigure, AChangeOutsideTheBindingIsInstalledAtOnceWhileIdle)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    const std::uint64_t mutation = h.on(session, [](AgentSession& s) { return s.contextMutation(); });
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.configure(withOutputLimit(4096), "new-key"); }));
    h.on(session, [mutation](AgentSession& s) {
        EXPECT_EQ(s.profile().maxOutput, 4096);
        EXPECT_EQ(s.apiKey(), "new-key");
        EXPECT_FALSE(s.hasPendingConfiguration());
        EXPECT_EQ(s.contextMutation(), mutation + 1);
        EXPECT_EQ(s.contextResetReason(), "input-changed");
        EXPECT_EQ(s.observationGeneration(), 1u);
    });
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "configured" }));
}

TEST(AgentSessionConfigure, DuringARunTheLastConfigurationWaitsForTheRunToEnd)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.configure(withOutputLimit(1000), "first"); }));
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.configure(withOutputLimit(2000), "second"); }));
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.profile().maxOutput, 8192);
        EXPECT_EQ(s.apiKey(), "key");
        EXPECT_TRUE(s.hasPendingConfiguration());
    });
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "state", "state", "state" }));

    h.finish(run);
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_EQ(s.profile().maxOutput, 2000);
        EXPECT_EQ(s.apiKey(), "second");
        EXPECT_FALSE(s.hasPendingConfiguration());
    });
    EXPECT_EQ(eventTypes(h, session), (std::vector<std::string> { "state", "state", "state", "configured", "state" }));
}

TEST(AgentSessionConfigure, AnotherBindingIsRefusedWithOrWithoutARun)
{
    struct Case {
        const char* name;
        void (*change)(Profile&);
    };
    const Case cases[] = {
        { "model", [](Profile& p) { p.model = "model-b"; } },
        { "endpoint", [](Profile& p) { p.endpoint = "http://127.0.0.1:4001/v1/responses"; } },
        { "provider", [](Profile& p) { p.provider = "other"; } },
        { "api", [](Profile& p) { p.api = "anthropic-messages"; } },
    };
    for (const bool running : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (running ? " during a run" : " while idle"));
            SessionHarness h;
            auto session = h.open(h.parameters());
            std::optional<SessionHarness::ScriptedRun> run;
            if (running) {
                run = h.startScriptedRun(session);
                ASSERT_FALSE(h.on(session, [](AgentSession& s) { return s.configure(withOutputLimit(1000), "pending"); }));
            }
            Profile changed = SessionHarness::defaultProfile();
            c.change(changed);
            EXPECT_THAT([&] { h.on(session, [&changed](AgentSession& s) { (void)s.configure(changed, "k"); }); },
                ThrowsAgentError("session_conflict", "Changed API, endpoint or model requires a separately bound session"));
            h.on(session, [running](AgentSession& s) {
                EXPECT_EQ(s.profile().model, "model-a");
                // An earlier pending configuration stays.
                EXPECT_EQ(s.hasPendingConfiguration(), running);
            });
        }
    }
}

TEST(AgentSessionConfigure, AnUnloadedSessionRefusesEveryConfiguration)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    ASSERT_TRUE(h.await(session->releaseRuntime()));
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { (void)s.configure(SessionHarness::defaultProfile(), "key"); }); },
        ThrowsAgentError("session_closed", "Session runtime is unloaded"));
}

TEST(AgentSessionConfigure, StatusQueries)
{
    SessionHarness h;
    auto journaled = h.open(h.parameters());
    auto withoutJournal = h.openWithHistory({}, "s-2");

    h.on(journaled, [&h](AgentSession& s) {
        EXPECT_TRUE(s.isQuiet());
        EXPECT_FALSE(s.isPausedIdle());
        EXPECT_EQ(s.journalPath(), (h.folder.path() / "Sessions" / "s-1.jsonl").string());
        EXPECT_TRUE(s.toolsDisabled());
        s.stopRun(false);
        EXPECT_TRUE(s.isPausedIdle());
    });
    EXPECT_FALSE(h.on(withoutJournal, [](AgentSession& s) { return s.journalPath(); }));

    class SomeTools final : public ToolExecuting {
    public:
        asio::awaitable<std::vector<ToolDefinition>> definitions(bool) override { co_return std::vector<ToolDefinition> {}; }
        asio::awaitable<JSON> execute(ToolCall, bool, ProgressCallback) override { co_return JSON(); }
        asio::awaitable<void> settleRetention(std::vector<std::string>, bool) override { co_return; }
        asio::awaitable<std::vector<std::string>> capabilities(bool) override { co_return std::vector<std::string> { "read" }; }
    };
    AgentSession::OpenParameters p = h.parameters("s-3");
    p.history = std::vector<ChatMessage> {};
    p.tools = std::make_shared<SomeTools>();
    EXPECT_FALSE(h.on(h.open(std::move(p)), [](AgentSession& s) { return s.toolsDisabled(); }));

    auto run = h.startScriptedRun(journaled);
    EXPECT_FALSE(h.on(journaled, [](AgentSession& s) { return s.isQuiet(); }));
    h.finish(run);
    EXPECT_TRUE(h.on(journaled, [](AgentSession& s) { return s.isQuiet(); }));
}

} // namespace
} // namespace quix
