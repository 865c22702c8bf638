#pragma once

// The workspace's instruction and skill resources, as the submission queue
// uses them: freezing the skills a user chose for a message, checking frozen
// skills again before a queued message is sent, refreshing them when a skill
// changed while the message waited, and the snapshot a turn runs with.
//
// The resources are an actor of their own; every operation may wait.

#include "Session/FrozenSkill.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quix {

// The resources as they were at one moment; a turn records the revision it
// ran with. `revision` (64 lower-case hex digits) names the content: the
// prompt and every skill field.
struct ResourceSnapshot {
    ResourceSnapshot() = default;
    // A snapshot known only by its revision.
    explicit ResourceSnapshot(std::string revisionText)
        : revision(std::move(revisionText))
    {
    }

    std::string revision;
    // The system prompt every request of a chat carries.
    std::string prompt;
    // The skill records, bodies included, in listing order.
    JSON::Array skills;
    // The instruction source records: the discovered files, then the
    // approved additional ones.
    JSON::Array sources;
    // Instruction budget notes, then skill scan failures.
    std::vector<std::string> diagnostics;
    std::string cwd;
    // The first instruction folder, or `cwd` when there is none.
    std::string root;
    std::string codexHome;
    // The instruction byte budget and the bytes of instruction text used.
    std::int64_t limit = 0;
    std::int64_t includedBytes = 0;
    std::vector<std::string> roots;

    friend bool operator==(const ResourceSnapshot& a, const ResourceSnapshot& b)
    {
        return a.revision == b.revision && a.prompt == b.prompt && JSON::equals(JSON(a.skills), JSON(b.skills))
            && JSON::equals(JSON(a.sources), JSON(b.sources)) && a.diagnostics == b.diagnostics && a.cwd == b.cwd
            && a.root == b.root && a.codexHome == b.codexHome && a.limit == b.limit
            && a.includedBytes == b.includedBytes && a.roots == b.roots;
    }
};

class Resources {
public:
    // What refreshing a queued message's skills found.
    struct SkillRefresh {
        // The message's skills in their current versions, without the gone ones.
        std::vector<FrozenSkill> refreshed;
        // The names of the skills whose version changed.
        std::vector<std::string> updated;
        // The frozen skills that are no longer available.
        std::vector<FrozenSkill> removed;
    };

    virtual ~Resources() = default;

    // Freezes the explicit selections of a message (the objects the
    // application sent) for its text and the chat's capability names. Throws
    // its own AgentError, among them "invalid_skills" "At most eight unique
    // skills may be selected".
    virtual asio::awaitable<std::vector<FrozenSkill>> selectSkills(
        JSON::Array selections, std::string text, std::vector<std::string> capabilityNames)
        = 0;

    // Checks frozen skills against the current ones. Throws "skill_revoked"
    // (the changed names in list form, then " changed or was removed after it
    // was chosen. Choose it again to use the current version.") or
    // "skill_dependency" "Queued skill dependency is no longer available".
    virtual asio::awaitable<void> recheckQueuedSkills(
        std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames)
        = 0;

    // Rereads the skill list for a queued message's skills. Throws when the
    // list cannot be read completely.
    virtual asio::awaitable<SkillRefresh> refreshQueuedSkills(
        std::vector<FrozenSkill> skills, std::vector<std::string> capabilityNames)
        = 0;

    // The current snapshot. Throws its own AgentError when it cannot be made.
    virtual asio::awaitable<ResourceSnapshot> currentSnapshot() = 0;

    // Each name between U+201C and U+201D: none gives the empty text, one its
    // quoted name, several all but the last joined by ", ", then " and " and
    // the last. Never fails.
    [[nodiscard]] static std::string quotedNameList(const std::vector<std::string>& names);
};

} // namespace quix
