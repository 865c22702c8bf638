#pragma once

// What the user works with: a chat (ChatRecord, a "chat" row of the store), a
// project (WorkspaceRecord) and a saved connection (ProfileRecord, both kept
// in the configuration vault). Their JSON forms, with the tolerances of
// reading, their equality, the order of chats, and a connection in the form
// the host takes it.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC as a double; microsecond
// stamps are whole microseconds since 1970.

#include "Briefs/ChatBrief.h"
#include "Costs/CostLimit.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

// The tool call that issued a sub-agent.
struct SubagentCallKey {
    std::string parentSessionID;
    std::string assistantMessageID;
    std::string toolCallID;

    friend bool operator==(const SubagentCallKey&, const SubagentCallKey&) = default;
};

// The parent and child link of a delegated chat.
struct SubagentLink {
    std::int64_t version { 1 };
    std::string delegationID;
    std::string childSessionID;
    std::string budgetOwnerSessionID;
    SubagentCallKey call;
    std::string parentTurnID;
    std::string parentExecutionID;
    std::optional<std::string> parentAttemptID;
    std::int64_t depth { 1 };

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SubagentLink fromJSON(const JSON& value);
    // The host's rule: version 1, depth 1, a child other than its parent, the
    // budget owner being the calling chat, a tool call id of 1 byte to 1 MiB,
    // every identity non-empty and at most 512 bytes, no control characters
    // anywhere. Never throws.
    [[nodiscard]] bool isValid() const;

    friend bool operator==(const SubagentLink&, const SubagentLink&) = default;
};

struct ChatRecord {
    std::string id;
    std::string workspaceID;
    std::string title;
    std::optional<std::string> path;
    std::string profileID;
    std::string toolMode { "editing" };
    bool imported { false };
    std::optional<bool> connectionTest;
    std::optional<std::string> model;
    std::optional<std::string> thinkingLevel;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::int64_t> outputBudgetVersion;
    std::optional<std::int64_t> sidebarOrder;
    std::optional<std::int64_t> lastActivityAt;
    std::optional<double> pinnedAt;
    std::optional<double> archivedAt;
    std::optional<bool> titleWasEdited;
    std::optional<bool> titleWasGenerated;
    std::optional<std::string> titleTaskSessionID;
    std::optional<ChatBrief> brief;
    std::optional<std::string> backgroundTask;
    std::optional<std::string> sourceSessionID;
    std::optional<std::string> backgroundTaskNotice;
    std::optional<double> backgroundTaskStartedAt;
    std::optional<double> backgroundTaskEndedAt;
    std::optional<std::string> backgroundTaskOutcome;
    std::optional<std::string> backgroundTaskResult;
    std::optional<std::int64_t> organizationRevision;
    std::optional<std::string> topicID;
    std::optional<std::string> parentSessionID;
    std::optional<SubagentLink> delegation;
    std::optional<std::int64_t> subagentNumber;
    std::optional<std::string> subagentTaskName;
    std::optional<std::string> delegationTask;
    std::optional<std::string> delegationIssue;
    std::optional<CostLimit> costLimit;
    std::optional<std::int64_t> costLimitRevision;
    std::optional<bool> webhookOff;
    std::optional<std::int64_t> connectionRevision;
    std::optional<bool> journalRebind;

    // A chat made in code: the new defaults (tool mode "editing", output
    // budget version 1, sidebar order now).
    [[nodiscard]] static ChatRecord make(std::string id, std::string workspaceID, std::string title, std::string profileID);

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static ChatRecord decode(std::string_view bytes);
    [[nodiscard]] static ChatRecord fromJSON(const JSON& value);

    // The larger of lastActivityAt and sidebarOrder, 0 for an absent one.
    [[nodiscard]] std::int64_t activityKey() const;
    // Whether `a` comes before `b` in the chat order, with the given keys.
    [[nodiscard]] static bool sidebarPrecedes(const ChatRecord& a, std::int64_t aKey, const ChatRecord& b, std::int64_t bKey);

    friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
};

// The chat whose budget or side conversation this chat belongs to: the
// budget owner of a sub-agent, the parent of a side chat, else none.
[[nodiscard]] std::optional<std::string> lineageParent(const ChatRecord& chat);
// A chat without delegation whose journal is named "side_" + its id + ".jsonl".
[[nodiscard]] bool isSideChat(const ChatRecord& chat);
// Where the journal of a chat without a stored path lies.
[[nodiscard]] std::string defaultJournalPath(const std::string& stateFolder, const ChatRecord& chat);

// Sorts chats (stably) by the chat order with their own activity keys.
void sortInSidebarOrder(std::vector<ChatRecord>& chats);

struct WorkspaceRecord {
    std::string id;
    std::string path;
    bool trusted { false };
    std::vector<std::string> paths;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static WorkspaceRecord fromJSON(const JSON& value);

    friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};

struct ProfileRecord {
    std::string id;
    std::string revision;
    std::string name;
    std::string providerId;
    std::string modelId;
    std::string api;
    std::string baseUrl;
    std::int64_t contextWindow { 128000 };
    std::int64_t maxOutputTokens { 4096 };
    std::optional<std::int64_t> modelOutputLimit;
    std::optional<std::string> advancedJSON;
    std::optional<std::string> catalogUrl;
    std::optional<std::string> miniModelId;
    std::optional<std::string> reasoningReplay;

    [[nodiscard]] static ProfileRecord newLiteLLMConnection();
    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static ProfileRecord fromJSON(const JSON& value);
    // The connection as the host takes it.
    [[nodiscard]] JSON wireParams() const;

    friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};

// The current time in whole microseconds since 1970.
[[nodiscard]] std::int64_t currentMicroseconds();

} // namespace quix::app
