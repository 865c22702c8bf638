#pragma once

// The chat's side of the next-request preview: preparing it, reading it page
// by page, and dropping it.
//
// Preparing awaits the tool layer, so it is split in two steps that each run
// on the session's strand: `begin` records what the preview is built against
// and decides the profile, `finish` checks that nothing of that changed
// meanwhile and builds, masks and stores the preview. What the preview holds
// has its credentials masked before it is stored: the chat's key and the
// values of the profile's headers never reach the application.
//
// A preview lives 300 seconds on the monotonic clock, counted from its
// making; reading does not extend it. A context change drops it (the
// session's markContextChanged).

#include "Concurrency/Clock.h"
#include "ProviderValues/Profile.h"
#include "Session/FrozenSkill.h"
#include "Session/Resources.h"
#include "ToolCalls/ToolDefinition.h"
#include "Values/JSON.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class AgentSession;

namespace ContextPreviewCommands {

inline constexpr std::chrono::seconds previewLifetime { 300 };
inline constexpr std::int64_t draftByteLimit = 262'144;

// What `begin` recorded.
struct Start {
    bool running { false };
    bool waitingTool { false };
    std::int64_t sequence { 0 };
    std::uint64_t contextMutation { 0 };
    JSON effectiveRaw;
    std::optional<std::string> appliedRevision;
    Profile profile;
    std::string draft;
    bool draftDeferred { false };
    // The draft's skill selections and image attachments, as sent; empty
    // while a turn runs, since the draft is not previewed then.
    JSON::Array skillSelections;
    JSON::Array attachments;
};

// What the waits between the two steps found: the resource snapshot (its
// revision read before and after the skills were chosen; none for a chat
// without resources), the frozen skills and the two readings of the tool
// definitions.
struct Gathered {
    std::optional<ResourceSnapshot> snapshot;
    std::string snapshotRevision;
    std::vector<FrozenSkill> skills;
    std::vector<ToolDefinition> tools;
    std::vector<ToolDefinition> toolsAgain;
};

// Refuses a closed chat ("session_closed" "Reopen the session to inspect its
// context"), reads the overrides (their "invalid_params" refusals, also while
// a turn runs) and the draft ("message_limit" "Draft exceeds the supported
// submission limit"), and records the start.
[[nodiscard]] Start begin(const AgentSession& session, const JSON& params);

// Reads the draft's images (the attachment reader's refusals, then
// "unsupported_image" "Selected model does not declare image support"),
// re-checks the start ("context_changed" "The conversation changed. Refresh
// the context preview."; the two tool readings must agree), builds the body,
// masks it, stores the preview ("request_limit" when it is over 32 MiB;
// nothing stored then) and returns its first page.
[[nodiscard]] JSON finish(AgentSession& session, const Start& start, const Gathered& gathered, Clock::TimePoint now);

// A page of the stored preview named by params "revision": the item page, or
// the text page of params "section". Throws "context_preview_expired" for a
// missing, replaced or expired preview (the expired one is dropped),
// "invalid_params" "Invalid context section", "invalid_range" and the
// preview's own paging refusals.
[[nodiscard]] JSON read(AgentSession& session, const JSON& params, Clock::TimePoint now);

// Drops the stored preview when `revision` names it; nothing otherwise.
// Never fails.
void clear(AgentSession& session, const std::optional<std::string>& revision);

} // namespace ContextPreviewCommands

} // namespace quix
