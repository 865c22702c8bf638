#pragma once

// How the instruction and skill resources of a workspace are read from disk
// and what is made of them: the Codex settings, the instruction files within
// their byte budget, the skills with their records, the system prompt and the
// revision, and the operations on one snapshot (freezing chosen skills,
// checking queued ones again, the inspection page, a skill's body).
//
// Everything here is synchronous and blocking on the file system; the
// resources actor runs it on the worker pool, never on a strand. Every read is
// bounded: 2 MiB of settings, 1 MiB per instruction file, 256 KiB per skill
// file and 2 MiB of skill files per build, 64 KiB per openai.yaml, 5,000 walk
// steps, 512 skills and 12 levels below a skill root.
//
// Nothing reached through a symbolic link that leads out of the area a file
// belongs to is read into the agent's context: the project's folders for
// project files, the Codex home for its own file, the skill roots for skills.
// Each resolved path is walked once, so link loops end.

#include "Session/Resources.h"
#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

// What config.toml in the Codex home says about resources.
struct CodexSettings {
    std::int64_t instructionLimit = 32768;
    std::vector<std::string> fallbackNames;
    // Resolved paths of the skill entries switched off.
    std::vector<std::string> disabledSkillPaths;
};

// The line reader of the config.toml subset the host uses. Throws AgentError
// "invalid_resources" with "Duplicate Codex resource setting", "Invalid
// instruction size limit", "Invalid fallback filename list", "Fallbacks must
// be filenames" or "Invalid enabled-skill policy", and the unquoting failures
// ("invalid_metadata").
[[nodiscard]] CodexSettings parseCodexSettings(std::string_view text);

// The UTF-8 text of the file at `path`, at most `limit` bytes; none when
// nothing exists there (links followed). Throws readRegularFile's errors and
// "invalid_resources" "Resource is not valid UTF-8".
[[nodiscard]] std::optional<std::string> readResourceText(const std::filesystem::path& path, std::int64_t limit);

// From the folder holding ".git" down to `folder`; only `folder` when no
// ancestor below "/" holds one.
[[nodiscard]] std::vector<std::filesystem::path> projectDirectories(const std::filesystem::path& folder);

// The project folders of every root in order, each once.
[[nodiscard]] std::vector<std::filesystem::path> instructionDirectories(const std::vector<std::filesystem::path>& roots);

// The longest prefix of at most `maxBytes` bytes that does not cut a
// character, without U+FFFD at either end.
[[nodiscard]] std::string clampedUTF8Prefix(std::string_view text, std::int64_t maxBytes);

// What one full build reads from.
struct ResourceInputs {
    std::filesystem::path cwd;
    // `cwd` first, each path once.
    std::vector<std::filesystem::path> roots;
    JSON options;
    std::optional<std::filesystem::path> home;
    // CODEX_HOME as the process has it; empty counts as unset.
    std::optional<std::string> codexHomeVariable;
};

// A full build from disk. Throws the reading and settings failures above,
// and "invalid_resources" "Invalid instruction limit". Skill roots that fail
// to scan become diagnostics.
[[nodiscard]] ResourceSnapshot buildResourceSnapshot(const ResourceInputs& inputs);

// The fixed instruction of a utility chat by its task word; any word but the
// known ones gives the session title instruction.
[[nodiscard]] std::string utilityPrompt(std::string_view utility);
// A utility chat's snapshot: its prompt and nothing read from disk.
[[nodiscard]] ResourceSnapshot utilitySnapshot(const std::filesystem::path& cwd, std::string_view utility);

// The prompt line that offers one skill to the model.
[[nodiscard]] std::string skillListingLine(const JSON& record);
[[nodiscard]] bool isDependencyAvailable(const JSON& declaration, const std::vector<std::string>& capabilities);
// The record without its body, with "sourceCharacters" and
// "missingDependencies".
[[nodiscard]] JSON skillDescriptor(const JSON& record, const std::vector<std::string>& capabilities);

// The skill operations on one snapshot; their failures are the user's texts.
[[nodiscard]] std::vector<FrozenSkill> selectSkills(const ResourceSnapshot& snapshot, const JSON::Array& choices,
    const std::vector<std::string>& capabilities);
[[nodiscard]] FrozenSkill freezeSkill(const JSON& choice, const ResourceSnapshot& snapshot,
    const std::vector<std::string>& capabilities);
void recheckSkills(const ResourceSnapshot& snapshot, const std::vector<FrozenSkill>& skills,
    const std::vector<std::string>* capabilities);
[[nodiscard]] Resources::SkillRefresh reconcileSkills(const ResourceSnapshot& snapshot,
    const std::vector<FrozenSkill>& skills, const std::vector<std::string>& capabilities);

// One page of the inspection view. Throws "invalid_range" "Invalid numeric
// range" for a bad "offset" or "sourceOffset".
[[nodiscard]] JSON inspectionPage(const ResourceSnapshot& snapshot, const JSON& params,
    const std::optional<std::string>& appliedRevision, const std::vector<std::string>& capabilities);
// One page of a skill's body. Throws "skill_unavailable" and textPage's
// "invalid_range".
[[nodiscard]] JSON skillBodyPage(const ResourceSnapshot& snapshot, std::string_view id, std::int64_t offset);

} // namespace quix
