#pragma once

// The earlier versions of edited messages and where their rows are.
//
// Editing a sent message moves the chat to a new branch: the edited message
// and everything after it leave `visible` but stay in `history`. The ledger
// groups the versions of a message; for each earlier version the store keeps
// the `history` positions of the rows it consisted of (a timeline: the rows
// from the edited message to the end of the chat as it stood at the edit), so
// those rows can be read back once nothing shows them.
//
// Timelines and starts are only ever added: a start, once recorded for a
// message, keeps pointing at the timeline of the first edit that recorded it.
// A plain value without I/O, rebuilt by replaying the same edits in order.

#include "Conversation/ChatMessage.h"
#include "Shared/MessageVersionLedger.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

// Where the rows of earlier versions are: the part of the store that the
// journal replay rebuilds beside its ledger.
struct MessageVersionTimelines {
    struct Start {
        std::size_t timeline { 0 };
        std::size_t offset { 0 };
        friend bool operator==(const Start&, const Start&) = default;
    };

    // Each the `history` positions of one branch's rows, from an edited
    // message to the end of the chat as it stood at the edit, oldest first.
    std::vector<std::vector<std::size_t>> timelines;
    // A user message that begins a version -> where its rows begin.
    std::map<std::string, Start> starts;

    // Records the timeline of the version an edit of `id` leaves behind,
    // once `ledger` knows of the edit. The position of `id` in `visible`, or
    // none when it is not visible. Never fails.
    std::optional<std::size_t> record(const std::string& id, const MessageVersionLedger& ledger,
        const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& history);

    // The id of the version start whose rows hold the `history` row at
    // `position`, ignoring the ids in `excluding`; none when no version
    // holds it.
    [[nodiscard]] std::optional<std::string> anchor(std::size_t position, const std::set<std::string>& excluding) const;

    // The rows of the version that `id` begins: the visible rows from it on
    // (branch markers left out) while it is visible, else the recorded rows
    // that `history` still holds; none when neither. The pointers are into
    // the lists given.
    [[nodiscard]] std::optional<std::vector<const ChatMessage*>> versionRows(const std::string& id,
        const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& history) const;

    friend bool operator==(const MessageVersionTimelines&, const MessageVersionTimelines&) = default;
};

struct MessageVersionStore : MessageVersionTimelines {
    MessageVersionLedger ledger;

    // Tells the ledger that `id` is being edited, then records the timeline
    // of the version the edit leaves behind. The position of `id` in
    // `visible`, or none when it is not visible (then only the ledger
    // learns of the edit). Never fails.
    std::optional<std::size_t> record(const std::string& id, const std::vector<ChatMessage>& visible,
        const std::vector<ChatMessage>& history);

    // The group of `id` when it has at least two members.
    [[nodiscard]] const std::vector<std::string>* group(const std::string& id) const;

    friend bool operator==(const MessageVersionStore&, const MessageVersionStore&) = default;
};

} // namespace quix
