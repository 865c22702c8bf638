#include "RunLoop/ReasoningRefusal.h"

#include "Concurrency/Clock.h"
#include "RunLoop/TurnRunLoop.h"
#include "RunLoop/tests/ScriptedModel.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/QueueFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::failing;
using test::makeSubmission;
using test::SessionHarness;
using test::streaming;
using test::textOf;

// A reply whose saved hidden reasoning goes out again with later requests;
// `profileID` and `model` name the connection and model that made it (none:
// the chat's own, without a binding).
ChatMessage reasoningReply(std::string id, std::optional<std::string> profileID = std::nullopt,
    std::optional<std::string> model = std::nullopt)
{
    ChatMessage reply("assistant", { textContentPart("Reply " + id) });
    reply.id = std::move(id);
    reply.reasoningReplay = true;
    reply.providerItems = std::vector<JSON> {
        JSON::makeObject({ { "type", JSON("reasoning") }, { "encrypted_content", JSON("sealed") } }),
        JSON::makeObject({ { "type", JSON("message") }, { "content", JSON(JSON::Array {}) } }),
    };
    if (profileID || model) {
        JSON binding = JSON::makeObject({});
        if (profileID)
            JSON::setMember(binding, "profileId", JSON(*profileID));
        if (model)
            JSON::setMember(binding, "profile", JSON::makeObject({ { "model", JSON(*model) } }));
        reply.providerBinding = std::move(binding);
    }
    return reply;
}

ChatMessage userMessage(std::string id, std::string text)
{
    ChatMessage message("user", { textContentPart(std::move(text)) });
    message.id = std::move(id);
    return message;
}

constexpr std::string_view refusalSentence = "The encrypted content for item rs_123 could not be verified.";

AgentError refusal(std::string attemptID = "attempt-1")
{
    AgentError error("provider_error", "The provider refused the request.");
    error.failure = ProviderFailure::reasoningRejected;
    error.attemptID = std::move(attemptID);
    error.providerMessage = std::string(refusalSentence);
    return error;
}

std::set<std::string> ids(std::initializer_list<const char*> list)
{
    return std::set<std::string>(list.begin(), list.end());
}

class ReasoningRefusalTest : public ::testing::Test {
protected:
    // A journaled chat of `harness` holding `messages`, opened with `client`.
    std::shared_ptr<AgentSession> open(SessionHarness& harness, const std::shared_ptr<ModelClient>& client,
        const std::vector<ChatMessage>& messages)
    {
        const std::filesystem::path file = test::createChat(harness);
        {
            test::JournalAppender appender(file);
            for (const ChatMessage& message : messages)
                (void)appender.message(message);
        }
        AgentSession::OpenParameters p = harness.parameters();
        p.client = client;
        p.journalPath = file.string();
        auto session = harness.open(std::move(p));
        harness.on(session, [this](AgentSession& s) {
            s.setRunLoop(loop);
            s.setRetrySettings({ false, 0, 1 });
        });
        return session;
    }

    std::shared_ptr<AgentSession> open(const std::vector<ChatMessage>& messages) { return open(h, model, messages); }

    void submit(const std::shared_ptr<AgentSession>& session)
    {
        h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    }

    // The data of the chat's reasoning-withheld records, in order.
    std::vector<JSON> withheldRecords()
    {
        std::vector<JSON> records;
        std::ifstream file(test::journalFile(h));
        for (std::string line; std::getline(file, line);) {
            JSON record = JSON::parse(line);
            if (JSON::member(record, "customType") == JSON("quix-app.reasoning-withheld.v1"))
                records.push_back(JSON::member(record, "data"));
        }
        return records;
    }

    const ChatMessage* find(const std::shared_ptr<AgentSession>& session, const std::string& id)
    {
        for (const ChatMessage& message : session->history()) {
            if (message.id == id)
                return &message;
        }
        return nullptr;
    }

    std::vector<ChatMessage> earlier {
        userMessage("u-0", "Start"),
        reasoningReply("a-own"),
        reasoningReply("a-same-connection", "p-1", "model-b"),
        reasoningReply("a-other-connection", "p-2", "model-c"),
    };
    SessionHarness h;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::ScriptedModel> model = std::make_shared<test::ScriptedModel>();
    std::shared_ptr<TurnRunLoop> loop = std::make_shared<TurnRunLoop>(clock);
};

