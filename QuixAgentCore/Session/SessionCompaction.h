#pragma once

// How the chat's context is compacted and what the last compactions left:
// the fixed policy, whether automatic compaction is on, the execution message
// that shows a running compaction, and the state that keeps a failed or
// refused compaction from being tried again blindly.

#include "ProviderValues/Profile.h"
#include "Session/CompactionPolicy.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

struct SessionCompaction {
    CompactionPolicy compactionPolicy;
    bool autoCompaction { true };
    // The execution message that shows the running compaction.
    std::optional<std::string> compactionPresentationID;
    JSON contextRecovery;
    std::optional<std::string> failedCompactionFingerprint;
    std::optional<std::string> suppressedCompactionTask;
    // A retry looks at the context size again before its request.
    bool recheckCompactionOnRetry { false };
    bool automaticSummarySpent { false };
    // The state of the last compaction.
    JSON compactionState;
};

// A compaction the user asked for.
struct ManualCompaction {
    // The command that asked for it.
    std::string commandID;
    // Trimmed of white space, at most 4096 bytes; none for no focus.
    std::optional<std::string> focus;
    // The per-turn model settings of the summary request.
    ProfileOverride overrides;
};

// Compacts a chat's context into a summary checkpoint. The host composes one
// into its service; without one, manual compaction is refused. It is called
// off the chat's strand once the chat's run has ended. Two runs never
// overlap: in its first step on the chat's strand it refuses "session_busy"
// "The running turn did not stop, so the chat was not compacted" when a run
// started meanwhile, and in that same step marks the chat busy for as long as
// it works. Throws AgentError (its refusals, "compact_unavailable" among
// them) or Cancelled when the chat is stopped meanwhile.
class SessionCompactor {
public:
    virtual ~SessionCompactor() = default;
    virtual asio::awaitable<void> compactManually(std::shared_ptr<AgentSession> session, ManualCompaction request) = 0;
};

} // namespace quix
