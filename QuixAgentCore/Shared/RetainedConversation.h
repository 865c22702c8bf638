#pragma once

// How a chat message becomes plain retained text, and the digests by which
// the host and the application agree that a selection of that text has not
// changed. Both programs compile these definitions and must produce the same
// texts and digests byte for byte: the host builds its retained content store
// and journal checkpoints with them, the application its history and copy
// readers.

#include "Shared/ResponseTimeline.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::RetainedConversation {

// One rendered piece of a saved message, compared with what its response
// timeline shows.
struct Part {
    // "text", "thinking", "toolArguments", "image", or a timeline part kind.
    std::string kind;
    std::string text;
    // The tool name of a "toolArguments" part.
    std::optional<std::string> name;

    friend bool operator==(const Part& a, const Part& b);
};

// SHA-256 of "<bytes of id>:" id "<bytes of text>:" text, raw.
[[nodiscard]] std::array<std::uint8_t, 32> rowDigest(std::string_view id, std::string_view text);

// The lower-case hexadecimal SHA-256 of the row digests of rows first to last
// (1-based, inclusive) out of the concatenated raw digests. None unless
// 1 <= first <= last and the digests hold whole rows up to last.
[[nodiscard]] std::optional<std::string> selectionDigest(std::string_view rowHashes, std::int64_t first,
    std::int64_t last);

// "## Compaction\n\n" + the summary without its heading line + "\n\n".
[[nodiscard]] std::string compactionSection(std::string_view summary);

// Marks the row of an operation whose end was never recorded: an "execution"
// or "requestLedger" row whose timeline (if any) has no terminal gets the
// terminal "interrupted" with coverage "partial", and an "interrupted" detail.
// True when it changed the row.
bool markInterrupted(const std::optional<std::string>& kind, std::optional<ResponseTimeline>& timeline,
    std::optional<std::string>& detail);

// The compact canonical text of tool arguments (keys sorted, "/" not
// escaped), or the text unchanged when it is not JSON. Two argument texts are
// the same arguments when their canonical forms are equal.
[[nodiscard]] std::string canonicalToolArguments(std::string_view text);

// True when the timeline reproduces every non-empty part of the saved message
// (and every image part), with nothing omitted or truncated.
[[nodiscard]] bool timelineCovers(const std::vector<Part>& parts, const ResponseTimeline& timeline);

} // namespace quix::RetainedConversation
