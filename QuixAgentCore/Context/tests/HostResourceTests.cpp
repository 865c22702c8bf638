// Instructions and skills through the real host binary: the inspector's
// commands over pipes, and a turn whose request to the loopback gateway
// carries the project's instructions and a chosen skill.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

void writeProject(const Project& project)
{
    project.folder.write("project/AGENTS.md", "Answer in one short sentence.");
    project.folder.write("home/.codex/AGENTS.md", "Global house rules.");
    project.folder.write("project/.agents/skills/review/SKILL.md",
        "---\nname: review\ndescription: Reviews a change\n---\nRead the diff first.");
    project.folder.write("project/.agents/skills/broken/SKILL.md", "---\nname: broken\n");
}

TEST(HostResources, TheInspectorCommandsAnswerOverPipes)
{
    Project project;
    writeProject(project);
    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    EXPECT_EQ(failureOf(host.command("resources.inspect")), "workspace_required: Open a workspace first");
    (void)resultOf(host.command("workspace.open", project.workspace()));

    const JSON page = resultOf(host.command("resources.inspect"));
    EXPECT_EQ(text(page, "codexHome"), (project.base / "home/.codex").string());
    EXPECT_EQ(JSON::member(page, "sourceCount"), JSON(2));
    EXPECT_EQ(JSON::member(page, "total"), JSON(2));
    EXPECT_EQ(JSON::member(page, "stale"), JSON(false));
    const JSON::Array& skills = JSON::arrayElements(JSON::member(page, "skills"));
    ASSERT_EQ(skills.size(), 2u);
    EXPECT_EQ(text(skills[0], "name"), "broken");
    EXPECT_EQ(text(skills[0], "policy"), "needsAttention");
    EXPECT_EQ(text(skills[1], "name"), "review");
    EXPECT_EQ(text(skills[1], "policy"), "implicitAllowed");
    EXPECT_EQ(JSON::member(skills[1], "sourceCharacters"), JSON(20));

    const JSON body = resultOf(host.command("resources.skill.read", JSON::makeObject({ { "skillId", JSON::member(skills[1], "id") } })));
    EXPECT_EQ(text(body, "text"), "Read the diff first.");
    EXPECT_EQ(failureOf(host.command("resources.skill.read")), "invalid_params: Invalid skill id");

    EXPECT_EQ(failureOf(host.command("resources.configure", JSON::makeObject({ { "options", JSON(5) } }))),
        "invalid_resources: Resource options must be an object");
    const JSON configured = resultOf(host.command("resources.configure",
        JSON::makeObject({ { "options", JSON::makeObject({ { "disabled", JSON::makeArray({ JSON::member(skills[1], "id") }) } }) } })));
    EXPECT_EQ(text(JSON::arrayElements(JSON::member(configured, "skills"))[1], "policy"), "disabled");
    EXPECT_NE(text(configured, "revision"), text(page, "revision"));

    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostResources, ATurnsRequestCarriesTheInstructionsAndTheChosenSkill)
{
    Project project;
    writeProject(project);
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream().text("Done.", 2).reply(fakegateway::Ending::done()));
    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));

    const JSON page = resultOf(host.command("resources.inspect"));
    const JSON& review = JSON::arrayElements(JSON::member(page, "skills"))[1];
    const JSON choice = JSON::makeObject({ { "id", JSON::member(review, "id") }, { "contentHash", JSON::member(review, "contentHash") },
        { "metadataHash", JSON::member(review, "metadataHash") }, { "intent", JSON("picker") }, { "arguments", JSON("main") } });
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("Look at it.") }, { "skills", JSON::makeArray({ choice }) } }),
        std::string("chat-1")));
    ASSERT_TRUE(test::waitUntil([&] { return gateway.requestCount() == 1; }));

    const JSON body = JSON::parse(gateway.requests().front().body);
    // The instructions go first in the input, in the profile's instruction role.
    const JSON& first = JSON::arrayElements(JSON::member(body, "input")).front();
    EXPECT_EQ(text(first, "role"), "system") << JSON::encodedText(first);
    const std::string instructions = text(first, "content");
    const std::string root = project.root.string();
    EXPECT_TRUE(instructions.starts_with("You are a coding assistant in " + root + ". Use the available tools")) << instructions;
    EXPECT_NE(instructions.find("Instructions from " + (project.base / "home/.codex/AGENTS.md").string() + ":\nGlobal house rules."),
        std::string::npos) << instructions;
    EXPECT_NE(instructions.find("Instructions from " + root + "/AGENTS.md:\nAnswer in one short sentence."), std::string::npos);
    EXPECT_NE(instructions.find("Available implicit skills (load full SKILL.md with read when relevant):\n\"review\": "
                                "\"Reviews a change\"; read \"" + root + "/.agents/skills/review/SKILL.md\" only when relevant.\n"
                                "Only the latest user message's own explicit skill selection"),
        std::string::npos) << instructions;
    const std::string request = gateway.requests().front().body;
    EXPECT_NE(request.find("Explicit user skill selection \\\"review\\\", turn t-1"), std::string::npos) << request;
    EXPECT_NE(request.find("Skill arguments: main"), std::string::npos);

    // The chat ran on the current resources.
    ASSERT_TRUE(test::waitUntil([&] {
        return text(resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL()))), "state") == "idle";
    }));
    const JSON chatPage = resultOf(host.command("resources.inspect", JSON::Object {}, std::string("chat-1")));
    EXPECT_EQ(JSON::member(chatPage, "appliedRevision"), JSON::member(chatPage, "revision"));
    EXPECT_EQ(JSON::member(chatPage, "stale"), JSON(false));

    // The context preview shows the instructions the next request carries,
    // and the sources they were built from.
    const JSON preview = resultOf(host.command("context.preview", JSON::Object {}, std::string("chat-1")));
    const auto section = [&](const char* name) {
        return resultOf(host.command("context.preview.read",
            JSON::makeObject({ { "revision", JSON::member(preview, "revision") }, { "section", JSON(name) } }), std::string("chat-1")));
    };
    const std::string previewed = text(section("instructions"), "text");
    EXPECT_TRUE(previewed.starts_with("You are a coding assistant in " + root + ". Use the available tools")) << previewed;
    EXPECT_NE(previewed.find("Instructions from " + root + "/AGENTS.md:\nAnswer in one short sentence."), std::string::npos);
    EXPECT_NE(text(section("sources"), "text").find(root + "/AGENTS.md"), std::string::npos);

    // A skill changed after it was chosen is refused with the user's text.
    project.folder.write("project/.agents/skills/review/SKILL.md",
        "---\nname: review\ndescription: Reviews a change\n---\nRead the diff twice.");
    EXPECT_EQ(failureOf(host.command("turn.submit",
                  JSON::makeObject({ { "clientTurnId", JSON("t-2") }, { "text", JSON("Again.") }, { "skills", JSON::makeArray({ choice }) } }),
                  std::string("chat-1"))),
        "skill_changed: \xE2\x80\x9Creview\xE2\x80\x9D changed after you chose it. Choose it again to use the current version.");
    const JSON stalePage = resultOf(host.command("resources.inspect", JSON::makeObject({ { "refresh", JSON(true) } }), std::string("chat-1")));
    EXPECT_EQ(JSON::member(stalePage, "stale"), JSON(true));

    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
