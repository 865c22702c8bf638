// "session.edit.prepare" on the service: a managed subagent cannot edit its
// history, and is refused before its parameters are read.

#include "ReleaseHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ReleaseHarness;
using test::resultOfReply;

TEST(EditPrepareCommand, AManagedSubagentIsRefusedBeforeItsParameters)
{
    ReleaseHarness host;
    resultOfReply(host.openChat("parent"));
    const auto parent = host.loaded("parent");
    host.on(parent, [steering = std::make_shared<test::FakeSteering>()](AgentSession& s) { s.setAgentCoordinator(steering); });
    const auto child = host.openRuntime("child-1", "parent");
    ASSERT_EQ(host.failureOf(host.coordinator->callbacks.registerChild(child, Profile::parse(test::profileJSON()),
                  "key-1", parent)),
        "none");

    const std::string managed
        = "managed_subagent: Sub-agents are managed by their parent; only viewing and Stop are available";
    for (const char* messageID : { "m-1", "." }) {
        SCOPED_TRACE(messageID);
        EXPECT_EQ(test::failureOf(host.command("session.edit.prepare",
                      JSON::makeObject({ { "sessionId", JSON("child-1") }, { "messageId", JSON(messageID) } }))),
            managed);
    }
    // Its parent is asked as any chat: it holds no such message.
    EXPECT_EQ(test::failureOf(host.command("session.edit.prepare",
                  JSON::makeObject({ { "sessionId", JSON("parent") }, { "messageId", JSON("m-1") } }))),
        "edit_target: The user message is unavailable or belongs to an abandoned branch. History is preserved; no "
        "edit was applied.");
}

} // namespace
} // namespace quix
