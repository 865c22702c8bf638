#pragma once

// What decides the next model request beyond the messages themselves: the
// counter of context changes with the reason of the last one, the messages
// left out, the cached token count and prepared preview (dropped on every
// change), and the earlier reasoning the provider refused to take back.

#include "Conversation/ContextPreview.h"
#include "Values/JSON.h"

#include <chrono>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace quix {

struct SessionRequestContext {
    std::uint64_t contextMutation { 0 };
    std::string contextResetReason { "epoch-reset" };
    // Message ids left out of the next request.
    std::set<std::string> requestExclusions;
    // The cached token count of the next request, in its counter's coding.
    std::optional<JSON> currentContextCount;
    // The prepared preview, with the monotonic time it was made: its life is
    // counted on a clock the user cannot set back.
    struct PreparedContext {
        ContextPreview preview;
        std::chrono::steady_clock::time_point preparedAt;
    };
    std::optional<PreparedContext> preparedContext;
    // Per route, the replies whose reasoning is not sent again.
    std::map<std::string, std::set<std::string>> reasoningWithheld;
    // The notice of a refused reasoning replay, waiting for the user's answer.
    std::optional<JSON> reasoningRejection;
    std::optional<JSON> reasoningRetry;

    // The request context changed: raises the counter, keeps the reason and
    // drops the cached count and prepared preview. Never fails.
    void markChanged(std::string reason);
};

} // namespace quix
