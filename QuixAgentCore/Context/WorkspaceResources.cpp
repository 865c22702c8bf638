#include "Context/WorkspaceResources.h"

#include "Concurrency/Actor.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <algorithm>
#include <set>

namespace quix {

namespace {

constexpr std::size_t selectionLimit = 8;

// Freezes nothing and knows of no skill, because it has read none.
class EmptyResources final : public Actor, public Resources, public std::enable_shared_from_this<EmptyResources> {
public:
    EmptyResources(asio::any_io_executor executor, std::filesystem::path cwd, std::vector<std::filesystem::path> roots,
        JSON options, std::optional<std::filesystem::path> home, bool titleTask, std::string utility)
        : Actor(std::move(executor))
        , cwd_(std::move(cwd))
        , roots_(distinctRoots(cwd_, roots))
        , options_(std::move(options))
        , home_(std::move(home))
        , titleTask_(titleTask)
        , utility_(std::move(utility))
    {
    }

    asio::awaitable<std::vector<FrozenSkill>> selectSkills(
        JSON::Array selections, std::string, std::vector<std::string>) override
    {
        auto self = shared_from_this();
        co_return co_await onStrand([](JSON::Array selections) -> asio::awaitable<std::vector<FrozenSkill>> {
            if (selections.empty())
                co_return std::vector<FrozenSkill> {};
            refuseBadSelectionCount(selections);
            // The set holds no skill, so whatever was chosen is gone.
            throw AgentError("skill_unavailable",
                "This skill is no longer available. Refresh the skill list and choose it again.");
        }(std::move(selections)));
    }

    asio::awaitable<void> recheckQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string>) override
    {
        auto self = shared_from_this();
        co_await onStrand([](std::vector<FrozenSkill> skills) -> asio::awaitable<void> {
            if (skills.empty())
                co_return;
            throw AgentError("skill_revoked", quotedNameList({ skills.front().name })
                    + " changed or was removed after it was chosen. Choose it again to use the current version.");
        }(std::move(skills)));
    }

    asio::awaitable<SkillRefresh> refreshQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string>) override
    {
        auto self = shared_from_this();
        co_return co_await onStrand([](std::vector<FrozenSkill> skills) -> asio::awaitable<SkillRefresh> {
            SkillRefresh refresh;
            refresh.removed = std::move(skills);
            co_return refresh;
        }(std::move(skills)));
    }

    asio::awaitable<ResourceSnapshot> currentSnapshot() override
    {
        co_return ResourceSnapshot { emptyResourceRevision() };
    }

private:
    static std::vector<std::filesystem::path> distinctRoots(const std::filesystem::path& cwd,
        const std::vector<std::filesystem::path>& others)
    {
        std::vector<std::filesystem::path> roots { cwd };
        for (const std::filesystem::path& root : others) {
            if (std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
        }
        return roots;
    }

    // More than eight selections, a repeated id or a selection without a
    // string id is refused before any skill is looked at.
    static void refuseBadSelectionCount(const JSON::Array& selections)
    {
        std::set<std::string> ids;
        for (const JSON& selection : selections) {
            if (const std::string* id = JSON::member(selection, "id").stringIfAny())
                ids.insert(*id);
        }
        if (selections.size() > selectionLimit || ids.size() != selections.size())
            throw AgentError("invalid_skills", "At most eight unique skills may be selected");
    }

    // What a build from disk will start from; nothing reads them yet.
    const std::filesystem::path cwd_;
    const std::vector<std::filesystem::path> roots_;
    const JSON options_;
    const std::optional<std::filesystem::path> home_;
    const bool titleTask_;
    const std::string utility_;
};

} // namespace

std::string emptyResourceRevision()
{
    return sha256Hex(std::string() + JSON::encodedText(JSON(JSON::Array {})));
}

std::shared_ptr<Resources> makeWorkspaceResources(asio::any_io_executor executor, std::filesystem::path cwd,
    std::vector<std::filesystem::path> roots, JSON options, std::optional<std::filesystem::path> home, bool titleTask,
    std::string utility)
{
    return std::make_shared<EmptyResources>(std::move(executor), std::move(cwd), std::move(roots), std::move(options),
        std::move(home), titleTask, std::move(utility));
}

} // namespace quix
