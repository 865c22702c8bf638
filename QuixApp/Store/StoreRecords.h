#pragma once

// The smaller records of the store: topics, transcript anchors, deletion
// work items, kept side conversations and the model defaults of a
// connection, with their JSON forms; and the title rules of chats and topics.

#include "Store/ChatRecords.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

// A named group of chats inside one project.
struct TopicRecord {
    std::string id;
    std::string workspaceID;
    std::string title;
    double createdAt { 0 };
    bool expanded { true };
    std::int64_t revision { 0 };

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static TopicRecord decode(std::string_view bytes);
    // Valid identifiers, a project other than "scratch", a finite date, a
    // normalized title and a revision of 0 or more. Never throws.
    [[nodiscard]] bool isValid() const;

    friend bool operator==(const TopicRecord&, const TopicRecord&) = default;
};

// Where a chat's transcript was scrolled.
struct TranscriptAnchor {
    std::string id;
    double offset { 0 };
    bool followsBottom { false };

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static TranscriptAnchor decode(std::string_view bytes);

    friend bool operator==(const TranscriptAnchor&, const TranscriptAnchor&) = default;
};

// The deletion still to be finished of one chat of a deleted family.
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

// A side conversation the user chose to keep.
struct SideKeepIntent {
    ChatRecord chat;
    std::optional<std::string> publicationOwner;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SideKeepIntent decode(std::string_view bytes);

    friend bool operator==(const SideKeepIntent&, const SideKeepIntent&) = default;
};

// The saved copy of a kept side conversation.
struct SideKeepRegistration {
    ChatRecord expected;
    std::optional<std::string> path;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SideKeepRegistration decode(std::string_view bytes);
};

// The model settings a connection remembers from its last changed chat.
struct ChatModelDefaults {
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::int64_t> outputBudgetVersion;

    // The chat's settings; the model text trimmed and kept only when it is 1
    // to 200 bytes without control bytes.
    [[nodiscard]] static ChatModelDefaults from(const ChatRecord& chat);
    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static ChatModelDefaults decode(std::string_view bytes);

    friend bool operator==(const ChatModelDefaults&, const ChatModelDefaults&) = default;
};

// What the store reads of a sub-agent found in a parent chat's history.
struct SubagentModelGrant {
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
};
struct SubagentHeader {
    SubagentLink link;
    std::string description;
    SubagentModelGrant model;
    bool readOnly { false };
    std::optional<std::string> taskName;
};
struct DiscoveredSubagent {
    SubagentHeader header;
    std::string path;
    std::string task;
    std::optional<std::string> issue;
    std::optional<std::int64_t> number;
};

// "/root" is "main", a leading "/root/" goes; the rest only when it is 1 to
// 64 bytes of lower-case letters, digits and underscores.
[[nodiscard]] std::optional<std::string> normalizedSubagentTaskName(const std::optional<std::string>& name);

// The parent chat when it may own a saved sub-agent: same project, not
// itself a sub-agent, not imported.
[[nodiscard]] std::optional<ChatRecord> eligibleParentChat(const ChatRecord& parent, std::string_view workspaceID);

// The notice of a saved sub-agent whose parent chat cannot be used.
inline constexpr std::string_view viewOnlySubagentNotice
    = "The parent chat is unavailable. This saved sub-agent is view-only.";

// The title rule of chats: words joined by single spaces, the first 120
// characters. Throws AgentError "failure" "Enter a title for this chat." when
// nothing remains.
[[nodiscard]] std::string normalizedChatTitle(std::string_view title);
// The same rule for topics ("Enter a title for this topic.").
[[nodiscard]] std::string normalizedTopicTitle(std::string_view title);

// Non-empty, at most 128 bytes, no white space, line break or control character.
[[nodiscard]] bool isValidIdentifier(std::string_view text);

} // namespace quix::app
