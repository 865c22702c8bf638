// The calls a run continued after the cost pause executes: the held calls of
// the last reply that no tool result answered yet, read from a reopened chat.

#include "Session/AgentSession.h"

#include "JournalFixture.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

JSON callItem(JSON id, JSON name, std::optional<JSON> arguments)
{
    JSON item = JSON::makeObject({ { "type", JSON("toolCall") }, { "id", std::move(id) }, { "name", std::move(name) } });
    if (arguments)
        JSON::setMember(item, "arguments", std::move(*arguments));
    return item;
}

std::vector<std::string> ids(const std::vector<ToolCall>& calls)
{
    std::vector<std::string> result;
    for (const ToolCall& call : calls)
        result.push_back(call.id);
    return result;
}

TEST(ResumableToolCalls, KeepsPendingUnansweredCallItemsInOrder)
{
    const std::vector<JSON> content {
        JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("let me look") } }),
        callItem(JSON("c-3"), JSON("grep"), JSON::makeObject({ { "pattern", JSON("x") } })),
        JSON("not an object"),
        callItem(JSON("c-1"), JSON("read"), std::nullopt),
        callItem(JSON(7), JSON("read"), JSON::makeObject({})),
        callItem(JSON("c-4"), JSON(nullptr), JSON::makeObject({})),
        callItem(JSON("c-2"), JSON("bash"), JSON::makeObject({})),
        JSON::makeObject({ { "type", JSON("toolcall") }, { "id", JSON("c-5") }, { "name", JSON("read") } }),
        JSON::makeObject({ { "type", JSON(1) }, { "id", JSON("c-5") }, { "name", JSON("read") } }),
    };
    const std::set<std::string> pending { "c-1", "c-2", "c-3", "c-4", "c-5", "7" };

    struct Case {
        const char* name;
        std::set<std::string> answered;
        std::vector<std::string> resumed;
    };
    const Case cases[] = {
        { "nothing answered", {}, { "c-3", "c-1" , "c-2" } },
        { "one answered", { "c-1" }, { "c-3", "c-2" } },
        { "all answered", { "c-1", "c-2", "c-3" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(AgentSession::resumableToolCalls(content, pending, c.answered)), c.resumed);
    }

    EXPECT_TRUE(AgentSession::resumableToolCalls(content, {}, {}).empty());

    const std::vector<ToolCall> calls = AgentSession::resumableToolCalls(content, pending, {});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "grep");
    EXPECT_EQ(calls[0].arguments, JSON::makeObject({ { "pattern", JSON("x") } }));
    // Without "arguments" the call is resumed with null arguments.
    EXPECT_EQ(calls[1].name, "read");
    EXPECT_TRUE(JSON::isNull(calls[1].arguments));
    EXPECT_FALSE(calls[1].mcpPolicy);
    EXPECT_FALSE(calls[1].outputSessionID);
}

std::shared_ptr<AgentSession> reopen(SessionHarness& h, const std::filesystem::path& file)
{
    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    return h.open(std::move(p));
}

JSON held(std::initializer_list<const char*> callIDs)
{
    JSON::Array array;
    for (const char* id : callIDs)
        array.emplace_back(id);
    return test::stateData({ { "costPendingCalls", JSON(std::move(array)) } });
}

TEST(PendingCallsToResume, TheHeldCallsOfTheLastReplyThatNoResultAnswered)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("u-1", "user", "look around"));
        ChatMessage reply = test::assistantCalling("a-1", { "call-1", "call-2", "call-3" });
        reply.requestAttemptIDs = std::vector<std::string> { "attempt-1", "attempt-2" };
        appender.message(reply);
        appender.message(test::toolResult("r-1", "call-1"));
        appender.state(held({ "call-1", "call-2", "call-3" }));
    }
    auto session = reopen(h, file);
    h.on(session, [](AgentSession& s) {
        const AgentSession::CallsToResume resume = s.pendingCallsToResume();
        EXPECT_EQ(ids(resume.calls), (std::vector<std::string> { "call-2", "call-3" }));
        ASSERT_FALSE(resume.calls.empty());
        EXPECT_EQ(resume.calls[0].name, "read");
        EXPECT_EQ(resume.calls[0].arguments, JSON::makeObject({ { "path", JSON("a.txt") } }));
        EXPECT_EQ(resume.attemptIDs, (std::vector<std::string> { "attempt-1", "attempt-2" }));
    });
}

TEST(PendingCallsToResume, NothingWhenNoCallIsOwed)
{
    struct Case {
        const char* name;
        std::function<void(JournalAppender&)> write;
    };
    const Case cases[] = {
        { "no assistant message", [](JournalAppender& a) {
             a.message(test::message("u-1", "user", "hello"));
             a.state(held({ "call-1" }));
         } },
        { "every held call answered", [](JournalAppender& a) {
             a.message(test::assistantCalling("a-1", { "call-1", "call-2" }));
             a.message(test::toolResult("r-1", "call-1"));
             a.message(test::toolResult("r-2", "call-2"));
             a.state(held({ "call-1", "call-2" }));
         } },
        { "only the last reply counts", [](JournalAppender& a) {
             a.message(test::assistantCalling("a-1", { "call-1" }));
             a.message(test::message("a-2", "assistant", "later reply without calls"));
             a.state(held({ "call-1" }));
         } },
        { "nothing held", [](JournalAppender& a) {
             a.message(test::assistantCalling("a-1", { "call-1" }));
             a.state(held({}));
         } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const std::filesystem::path file = test::createChat(h);
        {
            JournalAppender appender(file);
            c.write(appender);
        }
        auto session = reopen(h, file);
        h.on(session, [](AgentSession& s) {
            const AgentSession::CallsToResume resume = s.pendingCallsToResume();
            EXPECT_TRUE(resume.calls.empty());
        });
    }
}

} // namespace
} // namespace quix
