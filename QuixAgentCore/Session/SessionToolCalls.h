#pragma once

// What the session keeps about tool calls: the card of each call the
// application shows (its tool state), bounded in number and weight, the row
// that shows each card, and the bookkeeping of the batch of calls that is
// running: which invocations have begun, and the tasks that run the calls,
// which a Stop cancels together.

#include "Concurrency/TaskGroup.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quix {

struct SessionToolCalls {
    // At most this many states are kept, and at most this many bytes of
    // input and output text while more than one is kept.
    static constexpr std::size_t stateLimit = 256;
    static constexpr std::int64_t stateByteLimit = 1'048'576;

    // Call id -> the call's state object.
    std::map<std::string, JSON> states;
    // The ids of `states`, oldest first.
    std::deque<std::string> stateOrder;
    // Call id -> the UTF-8 bytes of the state's "input" and "output" strings.
    std::map<std::string, std::int64_t> stateBytes;
    std::int64_t totalStateBytes { 0 };
    // Call id -> the assistant message whose row shows the call.
    std::map<std::string, std::string> stateOwners;

    // The calls of the running batch whose invocation has begun: from then
    // on a failure may have had effects.
    std::set<std::string> invocationsBegan;
    // The tasks of the running batch's calls; none between batches.
    std::shared_ptr<TaskGroup> callTasks;

    // The weight of a state: its "input" and "output" strings' bytes.
    [[nodiscard]] static std::int64_t weight(const JSON& state);
};

} // namespace quix
