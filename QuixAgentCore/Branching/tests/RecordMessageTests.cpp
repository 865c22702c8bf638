// Recording a message, as every new message of a chat is recorded: the
// bookkeeping it completes and the rows it marks changed.

#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix::test {
namespace {

TEST(RecordMessage, RepliesAndToolResultsMarkTheirRowChangedAtTheDisplayTime)
{
    struct Case {
        std::string role;
        bool marked;
    };
    const std::vector<Case> cases { { "assistant", true }, { "toolResult", true }, { "user", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        SessionHarness h;
        AgentSession::OpenParameters p = h.parameters();
        p.history = std::vector<ChatMessage> {};
        p.displayClock = [] { return 42.5; };
        auto session = h.open(std::move(p));
        ChatMessage recorded = message("m-1", c.role, "text");
        if (c.role == "toolResult")
            recorded = toolResult("m-1", "call-1");
        const std::map<std::string, double> pending = h.on(session, [&](AgentSession& s) {
            (void)s.recordMessage(recorded, JSON(JSON::Object {}));
            return s.display().readModel.pendingObservations();
        });
        if (c.marked)
            EXPECT_THAT(pending, testing::ElementsAre(testing::Pair("m-1", 42.5)));
        else
            EXPECT_TRUE(pending.empty());
    }
}

} // namespace
} // namespace quix::test
