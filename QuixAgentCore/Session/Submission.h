#pragma once

// One user message on its way into a chat.
//
// A submission is what the application sent with "turn.submit" or
// "turn.steer", what a retry sends again, or what an agent family hands to a
// chat. It waits in one of the chat's two lanes (follow-ups or steering) until
// the run takes it at a safe point; while it waits, queue updates, queued
// edits and skill refreshes replace it whole in its lane, at its position.
//
// It has two JSON forms. The full coding is what the session's state record
// stores for every queued, delivering, active and retry submission; it must
// read back exactly as written. The queue row is a bounded summary that
// snapshots and queued edits show: a long text is clamped for display, and
// attachments and skills never appear in it.

#include "Session/FrozenSkill.h"
#include "Session/SubagentModelGrant.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct Submission {
    // The longest text a message may have, in UTF-8 bytes.
    static constexpr std::size_t textLimit = 262'144;
    // The queue row shows at most this many bytes of JSON string for the text.
    static constexpr std::int64_t rowTextLimit = 1'024;

    // The `commandId` of the host command that carried the message.
    std::string commandID;
    // The client's turn identity: the id of the user message the submission
    // becomes, and the key by which queue commands, receipts and edits find it.
    std::string turnID;
    std::string text;
    // The image attachment objects as received; prepared only when needed.
    JSON::Array attachments;
    std::vector<FrozenSkill> skills;
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::vector<std::string>> input;
    std::optional<std::vector<SubagentModelGrant>> subagentModels;
    // Counts rewrites of the text after queueing; absent until the first.
    std::optional<std::int64_t> textRevision;

    // The full coding: "commandID", "turnID", "text", "attachments" and
    // "skills" always, the optional fields only when present. Never fails.
    [[nodiscard]] JSON encoded() const;
    // The full coding as the state record takes it: encoded, then read back
    // through the canonical text; an empty object when that fails (a number
    // that cannot be encoded inside an attachment). Never fails.
    [[nodiscard]] JSON jsonValue() const;
    // Reads the full coding. A missing or null optional member is absent;
    // unknown members are ignored. Throws AgentError "invalid_record"
    // "Invalid submission: <member>" for a missing or mistyped member, and the
    // skill's or grant's decoding error for an element that does not decode.
    [[nodiscard]] static Submission decode(const JSON& value);

    // The bounded summary: "turnId", "commandId", the clamped "text",
    // "textBytes", "textTruncated", and the overrides and "textRevision" when
    // present. Never fails.
    [[nodiscard]] JSON queueRow() const;

    // The skill version keys of the message's skills, in order.
    [[nodiscard]] std::vector<std::string> skillVersionKeys() const;

    friend bool operator==(const Submission&, const Submission&) = default;
};

// The longest prefix of the text, cut on a character boundary, whose JSON
// string form (quotation marks included) takes at most `limit` bytes, with
// replacement characters trimmed from both ends; a text whose form fits comes
// back whole, trimmed the same way. Never fails.
[[nodiscard]] std::string clampDisplayText(std::string_view text, std::int64_t limit);

} // namespace quix
