#include "Context/WorkspaceResources.h"

#include "Concurrency/WorkerPool.h"
#include "Context/ResourceBuild.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <cstdlib>

namespace quix {

namespace {

// Builds read many small files; two workers keep a burst of chats from
// taking the file threads every other part of the host needs.
WorkerPool& resourceWorkers()
{
    static WorkerPool pool(2, 64);
    return pool;
}

std::vector<std::filesystem::path> distinctRoots(const std::filesystem::path& cwd,
    const std::vector<std::filesystem::path>& others)
{
    std::vector<std::filesystem::path> roots { cwd };
    for (const std::filesystem::path& root : others) {
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}

std::optional<std::string> codexHomeVariable()
{
    const char* value = std::getenv("CODEX_HOME");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

WorkspaceResources::WorkspaceResources(asio::any_io_executor executor, Setup setup)
    : Actor(std::move(executor))
    , cwd_(setup.cwd)
    , roots_(distinctRoots(setup.cwd, setup.roots))
    , home_(std::move(setup.home))
    , titleTask_(setup.titleTask)
    , utility_(std::move(setup.utility))
    , frozen_(std::move(setup.frozen))
    , options_(std::move(setup.options))
{
}

bool settleResourceBuilds()
{
    return resourceWorkers().settle();
}

asio::awaitable<void> WorkspaceResources::configure(JSON options)
{
    auto self = shared_from_this();
    co_await onStrand([](WorkspaceResources& resources, JSON options) -> asio::awaitable<void> {
        if (!JSON::isObject(options))
            throw AgentError("invalid_resources", "Resource options must be an object");
        resources.options_ = std::move(options);
        ++resources.optionsGeneration_;
        resources.latest_.reset();
        co_return;
    }(*this, std::move(options)));
}

asio::awaitable<ResourceSnapshot> WorkspaceResources::snapshot()
{
    auto self = shared_from_this();
    co_return co_await onStrand(snapshotOnStrand());
}

asio::awaitable<ResourceSnapshot> WorkspaceResources::snapshotOnStrand()
{
    if (frozen_)
        co_return *frozen_;
    if (titleTask_)
        co_return utilitySnapshot(cwd_, utility_);
    const std::uint64_t generation = optionsGeneration_;
    // The job is named before the await (see Concurrency.h on lambdas).
    auto job = [inputs = buildInputs()] { return buildResourceSnapshot(inputs); };
    ResourceSnapshot built;
    try {
        built = co_await resourceWorkers().run(std::move(job));
    } catch (const WorkerPoolFull& full) {
        throw AgentError("resource_limit", std::string("Cannot read resources now: ") + full.what());
    }
    if (generation == optionsGeneration_)
        latest_ = built;
    co_return built;
}

ResourceInputs WorkspaceResources::buildInputs() const
{
    ResourceInputs inputs;
    inputs.cwd = cwd_;
    inputs.roots = roots_;
    inputs.options = options_;
    inputs.home = home_;
    inputs.codexHomeVariable = codexHomeVariable();
    return inputs;
}

asio::awaitable<JSON> WorkspaceResources::inspect(JSON params, std::optional<std::string> appliedRevision,
    std::vector<std::string> capabilities)
{
    auto self = shared_from_this();
    co_return co_await onStrand([](WorkspaceResources& resources, JSON params, std::optional<std::string> applied,
                                    std::vector<std::string> capabilities) -> asio::awaitable<JSON> {
        const bool* refresh = JSON::isObject(params) ? JSON::member(params, "refresh").boolIfAny() : nullptr;
        // The last snapshot is read where it is kept: it holds every skill's
        // body. (An await inside a conditional expression is miscompiled by
        // g++ 12, hence the two statements.)
        if ((refresh && *refresh) || !resources.latest_) {
            const ResourceSnapshot fresh = co_await resources.snapshotOnStrand();
            co_return inspectionPage(fresh, params, applied, capabilities);
        }
        co_return inspectionPage(*resources.latest_, params, applied, capabilities);
    }(*this, std::move(params), std::move(appliedRevision), std::move(capabilities)));
}

asio::awaitable<JSON> WorkspaceResources::readSkillBody(std::string id, std::int64_t offset)
{
    auto self = shared_from_this();
    co_return co_await onStrand(
        [](WorkspaceResources& resources, std::string id, std::int64_t offset) -> asio::awaitable<JSON> {
            if (!resources.latest_) {
                const ResourceSnapshot fresh = co_await resources.snapshotOnStrand();
                co_return skillBodyPage(fresh, id, offset);
            }
            co_return skillBodyPage(*resources.latest_, id, offset);
        }(*this, std::move(id), offset));
}

asio::awaitable<std::vector<FrozenSkill>> WorkspaceResources::selectSkills(
    JSON::Array selections, std::string, std::vector<std::string> capabilityNames)
{
    if (selections.empty())
        co_return std::vector<FrozenSkill> {};
    const ResourceSnapshot current = co_await snapshot();
    co_return quix::selectSkills(current, selections, capabilityNames);
}

asio::awaitable<void> WorkspaceResources::recheckQueuedSkills(
    std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames)
{
    if (skills.empty())
        co_return;
    const ResourceSnapshot current = co_await snapshot();
    recheckSkills(current, skills, &capabilityNames);
}

asio::awaitable<Resources::SkillRefresh> WorkspaceResources::refreshQueuedSkills(
    std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames)
{
    const ResourceSnapshot current = co_await snapshot();
    co_return reconcileSkills(current, skills, capabilityNames);
}

asio::awaitable<ResourceSnapshot> WorkspaceResources::currentSnapshot()
{
    co_return co_await snapshot();
}

std::shared_ptr<WorkspaceResources> makeWorkspaceResources(asio::any_io_executor executor, std::filesystem::path cwd,
    std::vector<std::filesystem::path> roots, JSON options, std::optional<std::filesystem::path> home, bool titleTask,
    std::string utility)
{
    WorkspaceResources::Setup setup;
    setup.cwd = std::move(cwd);
    setup.roots = std::move(roots);
    setup.options = std::move(options);
    setup.home = std::move(home);
    setup.titleTask = titleTask;
    setup.utility = std::move(utility);
    return std::make_shared<WorkspaceResources>(std::move(executor), std::move(setup));
}

std::shared_ptr<WorkspaceResources> makeFrozenResources(asio::any_io_executor executor, ResourceSnapshot snapshot)
{
    WorkspaceResources::Setup setup;
    setup.cwd = snapshot.cwd;
    for (const std::string& root : snapshot.roots)
        setup.roots.emplace_back(root);
    setup.home = std::filesystem::path(snapshot.codexHome);
    setup.utility = "turn";
    setup.frozen = std::move(snapshot);
    return std::make_shared<WorkspaceResources>(std::move(executor), std::move(setup));
}

} // namespace quix
