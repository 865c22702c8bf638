#pragma once

// The deletion still to be finished of one chat of a deleted family.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

struct SessionDeletionRecord {
    std::string id;
    std::string ownerID;
    std::string workspaceID;
    std::optional<std::string> path;
    std::optional<bool> repairCompleted;
    std::optional<std::int64_t> sideDepth;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SessionDeletionRecord decode(std::string_view bytes);
    // A side conversation's entry: depth 1 to 128 and an id that is a safe
    // file name (1 to 128 bytes, not "." or "..", no "/", "\", ":" and no
    // line or paragraph separator).
    [[nodiscard]] bool isSideEntry() const;

    friend bool operator==(const SessionDeletionRecord&, const SessionDeletionRecord&) = default;
};

} // namespace quix::app
