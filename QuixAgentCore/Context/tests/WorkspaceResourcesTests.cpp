// The resources a workspace gets while none are read from disk: an empty set
// that never reports a skill it has not read.

#include "Context/WorkspaceResources.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

FrozenSkill frozen(const std::string& id, const std::string& name)
{
    FrozenSkill skill;
    skill.id = id;
    skill.name = name;
    skill.path = "/skills/" + id + "/SKILL.md";
    skill.baseDir = "/skills/" + id;
    skill.body = "Do it.";
    skill.contentHash = "c";
    skill.metadataHash = "m";
    return skill;
}

JSON selection(const std::string& id)
{
    return JSON::makeObject({ { "id", JSON(id) }, { "contentHash", JSON("c") }, { "metadataHash", JSON("m") },
        { "intent", JSON("picker") } });
}

class WorkspaceResourcesTest : public ::testing::Test {
protected:
    std::vector<FrozenSkill> select(JSON::Array selections)
    {
        return runBlocking(loop.executor(), resources->selectSkills(std::move(selections), "text", { "read" }));
    }

    EventLoop loop { 1 };
    std::shared_ptr<Resources> resources = makeWorkspaceResources(loop.executor(), "/work/project",
        { "/work/project", "/work/other" }, JSON::makeObject({ { "disabled", JSON::makeArray({ "x" }) } }),
        std::filesystem::path("/home/user"), false, "title");
};

TEST_F(WorkspaceResourcesTest, NoSelectionsFreezeNoSkills)
{
    EXPECT_TRUE(select({}).empty());
}

TEST_F(WorkspaceResourcesTest, EverySelectionIsRefusedAsNoLongerAvailable)
{
    struct Case { const char* name; JSON::Array selections; const char* code; const char* message; };
    const std::string unavailable = "This skill is no longer available. Refresh the skill list and choose it again.";
    const std::string tooMany = "At most eight unique skills may be selected";
    JSON::Array eight;
    JSON::Array nine;
    for (int index = 0; index < 9; ++index) {
        if (index < 8)
            eight.push_back(selection("s" + std::to_string(index)));
        nine.push_back(selection("s" + std::to_string(index)));
    }
    const Case cases[] = {
        {"one", { selection("review") }, "skill_unavailable", unavailable.c_str()},
        {"eight distinct", eight, "skill_unavailable", unavailable.c_str()},
        {"nine", nine, "invalid_skills", tooMany.c_str()},
        {"a repeated id", { selection("a"), selection("a") }, "invalid_skills", tooMany.c_str()},
        {"no string id", { JSON::makeObject({ { "id", JSON(3) } }) }, "invalid_skills", tooMany.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)select(c.selections); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST_F(WorkspaceResourcesTest, QueuedSkillsAreNeverFoundInTheEmptySet)
{
    EXPECT_NO_THROW(runBlocking(loop.executor(), resources->recheckQueuedSkills({}, { "read" })));
    EXPECT_THAT([&] { runBlocking(loop.executor(), resources->recheckQueuedSkills({ frozen("a", "Alpha"), frozen("b", "Beta") }, {})); },
        ThrowsAgentError("skill_revoked",
            "\xE2\x80\x9C" "Alpha\xE2\x80\x9D changed or was removed after it was chosen. Choose it again to use the current version."));

    const Resources::SkillRefresh refresh
        = runBlocking(loop.executor(), resources->refreshQueuedSkills({ frozen("a", "Alpha"), frozen("b", "Beta") }, {}));
    EXPECT_TRUE(refresh.refreshed.empty());
    EXPECT_TRUE(refresh.updated.empty());
    EXPECT_EQ(refresh.removed, (std::vector<FrozenSkill> { frozen("a", "Alpha"), frozen("b", "Beta") }));

    const Resources::SkillRefresh none = runBlocking(loop.executor(), resources->refreshQueuedSkills({}, {}));
    EXPECT_TRUE(none.refreshed.empty() && none.updated.empty() && none.removed.empty());
}

TEST_F(WorkspaceResourcesTest, TheSnapshotRevisionNamesTheEmptySet)
{
    // The digest of "[]": an empty prompt followed by an empty skill list.
    const std::string empty = "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";
    EXPECT_EQ(emptyResourceRevision(), empty);
    EXPECT_EQ(runBlocking(loop.executor(), resources->currentSnapshot()).revision, empty);
    // A utility chat's resources are the same empty set.
    const std::shared_ptr<Resources> utility
        = makeWorkspaceResources(loop.executor(), "/tmp", {}, JSON::Object {}, std::nullopt, true, "turn");
    EXPECT_EQ(runBlocking(loop.executor(), utility->currentSnapshot()).revision, empty);
}

} // namespace
} // namespace quix