TEST_F(ReasoningRefusalTest, AFirstRefusalEndsTheRunWithTheNoticeAndItsTexts)
{
    struct Case {
        std::string name;
        std::vector<ChatMessage> earlier;
        std::string message;
        JSON replies;
        bool own;
        JSON origins;
        std::optional<std::string> hint;
    };
    const std::string title = "model-a can't use the earlier reasoning";
    const std::string provider = "\n\nProvider's message: " + std::string(refusalSentence);
    const std::vector<Case> cases {
        { "foreign replies", earlier,
            title + "\nIts provider refused the hidden reasoning saved from earlier replies by model-b and model-c. "
                    "Your messages, the replies and the tool results are all still sent." + provider,
            JSON(JSON::Array { JSON("a-same-connection"), JSON("a-other-connection") }), false,
            JSON(JSON::Array { JSON("model-b"), JSON("model-c") }), "Switching back to model-b keeps its reasoning." },
        { "own replies only", { userMessage("u-0", "Start"), reasoningReply("a-own"), reasoningReply("a-bound", "p-1", "model-a") },
            title + "\nIts provider refused the hidden reasoning saved from its own earlier replies; its key or route has "
                    "probably changed. Your messages, the replies and the tool results are all still sent." + provider,
            JSON(JSON::Array { JSON("a-own"), JSON("a-bound") }), true, JSON(JSON::Array {}), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness local;
        auto scripted = std::make_shared<test::ScriptedModel>();
        scripted->steps.push_back(failing(refusal()));
        auto session = open(local, scripted, c.earlier);
        local.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });

        EXPECT_EQ(session->runStatus(), RunStatus::failed);
        EXPECT_EQ(session->errorCode(), "reasoning_rejected");
        EXPECT_EQ(session->errorMessage(), c.message);
        ASSERT_TRUE(session->reasoningRejection());
        const JSON& notice = *session->reasoningRejection();
        EXPECT_EQ(JSON::member(notice, "replies"), c.replies);
        EXPECT_EQ(JSON::member(notice, "ownReasoning"), JSON(c.own));
        EXPECT_EQ(JSON::member(notice, "origins"), c.origins);
        EXPECT_EQ(JSON::member(notice, "route"), JSON("p-1\nmodel-a"));
        EXPECT_EQ(JSON::member(notice, "model"), JSON("model-a"));
        EXPECT_EQ(JSON::member(notice, "title"), JSON(title));
        EXPECT_EQ(JSON::member(notice, "purpose"), JSON("turn"));
        EXPECT_EQ(JSON::member(notice, "failedAttemptId"), JSON("attempt-1"));
        EXPECT_EQ(JSON::member(notice, "rule"), JSON("encryptedContent"));
        EXPECT_EQ(JSON::member(notice, "sentence"), JSON(std::string(refusalSentence)));
        EXPECT_EQ(JSON::member(notice, "routeChanged"), JSON(false));
        EXPECT_EQ(JSON::stringValue(JSON::member(notice, "hint")), c.hint);
        EXPECT_EQ(JSON::stringValue(JSON::member(notice, "id")).value_or("").size(), 36u);
        EXPECT_EQ(session->recentTaskPresentations().back().errorCode, "reasoning_rejected");
        local.await(session->close());
    }
}

