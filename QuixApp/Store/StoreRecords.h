#pragma once

// The smaller records of the store: the saved copy of a kept side
// conversation, and the title rule of chats; with the records of other parts
// of the application that the store keeps under their own kinds.

#include "Chats/ChatRecords.h"
#include "ModelCatalog/ChatModelDefaults.h"
#include "Records/RecordText.h"
#include "SessionDisplay/SessionDeletionRecord.h"
#include "SideConversations/SideKeepIntent.h"
#include "Sidebar/TopicRecord.h"
#include "SubagentViews/DiscoveredSubagent.h"
#include "Transcript/TranscriptAnchor.h"

#include <optional>
#include <string>
#include <string_view>

namespace quix::app {

// The saved copy of a kept side conversation.
struct SideKeepRegistration {
    ChatRecord expected;
    std::optional<std::string> path;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static SideKeepRegistration decode(std::string_view bytes);
};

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

} // namespace quix::app
