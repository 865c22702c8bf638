#pragma once

// Where the time of the chat's runs goes: the start and end of the current
// run or turn, the model and tool time of the turn and of its requests, the
// chat's totals as its state records carry them, and the token usage summed
// over its requests.

#include "Values/CumulativeUsage.h"
#include "Values/JSON.h"

#include <optional>

namespace quix {

struct SessionTiming {
    // Uptime milliseconds.
    std::optional<double> begin;
    std::optional<double> end;
    double turnModelMs { 0 };
    double turnToolMs { 0 };
    double modelRequestsMs { 0 };
    double modelReplyMs { 0 };
    std::optional<double> cumulativeModelMs;
    std::optional<double> cumulativeToolMs;
    CumulativeUsage cumulativeUsage;

    // A turn starts at `now`: its start, end and turn times start over.
    void beginTurn(double now);
    // A run starts at `now`: as a turn, and its request times start over too.
    void beginRun(double now);

    // The turn's times as the snapshot and the context report show them; a
    // turn still running is measured up to `now` (uptime milliseconds).
    [[nodiscard]] JSON turnMetrics(double now) const;
};

} // namespace quix
