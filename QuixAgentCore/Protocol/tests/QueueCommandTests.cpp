// The "queue." and "queue.edit." commands on a chat loaded in the service,
// with messages kept waiting as this host keeps them (see ChatHarness.h).

#include "ChatHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

using test::ChatHarness;
using test::failureOf;
using test::queuedTurns;
using test::resultOf;
using test::text;

constexpr const char* accepted = R"({"accepted":true})";

JSON turnParams(const std::string& turnId)
{
    return JSON::makeObject({ { "turnId", JSON(turnId) } });
}

JSON editParams(const std::string& editId)
{
    return JSON::makeObject({ { "editId", JSON(editId) } });
}

// A chat holding three follow-ups, t-1 to t-3.
struct QueuedChat : ChatHarness {
    QueuedChat()
    {
        for (const char* turn : { "t-1", "t-2", "t-3" })
            (void)resultOf(submit(turn, std::string("text of ") + turn));
    }
};

TEST(QueueCommands, IdentitiesAreCheckedBeforeTheChatIsAsked)
{
    QueuedChat h;
    const std::string longest(4096, 'x');
    const std::string tooLong(4097, 'x');
    struct Case {
        const char* name;
        const char* method;
        JSON params;
        std::string failure;
    };
    const Case cases[] = {
        { "read without a turn id", "queue.read", JSON::Object {}, "invalid_params: Invalid turn id" },
        { "remove with an empty turn id", "queue.remove", turnParams(""), "invalid_params: Invalid turn id" },
        { "update with a numeric turn id", "queue.update", JSON::makeObject({ { "turnId", JSON(3) } }),
            "invalid_params: Invalid turn id" },
        { "steer with a turn id of 4097 bytes", "queue.steer", turnParams(tooLong), "invalid_params: Invalid turn id" },
        { "a turn id of 4096 bytes reaches the chat", "queue.read", turnParams(longest),
            "queue_missing: Queued message is no longer pending" },
        { "reorder with a number among the ids", "queue.reorder",
            JSON::makeObject({ { "turnIds", JSON::makeArray({ JSON("t-2"), JSON(2), JSON("t-1") }) } }),
            "invalid_params: Invalid turn id" },
        { "begin without an edit id", "queue.edit.begin", turnParams("t-1"), "invalid_params: Invalid edit id" },
        { "begin without a turn id", "queue.edit.begin", editParams("e-1"), "invalid_params: Invalid turn id" },
        { "status with an edit id of 4097 bytes", "queue.edit.status", editParams(tooLong), "invalid_params: Invalid edit id" },
        { "cancel without an edit id", "queue.edit.cancel", JSON::Object {}, "invalid_params: Invalid edit id" },
        { "remove with a numeric edit id", "queue.edit.remove", JSON::makeObject({ { "editId", JSON(1) } }),
            "invalid_params: Invalid edit id" },
        { "save with null skills before the edit id", "queue.edit.save", JSON::makeObject({ { "skills", JSON() } }),
            "invalid_params: Skills must be an array of explicit selections" },
        { "save with a skills object", "queue.edit.save",
            JSON::makeObject({ { "skills", JSON::Object {} }, { "editId", JSON("e-1") } }),
            "invalid_params: Skills must be an array of explicit selections" },
        { "save without an edit id", "queue.edit.save", JSON::makeObject({ { "text", JSON("x") } }),
            "invalid_params: Invalid edit id" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(h.onChat(c.method, c.params)), c.failure);
    }
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-1", "t-2", "t-3" }));
}

TEST(QueueCommands, ReadUpdateReorderAndRemoveAQueuedMessage)
{
    QueuedChat h;
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.read", turnParams("t-2")))),
        R"({"commandId":"c-4","kind":"follow-up","text":"text of t-2","textBytes":11,"turnId":"t-2"})");

    JSON update = turnParams("t-2");
    JSON::setMember(update, "text", JSON("rewritten"));
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.update", update))), accepted);
    EXPECT_EQ(text(resultOf(h.onChat("queue.read", turnParams("t-2"))), "text"), "rewritten");
    // No text, or text that is not a string, is the empty text.
    EXPECT_EQ(failureOf(h.onChat("queue.update", turnParams("t-2"))), "empty_message: Enter a message or select a skill");
    JSON numeric = turnParams("t-2");
    JSON::setMember(numeric, "text", JSON(7));
    EXPECT_EQ(failureOf(h.onChat("queue.update", numeric)), "empty_message: Enter a message or select a skill");

    // A missing list is the empty order, which leaves pending messages out.
    EXPECT_EQ(failureOf(h.onChat("queue.reorder")),
        "queue_order: The new order must list every pending follow-up exactly once");
    EXPECT_EQ(failureOf(h.onChat("queue.reorder", JSON::makeObject({ { "turnIds", JSON("t-1") } }))),
        "queue_order: The new order must list every pending follow-up exactly once");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.reorder",
                  JSON::makeObject({ { "turnIds", JSON::makeArray({ JSON("t-3"), JSON("t-1"), JSON("t-2") }) } })))),
        accepted);
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-3", "t-1", "t-2" }));

    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.remove", turnParams("t-1")))), accepted);
    EXPECT_EQ(failureOf(h.onChat("queue.read", turnParams("t-1"))), "queue_missing: Queued message is no longer pending");
    EXPECT_EQ(failureOf(h.onChat("queue.remove", turnParams("t-1"))), "queue_missing: Queued message is no longer pending");
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-3", "t-2" }));
}

