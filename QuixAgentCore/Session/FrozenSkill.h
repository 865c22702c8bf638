#pragma once

// A skill the user chose for one message, fixed at the version they saw.
//
// A message can wait in a chat's queue for a long time; the skills chosen for
// it are copied whole (identity, full body and hashes) when the message is
// accepted, so the request for that message carries the text the user chose,
// whatever happens to the skill's file later. A frozen skill never changes; a
// refresh replaces it with a new one.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct FrozenSkill {
    std::string id;
    std::string name;
    std::string path;
    std::string baseDir;
    std::string body;
    std::string contentHash;
    std::string metadataHash;
    // The free text the user wrote for the skill; may be empty.
    std::string arguments;
    std::optional<std::string> description;
    std::optional<std::string> scope;
    std::optional<std::string> policy;

    // The stored form: every field under its own name, the three optional
    // ones only when present. Never fails.
    [[nodiscard]] JSON jsonValue() const;
    // Missing or null optional members read as absent; unknown members are
    // ignored. Throws AgentError "invalid_record" "Invalid frozen skill:
    // <member>" for a missing or mistyped member.
    [[nodiscard]] static FrozenSkill decode(const JSON& value);

    // The form clients see with a user message or a queued message: "id",
    // "contentHash", "metadataHash", "arguments", "intent" "picker", "name",
    // "path", and "description", "scope", "policy" when present; never the
    // body or the base folder. Never fails.
    [[nodiscard]] JSON summary() const;

    // The id, "|", the metadata hash, "|", the content hash: two skill lists
    // are the same version when their keys agree element by element.
    [[nodiscard]] std::string versionKey() const;

    // The block that puts the skill in front of the user's text in the
    // request: its name, the turn, its source, its content hash and base
    // folder, then its body and the user's arguments. Never fails.
    [[nodiscard]] std::string promptBlock(std::string_view turn) const;

    friend bool operator==(const FrozenSkill&, const FrozenSkill&) = default;
};

// The text a message sends to the model: without skills the text itself;
// with skills each skill's prompt block for the turn, then "Current explicit
// selection IDs: " with the ids joined by ", ", then the text, all joined by a
// blank line. Never fails.
[[nodiscard]] std::string composeUserText(const std::string& text, const std::vector<FrozenSkill>& skills, std::string_view turn);

} // namespace quix
