#pragma once

// The one way the host makes the instruction and skill resources of a
// workspace, of a utility chat or of a child agent.
//
// A workspace's resources are rebuilt from disk for every snapshot (see
// ResourceBuild.h for what is read and its bounds); the build runs on the
// worker pool and the actor keeps only its options and the last snapshot it
// built, which the inspection page and a skill's body are read from. A utility
// chat's snapshot is its fixed instruction, and a child agent's is the one it
// was made from, whatever the disk holds.

#include "Concurrency/Actor.h"
#include "Session/Resources.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct ResourceInputs;

class WorkspaceResources final : public Actor, public Resources, public std::enable_shared_from_this<WorkspaceResources> {
public:
    struct Setup {
        std::filesystem::path cwd;
        // After `cwd`; a path named twice is kept once.
        std::vector<std::filesystem::path> roots;
        JSON options { JSON::Object {} };
        std::optional<std::filesystem::path> home;
        // A utility chat's resources, with the instruction of `utility`.
        bool titleTask = false;
        std::string utility = "title";
        // When set, the only snapshot these resources ever give.
        std::optional<ResourceSnapshot> frozen;
    };

    WorkspaceResources(asio::any_io_executor executor, Setup setup);

    // Replaces the options and forgets the last snapshot. Throws AgentError
    // "invalid_resources" "Resource options must be an object" for any other
    // value, keeping the options in force.
    asio::awaitable<void> configure(JSON options);

    // A fresh snapshot (the fixed one of a utility chat or a child agent);
    // a full build is kept as the last one. Throws the build's AgentError
    // and "resource_limit" when the worker pool is full.
    asio::awaitable<ResourceSnapshot> snapshot();

    // One page of the inspection view for `params` ("refresh", "offset",
    // "sourceOffset"), against a chat's applied revision and capability
    // names. Throws "invalid_range" "Invalid numeric range" and the build's
    // errors.
    asio::awaitable<JSON> inspect(JSON params, std::optional<std::string> appliedRevision,
        std::vector<std::string> capabilities);

    // One page of a skill's body from the last snapshot (built when there is
    // none). Throws "skill_unavailable" "This skill is no longer available.
    // Refresh the skill list and choose it again." and textPage's errors.
    asio::awaitable<JSON> readSkillBody(std::string id, std::int64_t offset);

    asio::awaitable<std::vector<FrozenSkill>> selectSkills(
        JSON::Array selections, std::string text, std::vector<std::string> capabilityNames) override;
    asio::awaitable<void> recheckQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames) override;
    asio::awaitable<SkillRefresh> refreshQueuedSkills(std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames) override;
    asio::awaitable<ResourceSnapshot> currentSnapshot() override;

private:
    asio::awaitable<ResourceSnapshot> snapshotOnStrand();
    // What a full build reads, as the actor holds it now.
    [[nodiscard]] ResourceInputs buildInputs() const;

    const std::filesystem::path cwd_;
    const std::vector<std::filesystem::path> roots_;
    const std::optional<std::filesystem::path> home_;
    const bool titleTask_;
    const std::string utility_;
    const std::optional<ResourceSnapshot> frozen_;
    JSON options_;
    // Counts configurations, so that a build that began under older options
    // is not kept as the last snapshot.
    std::uint64_t optionsGeneration_ = 0;
    std::optional<ResourceSnapshot> latest_;
};

// The resources of a workspace rooted at `cwd` with the further `roots` (in
// order; repeats of a path are dropped), its `options` (stored unchecked),
// the user's `home` folder (none when unknown), whether they serve a utility
// chat (`titleTask`) and which utility instruction that chat uses. An actor on
// `executor`. Never fails.
[[nodiscard]] std::shared_ptr<WorkspaceResources> makeWorkspaceResources(asio::any_io_executor executor,
    std::filesystem::path cwd, std::vector<std::filesystem::path> roots, JSON options,
    std::optional<std::filesystem::path> home, bool titleTask, std::string utility);

// Resources that give `snapshot` and nothing else, for a child agent that
// works with exactly its parent's resources.
[[nodiscard]] std::shared_ptr<WorkspaceResources> makeFrozenResources(asio::any_io_executor executor,
    ResourceSnapshot snapshot);

// Blocks until no resource build is waiting or running and its caller has
// been handed the outcome; true when it waited for one. For tests that run
// their executors until idle, which cannot see the builds' own threads.
bool settleResourceBuilds();

} // namespace quix