TEST(QueueCommands, SteerResumeAndConfigure)
{
    QueuedChat h;
    EXPECT_EQ(failureOf(h.onChat("queue.steer", turnParams("t-1"))),
        "not_running: Steering requires an active run; the message stays queued");
    EXPECT_EQ(failureOf(h.onChat("queue.steer", turnParams("t-9"))), "queue_missing: Queued message is no longer pending");

    EXPECT_EQ(failureOf(h.onChat("queue.configure", JSON::makeObject({ { "followUpMode", JSON("some") } }))),
        "queue_mode: Queue modes are one-at-a-time or all");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.configure",
                  JSON::makeObject({ { "followUpMode", JSON("all") }, { "steeringMode", JSON("one-at-a-time") } })))),
        accepted);
    EXPECT_EQ(h.onSession([](AgentSession& s) { return s.followUpMode() + " " + s.steeringMode(); }), "all one-at-a-time");

    // A stop holds the queue; resuming without a token lets it go again.
    ASSERT_TRUE(test::runToEnd(h.context, h.session()->stopRunFromHost(true)));
    EXPECT_TRUE(h.onSession([](AgentSession& s) { return s.queuePaused(); }));
    EXPECT_EQ(failureOf(h.onChat("queue.resume", JSON::makeObject({ { "resumeToken", JSON("stale") } }))),
        "resume_superseded: This Resume was prepared before the chat was stopped. Choose Resume again to go on.");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.resume"))), accepted);
    EXPECT_FALSE(h.onSession([](AgentSession& s) { return s.queuePaused(); }));
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-1", "t-2", "t-3" }));
}

TEST(QueuedEditCommands, AnEditHoldsTheQueueUntilItIsSaved)
{
    QueuedChat h;
    // A basis given as text is no basis.
    JSON begin = JSON::makeObject({ { "turnId", JSON("t-2") }, { "editId", JSON("e-1") }, { "basis", JSON("3") } });
    const JSON opened = resultOf(h.onChat("queue.edit.begin", begin));
    EXPECT_EQ(text(opened, "editId"), "e-1");
    EXPECT_EQ(text(opened, "turnId"), "t-2");
    EXPECT_EQ(text(resultOf(h.onChat("queue.edit.status", editParams("e-1"))), "state"), "active");

    // While the edit is open, the queue's other commands wait for it.
    JSON update = turnParams("t-1");
    JSON::setMember(update, "text", JSON("x"));
    EXPECT_EQ(failureOf(h.onChat("queue.update", update)), "queue_edit_active: Finish or cancel the queued edit first");
    EXPECT_EQ(failureOf(h.onChat("queue.edit.begin",
                  JSON::makeObject({ { "turnId", JSON("t-1") }, { "editId", JSON("e-2") } }))),
        "queue_edit_busy: Another queued message in this chat is being edited. Finish or cancel that edit first.");

    // Without skills the message keeps its own.
    JSON save = editParams("e-1");
    JSON::setMember(save, "text", JSON("edited"));
    const JSON saved = resultOf(h.onChat("queue.edit.save", save));
    EXPECT_EQ(text(saved, "outcome"), "saved");
    EXPECT_EQ(text(resultOf(h.onChat("queue.read", turnParams("t-2"))), "text"), "edited");
    EXPECT_EQ(text(resultOf(h.onChat("queue.edit.status", editParams("e-1"))), "state"), "saved");
    // The same save again is a repeat; other text is a conflict.
    EXPECT_EQ(JSON::member(resultOf(h.onChat("queue.edit.save", save)), "repeated"), JSON(true));
    JSON other = editParams("e-1");
    JSON::setMember(other, "text", JSON("other"));
    EXPECT_EQ(failureOf(h.onChat("queue.edit.save", other)), "command_conflict: That edit was saved with other text or skills");
    EXPECT_EQ(JSON::encodedText(resultOf(h.onChat("queue.update", update))), accepted);
}

TEST(QueuedEditCommands, CancelAndRemoveEndAnEdit)
{
    QueuedChat h;
    (void)resultOf(h.onChat("queue.edit.begin", JSON::makeObject({ { "turnId", JSON("t-1") }, { "editId", JSON("e-1") } })));
    const JSON cancelled = resultOf(h.onChat("queue.edit.cancel", editParams("e-1")));
    EXPECT_EQ(text(cancelled, "outcome"), "cancelled");
    EXPECT_EQ(text(cancelled, "turnId"), "t-1");
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-1", "t-2", "t-3" }));

    (void)resultOf(h.onChat("queue.edit.begin", JSON::makeObject({ { "turnId", JSON("t-3") }, { "editId", JSON("e-2") } })));
    const JSON removed = resultOf(h.onChat("queue.edit.remove", editParams("e-2")));
    EXPECT_EQ(text(removed, "outcome"), "removed");
    EXPECT_EQ(text(removed, "turnId"), "t-3");
    EXPECT_EQ(queuedTurns(h), (std::vector<std::string> { "t-1", "t-2" }));

    EXPECT_EQ(failureOf(h.onChat("queue.edit.remove", editParams("e-9"))), "queue_edit_missing: That queued edit is no longer open");
    JSON save = editParams("e-9");
    JSON::setMember(save, "text", JSON("x"));
    EXPECT_EQ(failureOf(h.onChat("queue.edit.save", save)), "queue_edit_missing: That queued edit is no longer open");
    // A cancel that arrives before its edit is recorded, so that the late
    // begin cannot open it.
    EXPECT_EQ(JSON::member(resultOf(h.onChat("queue.edit.cancel", editParams("e-9"))), "unknown"), JSON(true));
    EXPECT_EQ(text(resultOf(h.onChat("queue.edit.status", editParams("e-9"))), "state"), "cancelled");
}

} // namespace
} // namespace quix
