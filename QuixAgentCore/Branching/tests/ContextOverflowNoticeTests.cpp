// The status row of a request sent whole although it is larger than the
// model's input budget: its text, and when a session adds it.

#include "Accounting/RequestContextCount.h"
#include "Session/ContextOverflowNotice.h"
#include "Session/tests/SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace quix::test {
namespace {

TEST(ContextOverflowNotice, NumbersAreGroupedByThousands)
{
    const std::vector<std::pair<std::int64_t, std::string>> cases {
        { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { 1234567, "1,234,567" }, { -1234, "-1,234" },
        { std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatGroupedInteger(value), text) << value;
}

// A count over a 1,000-token window with 100 for output: 890 are left for input.
RequestContextCount count(std::int64_t requestTokens)
{
    RequestContextCount c;
    c.contextWindow = 1000;
    c.outputBudget = 100;
    c.requestTokens = requestTokens;
    return c;
}

std::vector<ChatMessage> notices(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    return h.on(session, [](AgentSession& s) {
        std::vector<ChatMessage> found;
        for (const ChatMessage& message : s.history()) {
            if (message.detail && message.detail->starts_with("Context · "))
                found.push_back(message);
        }
        return found;
    });
}

TEST(ContextOverflowNotice, AnOversizedRequestGetsOneRowPerTask)
{
    SessionHarness h;
    auto session = h.openWithHistory({});
    const Profile profile = SessionHarness::defaultProfile();
    const std::int64_t ordinal = h.on(session, [](AgentSession& s) { return s.presentationOrdinal(); });
    h.on(session, [&](AgentSession& s) { s.noteContextOverflow(count(2000), profile); });
    h.on(session, [&](AgentSession& s) { s.noteContextOverflow(count(3000), profile); });
    const std::vector<ChatMessage> rows = notices(h, session);
    ASSERT_EQ(rows.size(), 1u);
    const ChatMessage& row = rows.front();
    EXPECT_EQ(row.role, "system");
    EXPECT_EQ(row.kind, "execution");
    EXPECT_TRUE(row.content.empty());
    EXPECT_EQ(*row.detail,
        "Context · This request is about 2,000 tokens, more than the 890 that this model's 1,000-token window leaves "
        "for input. Nothing was summarized away, and it is sent whole: the provider may refuse it, or cut the reply short.");
    ASSERT_TRUE(row.responseTimeline);
    EXPECT_EQ(row.responseTimeline->terminal, "recorded");
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.presentationOrdinal(); }), ordinal + 1);
}

TEST(ContextOverflowNotice, NoRowWhereItDoesNotApply)
{
    struct Case {
        std::string name;
        std::int64_t requestTokens;
        bool autoCompaction;
        bool titleTask;
        std::optional<std::int64_t> outputCap;
    };
    const std::vector<Case> cases {
        { "a request that fits exactly", 890, true, false, std::nullopt },
        { "automatic compaction off", 2000, false, false, std::nullopt },
        { "the title task", 2000, true, true, std::nullopt },
        { "a profile with an output cap", 2000, true, false, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        AgentSession::OpenParameters p = h.parameters();
        p.history = std::vector<ChatMessage> {};
        p.autoCompaction = c.autoCompaction;
        p.titleTask = c.titleTask;
        auto session = h.open(std::move(p));
        Profile profile = SessionHarness::defaultProfile();
        profile.outputCap = c.outputCap;
        h.on(session, [&](AgentSession& s) { s.noteContextOverflow(count(c.requestTokens), profile); });
        EXPECT_TRUE(notices(h, session).empty());
    }
}

} // namespace
} // namespace quix::test
