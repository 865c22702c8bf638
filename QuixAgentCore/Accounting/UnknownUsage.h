#pragma once

// How many of a chat's requests have no known token usage, recomputed from
// its spend when its accounting was restored rather than replayed.
//
// The spend counts every request (reported and unreported), while only the
// attempt entries whose contribution carries a token figure tell what those
// requests used. A restored accounting (from a checkpoint, or when a chat
// joins a family budget with spending from before) may carry a stale count,
// so it is set again: every request of the spend that no entry with usage
// explains is one of unknown usage. "side-history" contributions are spend
// carried over from side chats and never explain a request.
//
// Pure functions over the accounting's coding ({"attempts": {id: {"admission",
// "contribution", "revision"}}, "usageUnknownRequests", ...}); they never fail.

#include "Values/JSON.h"

#include <cstdint>

namespace quix {

namespace UnknownUsage {

// `start` plus the entries whose contribution (not "side-history") has at
// least one usage figure ("input", "output", "cacheRead", "cacheWrite",
// "reasoning", "total") that is a finite number of at least 0.
[[nodiscard]] std::int64_t countReportedUsage(const JSON& accounting, std::int64_t start);

// The accounting with "usageUnknownRequests" set to max(0, reported +
// unreported − countReportedUsage(0)). A non-object becomes an object.
[[nodiscard]] JSON reconciled(JSON accounting, std::int64_t reported, std::int64_t unreported);

// The same with the counts of a spend coding ({"usd", "reported",
// "unreported"}; counts that are not whole numbers of at least 0 count 0).
[[nodiscard]] JSON reconciledWithSpend(JSON accounting, const JSON& spend);

} // namespace UnknownUsage

} // namespace quix
