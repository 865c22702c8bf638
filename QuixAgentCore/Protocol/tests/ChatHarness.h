#pragma once

// A service with a workspace open and one chat ("s-1") loaded through
// "session.open", for the commands that act on a loaded chat.
//
// This host has no run loop yet: a message that would start a run makes the
// run fail at once, and the message stays in the chat's queue, since nothing
// takes it out. A message sent while a queued edit is open waits behind the
// edit ("after-edit"), which is how these tests keep messages queued.

#include "WorkspaceHarness.h"

#include "Journal/JournalReplayAppliers.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quix::test {

class ChatHarness : public WorkspaceHarness {
public:
    static constexpr const char* chat = "s-1";

    explicit ChatHarness(NativeHostService::Environment::Hooks hooks = {})
        : ChatHarness(environment(std::move(hooks)))
    {
    }

    // With an environment the test composed, starting from environment().
    explicit ChatHarness(NativeHostService::Environment environment)
        : WorkspaceHarness(std::move(environment))
    {
        EXPECT_EQ(JSON::member(open(), "ok"), JSON(true));
        const JSON opened = command("session.open", JSON::makeObject({
            { "sessionId", JSON(chat) },
            { "profile", profile() },
            { "apiKey", JSON("test-key") },
        }));
        EXPECT_EQ(JSON::member(opened, "ok"), JSON(true)) << JSON::encodedText(opened);
        settle();
    }

    // The host's journal appliers, and the hooks the test gives.
    static NativeHostService::Environment environment(NativeHostService::Environment::Hooks hooks)
    {
        JournalReplayAppliers appliers = JournalReplayAppliers::standard();
        addUnkeyedCostObserver(appliers);
        NativeHostService::Environment environment;
        environment.journalAppliers = std::make_shared<const JournalReplayAppliers>(std::move(appliers));
        environment.hooks = std::move(hooks);
        return environment;
    }

    static JSON profile()
    {
        return JSON::parse(R"({"id":"work","api":"openai-responses","providerId":"litellm","baseUrl":"http://127.0.0.1:9",)"
                           R"("modelId":"test-model","contextWindow":200000,"maxOutputTokens":8192,"input":["text","image"]})");
    }

    // A command of the chat: its params with the chat's session id added.
    JSON onChat(const std::string& method, JSON params = JSON::Object {})
    {
        if (JSON::isObject(params) && !params.objectIfAny()->contains("sessionId"))
            JSON::setMember(params, "sessionId", JSON(chat));
        return command(method, std::move(params));
    }

    JSON submit(const std::string& turnId, const std::string& text, JSON extra = JSON::Object {})
    {
        JSON::setMember(extra, "clientTurnId", JSON(turnId));
        JSON::setMember(extra, "text", JSON(text));
        return onChat("turn.submit", std::move(extra));
    }

    // Lets the pending change announcements go out and drops them; what
    // remains is what the next command caused.
    void settle()
    {
        advance(NativeHostService::changeFlushDelay);
        (void)take();
    }

    // The "session.changed" frames a flush writes now.
    std::vector<JSON> announcedChanges()
    {
        advance(NativeHostService::changeFlushDelay);
        return take();
    }

    std::shared_ptr<AgentSession> session() const { return service->loadedSession(chat); }

    // Reads the chat on its actor.
    template<class Operation>
    auto onSession(Operation operation)
    {
        using Result = std::invoke_result_t<Operation&, AgentSession&>;
        std::optional<Result> result;
        EXPECT_TRUE(runToEnd(context, [](std::shared_ptr<AgentSession> session, Operation operation,
                                          std::optional<Result>* result) -> asio::awaitable<void> {
            *result = co_await session->perform(std::move(operation));
        }(session(), std::move(operation), &result)));
        return std::move(*result);
    }
};

// The turn ids of the chat's follow-ups, in order.
inline std::vector<std::string> queuedTurns(ChatHarness& h)
{
    return h.onSession([](AgentSession& s) {
        std::vector<std::string> turns;
        for (const Submission& submission : s.queue())
            turns.push_back(submission.turnID);
        return turns;
    });
}

} // namespace quix::test
