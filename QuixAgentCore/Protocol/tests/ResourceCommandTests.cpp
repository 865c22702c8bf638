// The resource inspector's commands in the service: configuring the options
// tells the idle chats, a refused configuration tells nobody, the page
// reflects a chat's tool mode, and a skill's body is read by its id.

#include "Protocol/tests/ReleaseHarness.h"

#include "Session/AgentSession.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quix::test {
namespace {

std::string failure(const JSON& reply)
{
    const JSON& error = JSON::member(reply, "error");
    return text(error, "code") + ": " + text(error, "message");
}

std::size_t inputsChanged(ReleaseHarness& host, const std::string& sessionId)
{
    return host.on(host.loaded(sessionId), [](AgentSession& s) {
        return static_cast<std::size_t>(std::ranges::count_if(s.events(), [](const JSON& event) {
            return JSON::member(event, "type") == JSON("context.inputs-changed");
        }));
    });
}

// "resources.inspect" sent for a chat: the chat is named by the frame.
JSON inspectFor(ReleaseHarness& host, const std::string& sessionId, JSON params)
{
    JSON frame = host.commandFrame("inspect-" + std::to_string(++host.commands), "resources.inspect", std::move(params));
    JSON::setMember(frame, "sessionId", JSON(sessionId));
    host.send(std::move(frame));
    std::optional<JSON> reply;
    EXPECT_TRUE(waitUntil([&] {
        host.run();
        for (JSON& output : host.take()) {
            if (text(output, "kind") == "reply")
                reply = std::move(output);
        }
        return reply.has_value();
    }));
    return reply.value_or(JSON());
}

TEST(ResourceCommands, ConfiguringTellsTheIdleChatsAndARefusalTellsNobody)
{
    ReleaseHarness host;
    host.folder.write("project/AGENTS.md", "Project rules.");
    resultOfReply(host.openChat("chat-1"));
    const std::size_t before = inputsChanged(host, "chat-1");

    EXPECT_EQ(failure(host.command("resources.configure", JSON::makeObject({ { "options", JSON(5) } }))),
        "invalid_resources: Resource options must be an object");
    EXPECT_EQ(inputsChanged(host, "chat-1"), before);

    const JSON page = resultOfReply(host.command("resources.configure", JSON::makeObject({ { "options", JSON::makeObject({ { "maxInstructionBytes", JSON(7) } }) } })));
    EXPECT_EQ(JSON::member(page, "instructionBytes"), JSON(7));
    EXPECT_EQ(JSON::member(page, "instructionLimit"), JSON(7));
    EXPECT_TRUE(JSON::isNull(JSON::member(page, "appliedRevision")));
    EXPECT_EQ(inputsChanged(host, "chat-1"), before + 1);

    // Without options the empty options are set.
    const JSON reset = resultOfReply(host.command("resources.configure"));
    EXPECT_EQ(JSON::member(reset, "instructionLimit"), JSON(32768));
    EXPECT_EQ(inputsChanged(host, "chat-1"), before + 2);
}

TEST(ResourceCommands, ThePageShowsTheToolModeAndSkillsAreReadByID)
{
    ReleaseHarness host;
    host.folder.write("project/.agents/skills/writer/SKILL.md", "---\nname: writer\ndescription: Writes\n---\nWrite it.");
    host.folder.write("project/.agents/skills/writer/agents/openai.yaml",
        "dependencies:\n  tools:\n    - type: tool\n      value: write\n");
    const auto missing = [&](JSON params) {
        const JSON page = resultOfReply(host.command("resources.inspect", std::move(params)));
        return JSON::member(JSON::arrayElements(JSON::member(page, "skills")).front(), "missingDependencies");
    };
    EXPECT_EQ(missing(JSON::makeObject({ { "readOnly", JSON(true) } })),
        JSON::makeArray({ JSON::makeObject({ { "type", "tool" }, { "value", "write" } }) }));
    EXPECT_EQ(missing(JSON::makeObject({ { "readOnly", JSON("yes") } })), JSON::makeArray({}));

    // A loaded chat's own tool mode wins over the parameter; an unknown chat
    // leaves it to the parameter.
    resultOfReply(host.openChat("reader", JSON::makeObject({ { "toolMode", JSON("read-only") } })));
    const auto missingFor = [&](const std::string& sessionId, bool readOnly) {
        const JSON page = resultOfReply(inspectFor(host, sessionId, JSON::makeObject({ { "readOnly", JSON(readOnly) } })));
        EXPECT_TRUE(JSON::isNull(JSON::member(page, "appliedRevision")));
        return JSON::arrayElements(JSON::member(JSON::arrayElements(JSON::member(page, "skills")).front(), "missingDependencies")).size();
    };
    EXPECT_EQ(missingFor("reader", false), 1u);
    EXPECT_EQ(missingFor("stranger", false), 0u);
    EXPECT_EQ(missingFor("stranger", true), 1u);
    EXPECT_EQ(failure(host.command("resources.inspect", JSON::makeObject({ { "offset", JSON(513) } }))),
        "invalid_range: Invalid numeric range");

    const JSON page = resultOfReply(host.command("resources.inspect"));
    const std::string id = text(JSON::arrayElements(JSON::member(page, "skills")).front(), "id");
    const JSON body = resultOfReply(host.command("resources.skill.read", JSON::makeObject({ { "skillId", JSON(id) } })));
    EXPECT_EQ(text(body, "text"), "Write it.");
    EXPECT_TRUE(JSON::isNull(JSON::member(body, "next")));

    struct Case { const char* name; JSON params; const char* failure; };
    const Case cases[] = {
        { "no id", JSON::Object {}, "invalid_params: Invalid skill id" },
        { "empty id", JSON::makeObject({ { "skillId", JSON("") } }), "invalid_params: Invalid skill id" },
        { "long id", JSON::makeObject({ { "skillId", JSON(std::string(4097, 'a')) } }), "invalid_params: Invalid skill id" },
        { "offset above", JSON::makeObject({ { "skillId", JSON(id) }, { "offset", JSON(262145) } }), "invalid_range: Invalid numeric range" },
        { "negative offset", JSON::makeObject({ { "skillId", JSON(id) }, { "offset", JSON(-1) } }), "invalid_range: Invalid numeric range" },
        { "fractional offset", JSON::makeObject({ { "skillId", JSON(id) }, { "offset", JSON(1.5) } }), "invalid_range: Invalid numeric range" },
        { "unknown id", JSON::makeObject({ { "skillId", JSON("nope") } }),
            "skill_unavailable: This skill is no longer available. Refresh the skill list and choose it again." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(host.command("resources.skill.read", c.params)), c.failure);
    }
    // The largest offset passes the parameter check and reaches the body.
    EXPECT_EQ(failure(host.command("resources.skill.read", JSON::makeObject({ { "skillId", JSON(id) }, { "offset", JSON(262144) } }))),
        "invalid_range: Text offset is outside the retained content");
}

} // namespace
} // namespace quix::test
