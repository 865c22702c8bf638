#pragma once

// How the chat's context is compacted and what the last compactions left:
// the fixed policy, whether automatic compaction is on, the execution message
// that shows a running compaction, and the state that keeps a failed or
// refused compaction from being tried again blindly.

#include "Session/CompactionPolicy.h"
#include "Values/JSON.h"

#include <optional>
#include <string>

namespace quix {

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

} // namespace quix