TEST_F(ReasoningRefusalTest, ConfirmingSendsWithoutTheForeignReasoningAndARepeatedRefusalWithholdsTheOwnToo)
{
    auto session = open(earlier);
    model->steps.push_back(failing(refusal()));
    submit(session);
    ASSERT_EQ(session->errorCode(), "reasoning_rejected");
    const std::string noticeID = *JSON::stringValue(JSON::member(*session->reasoningRejection(), "id"));

    // The provider refuses again: this time only the chat's own reasoning
    // went out, and it is withheld without asking.
    model->steps.push_back(failing(refusal("attempt-2"), { "Half" }));
    model->steps.push_back(streaming({ "Done" }));
    h.on(session, [&](AgentSession& s) {
        s.retryFailedRequest(JSON::makeObject({
            { "withoutEarlierReasoning", JSON::makeObject({ { "rejection", JSON(noticeID) } }) },
        }));
    });

    ASSERT_EQ(model->profiles.size(), 3u);
    EXPECT_TRUE(model->profiles[0].reasoningWithheld.empty());
    EXPECT_EQ(model->profiles[1].reasoningWithheld, ids({ "a-same-connection", "a-other-connection" }));
    EXPECT_EQ(model->profiles[2].reasoningWithheld, ids({ "a-own", "a-same-connection", "a-other-connection" }));
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorCode());

    const ChatMessage* confirmed = find(session, "reasoning-continued:" + noticeID);
    ASSERT_NE(confirmed, nullptr);
    EXPECT_EQ(confirmed->displayText, "Continued without earlier reasoning \xC2\xB7 model-a");
    const ChatMessage* own = find(session, "reasoning-continued-own:" + noticeID);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->role, "system");
    EXPECT_EQ(own->kind, "notice");
    EXPECT_EQ(own->displayText, "Continued without its own earlier reasoning too \xC2\xB7 model-a");
    EXPECT_EQ(JSON::member(*session->reasoningRetry(), "own"), JSON(true));

    // The refused request's text is kept; the answer is a reply of its own.
    std::vector<std::string> replies;
    for (const ChatMessage& message : session->history()) {
        if (message.role == "assistant")
            replies.push_back(textOf(message));
    }
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[replies.size() - 2], "Half");
    EXPECT_EQ(replies.back(), "Done");

    h.await(session->close());
    const std::vector<JSON> records = withheldRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(JSON::member(records[1], "rejection"), JSON(noticeID));
    EXPECT_EQ(JSON::member(records[1], "route"), JSON("p-1\nmodel-a"));
    EXPECT_EQ(JSON::member(records[1], "replies"), JSON(JSON::Array { JSON("a-own") }));
    EXPECT_EQ(JSON::member(records[1], "own"), JSON(true));
    EXPECT_TRUE(JSON::isNull(JSON::member(records[1], "rule")));
}

TEST_F(ReasoningRefusalTest, ARefusalAfterTheOwnReasoningIsWithheldIsReportedAsItCame)
{
    auto session = open(earlier);
    model->steps.push_back(failing(refusal()));
    submit(session);
    const std::string noticeID = *JSON::stringValue(JSON::member(*session->reasoningRejection(), "id"));

    model->steps.push_back(failing(refusal("attempt-2")));
    model->steps.push_back(failing(refusal("attempt-3")));
    h.on(session, [&](AgentSession& s) {
        s.retryFailedRequest(JSON::makeObject({
            { "withoutEarlierReasoning", JSON::makeObject({ { "rejection", JSON(noticeID) } }) },
        }));
    });

    EXPECT_EQ(model->requests.size(), 3u);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorCode(), "provider_error");
    EXPECT_EQ(session->errorMessage(), "The provider refused the request.");
    EXPECT_FALSE(session->reasoningRejection());
    h.await(session->close());
}

TEST_F(ReasoningRefusalTest, NoNoticeWhenTheLastReplayableMessageIsAReply)
{
    auto session = open(earlier);
    const bool found = h.on(session, [](AgentSession& s) { return refusedReasoning(s, refusal()).has_value(); });
    EXPECT_FALSE(found);
    // Not a refusal at all: nothing either way.
    AgentError other("provider_error", "Bad gateway");
    EXPECT_FALSE(h.on(session, [&](AgentSession& s) { return isReasoningRefusal(s, other); }));
    h.await(session->close());
}

TEST_F(ReasoningRefusalTest, ARefusedSignedCallIdentifierNamesOnlyTheRepliesThatSentOne)
{
    ChatMessage calling = reasoningReply("a-call");
    calling.providerItems = std::vector<JSON> {
        JSON::makeObject({ { "type", JSON("function_call") }, { "call_id", JSON("c__thought__1") }, { "name", JSON("read") },
            { "arguments", JSON("{}") } }),
    };
    auto session = open({ userMessage("u-0", "Start"), reasoningReply("a-own"), calling });
    AgentError error = refusal();
    error.providerMessage = "Invalid 'input[3].call_id': string too long. Expected a string with maximum length 64, but got a string with length 80 instead.";
    model->steps.push_back(failing(error));
    submit(session);

    ASSERT_EQ(session->errorCode(), "reasoning_rejected");
    const JSON& notice = *session->reasoningRejection();
    EXPECT_EQ(JSON::member(notice, "replies"), JSON(JSON::Array { JSON("a-call") }));
    EXPECT_EQ(JSON::member(notice, "rule"), JSON("signedCallID"));
    EXPECT_EQ(JSON::member(notice, "ownReasoning"), JSON(true));
    h.await(session->close());
}

// A compaction is a model request too: a refusal while recovering from an
// overflow gives the notice, marked as the compaction's.
class RefusingCompactor final : public ContextCompactor {
public:
    [[nodiscard]] bool canCompact(const AgentSession&) const override { return true; }

    asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string) override
    {
        session->compaction().compactionAttemptIDs.push_back("compaction-1");
        throw refusal("compaction-1");
        co_return false;
    }
};

TEST_F(ReasoningRefusalTest, ARefusalOfTheRecoveringCompactionGivesTheNoticeOfTheCompaction)
{
    loop = std::make_shared<TurnRunLoop>(clock, nullptr, nullptr, std::make_shared<RefusingCompactor>());
    auto session = open(earlier);
    AgentError overflow("provider_http", "Too long for the model.");
    overflow.failure = ProviderFailure::inputContextExceeded;
    model->steps.push_back(failing(overflow));
    submit(session);

    EXPECT_EQ(session->errorCode(), "reasoning_rejected");
    ASSERT_TRUE(session->reasoningRejection());
    EXPECT_EQ(JSON::member(*session->reasoningRejection(), "purpose"), JSON("compaction"));
    EXPECT_EQ(JSON::member(*session->reasoningRejection(), "failedAttemptId"), JSON("compaction-1"));
    h.await(session->close());
}

TEST(ReasoningNoticeText, NamesTheOriginsAndOffersTheModelToSwitchBackTo)
{
    struct Case {
        std::string name;
        bool own;
        std::vector<std::string> origins;
        std::vector<std::string> selectable;
        std::string body;
        std::optional<std::string> hint;
    };
    const std::string stillSent = " Your messages, the replies and the tool results are all still sent.";
    const std::vector<Case> cases {
        { "no origin", false, {}, {}, "Its provider refused the hidden reasoning saved from earlier replies by other models." + stillSent, std::nullopt },
        { "one origin", false, { "m1" }, { "m1" }, "Its provider refused the hidden reasoning saved from earlier replies by m1." + stillSent,
            "Switching back to m1 keeps its reasoning." },
        { "three origins", false, { "m1", "m2", "m3" }, { "m2", "m3" },
            "Its provider refused the hidden reasoning saved from earlier replies by m1, m2 and m3." + stillSent,
            "Switching back to m2 keeps its reasoning." },
        { "own", true, {}, { "m1" },
            "Its provider refused the hidden reasoning saved from its own earlier replies; its key or route has probably changed." + stillSent,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReasoningNoticeText text = reasoningNoticeText("gpt-x", c.own, c.origins, c.selectable);
        EXPECT_EQ(text.title, "gpt-x can't use the earlier reasoning");
        EXPECT_EQ(text.body, c.body);
        EXPECT_EQ(text.hint, c.hint);
    }
    EXPECT_EQ(reasoningRejectionMessage("T", "B", std::string()), "T\nB");
    EXPECT_EQ(reasoningRejectionMessage("T", "B", std::nullopt), "T\nB");
    EXPECT_EQ(reasoningRejectionMessage("T", "B", std::string("S")), "T\nB\n\nProvider's message: S");
}

TEST(EffectiveReasoningWithheld, MergesWhatTheParentPassedOnForTheProfilesRoute)
{
    SessionHarness h;
    AgentSession::OpenParameters p = h.parameters();
    p.history = std::vector<ChatMessage> {};
    p.parentInfo = JSON::makeObject({
        { "reasoningWithheld", JSON::makeObject({
                                   { "p-1\nmodel-a", JSON(JSON::Array { JSON(1), JSON("a") }) },
                                   { "p-1\nmodel-b", JSON(JSON::Array {}) },
                                   { "p-2\nmodel-c", JSON("not a list") },
                               }) },
    });
    auto inheriting = h.open(std::move(p));
    Profile profile = SessionHarness::defaultProfile();
    profile.reasoningWithheld = { "kept" };
    h.on(inheriting, [&](AgentSession& s) {
        EXPECT_EQ(applyingReasoningWithheld(s, profile).reasoningWithheld, ids({ "a" }));
        const std::map<std::string, std::set<std::string>> merged = effectiveReasoningWithheld(s);
        EXPECT_EQ(merged.size(), 1u);
        Profile other = profile;
        other.model = "model-z";
        EXPECT_TRUE(applyingReasoningWithheld(s, other).reasoningWithheld.empty());
    });

    auto plain = h.openWithHistory({}, "s-2");
    h.on(plain, [&](AgentSession& s) { EXPECT_EQ(applyingReasoningWithheld(s, profile).reasoningWithheld, ids({ "kept" })); });
    h.await(inheriting->close());
    h.await(plain->close());
}

} // namespace
} // namespace quix
