#pragma once

// The versions of edited messages of one chat.
//
// Editing a message that was already sent continues the chat on a new branch
// that starts with a replacement message; the earlier message stays in the
// journal. The ledger groups such messages: a group holds every version of
// one first-sent message, oldest first, and is named by that first message's
// id. Editing a replacement again joins the same group, so all versions of a
// message stay together.
//
// The edit is announced first (expectVersion) and the replacement joins when
// it is recorded (adopt). The announcement is kept in `awaiting` and stored
// with the ledger, so a replacement written after a restart still joins the
// right group. The ledger is a plain value without I/O; the journal
// checkpoint stores it, and the application reads the same stored form.
//
// Ids are texts: canonically equivalent ids name one entry, which keeps the
// bytes it was first given.

#include "Values/JSON.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct MessageVersionLedger {
    // Beyond this many groups, new edits of ungrouped messages are not tracked.
    static constexpr std::size_t maxGroups = 4096;

    // Group id (the first version's id) -> the versions, oldest first.
    std::map<std::string, std::vector<std::string>> groups;
    // Message id -> its group id; a group's first message maps to itself.
    std::map<std::string, std::string> groupOf;
    // Group ids in the order the groups were created.
    std::vector<std::string> order;
    // The group the next adopted message joins.
    std::optional<std::string> awaiting;

    // A new version of the message is about to be written. An empty id only
    // clears `awaiting`.
    void expectVersion(std::string_view messageID);

    // The message was just recorded as the awaited new version. The journal
    // replay's "record a replayed user message" is this operation.
    void adopt(std::string_view messageID);

    // The message's group when it has at least two versions; none otherwise.
    [[nodiscard]] std::optional<std::vector<std::string>> versions(std::string_view messageID) const;

    // The groups with at least two versions, in creation order.
    [[nodiscard]] std::vector<std::vector<std::string>> versionGroups() const;

    // {"groups", "groupOf", "order", and "awaiting" when present}.
    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid message version ledger:
    // <key>" for a missing required member or a mistyped one.
    [[nodiscard]] static MessageVersionLedger decode(const JSON& value);

    friend bool operator==(const MessageVersionLedger& a, const MessageVersionLedger& b);
};

} // namespace quix
