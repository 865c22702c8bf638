#pragma once

// A long chat's journal for the benchmarks that open one: turns of a user
// message, an assistant reply with a request-ledger card, a tool result and a
// session state record (receipts as deltas, a full list every 64), with a
// context record near the end that starts the model context at the last few
// messages, the way a compaction or a fork leaves a long chat. Written by the
// journal writer itself, with its checkpoint sidecar, so that an open can
// resume from it.

#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quix::bench {

struct GeneratedChat {
    std::filesystem::path path;
    std::uint64_t size { 0 };
};

// Writes "<sessionID>.jsonl" (and its ".meta" checkpoint) in `folder`, about
// `targetBytes` long, bound to `binding`, with `cwd` in its header. Exits the
// process with a message when the journal gives no checkpoint.
[[nodiscard]] GeneratedChat generateChatJournal(const std::filesystem::path& folder, const std::string& sessionID,
    const std::filesystem::path& cwd, const JSON& binding, std::uint64_t targetBytes);

} // namespace quix::bench
