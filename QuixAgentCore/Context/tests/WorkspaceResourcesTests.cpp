// The resources actor: its options, the last snapshot it keeps for the
// inspection page, a utility chat's and a child agent's fixed snapshots, and
// the skill operations the submission queue uses.

#include "Context/WorkspaceResources.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/ParameterChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

class WorkspaceResourcesTest : public ::testing::Test {
protected:
    template<class T>
    T run(asio::awaitable<T> work)
    {
        return runBlocking(loop.executor(), std::move(work));
    }

    std::string revision(const JSON& page) { return *JSON::member(page, "revision").stringIfAny(); }

    EventLoop loop { 1 };
    test::TempDir folder;
    std::filesystem::path base { resolvedFileURL(folder.path().native()) };
    std::shared_ptr<WorkspaceResources> resources = makeWorkspaceResources(loop.executor(), base / "p",
        { base / "p", base / "q" }, JSON::Object {}, base / "home", false, "title");
};

TEST_F(WorkspaceResourcesTest, TheInspectionPageKeepsTheLastSnapshotUntilConfigured)
{
    folder.write("p/AGENTS.md", "first");
    const JSON first = run(resources->inspect(JSON::Object {}, std::nullopt, {}));
    // The repeated primary folder is one root.
    EXPECT_EQ(JSON::member(first, "roots"), JSON::makeArray({ (base / "p").string(), (base / "q").string() }));
    folder.write("p/AGENTS.md", "second");
    EXPECT_EQ(revision(run(resources->inspect(JSON::Object {}, std::nullopt, {}))), revision(first));
    const std::string refreshed = revision(run(resources->inspect(JSON::makeObject({ { "refresh", true } }), std::nullopt, {})));
    EXPECT_NE(refreshed, revision(first));

    EXPECT_THAT([&] { run(resources->configure(JSON::makeArray({ 1 }))); },
        ThrowsAgentError("invalid_resources", "Resource options must be an object"));
    EXPECT_EQ(revision(run(resources->inspect(JSON::Object {}, std::nullopt, {}))), refreshed);

    run(resources->configure(JSON::makeObject({ { "maxInstructionBytes", 3 } })));
    const JSON limited = run(resources->inspect(JSON::Object {}, std::nullopt, {}));
    EXPECT_EQ(JSON::member(limited, "instructionBytes"), JSON(3));
    EXPECT_THAT([&] { run(resources->configure(JSON::makeObject({ { "maxInstructionBytes", -1 } })));
                      (void)run(resources->snapshot()); },
        ThrowsAgentError("invalid_resources", "Invalid instruction limit"));
}

TEST_F(WorkspaceResourcesTest, UtilityAndFrozenResourcesNeverReadTheDisk)
{
    folder.write("p/AGENTS.md", "rules");
    const auto utility = makeWorkspaceResources(loop.executor(), base / "p", {}, JSON::Object {}, base / "home", true, "chat-brief");
    const ResourceSnapshot brief = run(utility->snapshot());
    EXPECT_TRUE(brief.prompt.starts_with("Write a short brief and a few keywords for an AI chat"));
    EXPECT_TRUE(brief.sources.empty());

    const ResourceSnapshot parent = run(resources->snapshot());
    const auto child = makeFrozenResources(loop.executor(), parent);
    folder.write("p/AGENTS.md", "changed");
    run(child->configure(JSON::makeObject({ { "maxInstructionBytes", 0 } })));
    EXPECT_EQ(run(child->snapshot()), parent);
    EXPECT_EQ(run(child->currentSnapshot()), parent);
}

TEST_F(WorkspaceResourcesTest, SkillOperationsUseAFreshSnapshot)
{
    folder.write("p/.agents/skills/tidy/SKILL.md", "---\nname: tidy\ndescription: Tidies\n---\nBody");
    EXPECT_TRUE(run(resources->selectSkills({}, "text", {})).empty());
    const ResourceSnapshot snapshot = run(resources->currentSnapshot());
    ASSERT_EQ(snapshot.skills.size(), 1u);
    const JSON& record = snapshot.skills.front();
    const JSON choice = JSON::makeObject({ { "id", JSON::member(record, "id") }, { "contentHash", JSON::member(record, "contentHash") },
        { "metadataHash", JSON::member(record, "metadataHash") }, { "intent", "picker" } });
    const std::vector<FrozenSkill> frozen = run(resources->selectSkills({ choice }, "text", {}));
    ASSERT_EQ(frozen.size(), 1u);
    EXPECT_EQ(frozen[0].body, "Body");
    EXPECT_NO_THROW(run(resources->recheckQueuedSkills(frozen, {})));

    std::filesystem::remove_all(base / "p/.agents/skills/tidy");
    EXPECT_THAT([&] { run(resources->recheckQueuedSkills(frozen, {})); },
        ThrowsAgentError("skill_revoked",
            "\xE2\x80\x9Ctidy\xE2\x80\x9D changed or was removed after it was chosen. Choose it again to use the current version."));
    const Resources::SkillRefresh refresh = run(resources->refreshQueuedSkills(frozen, {}));
    EXPECT_EQ(refresh.removed, frozen);
    EXPECT_THAT([&] { (void)run(resources->readSkillBody(frozen[0].id, 0)); },
        ThrowsAgentError("skill_unavailable", "This skill is no longer available. Refresh the skill list and choose it again."));
}

} // namespace
} // namespace quix
