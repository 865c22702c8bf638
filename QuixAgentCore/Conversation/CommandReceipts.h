#pragma once

// The command receipts of a chat session and how they travel through the
// journal.
//
// A session keeps a list of receipts, JSON objects identified by their
// "turnId", in its native state; the state is appended to the journal as
// records whose "data" holds the list under "commands". Most state records
// change only a few receipts, so a record may carry just the receipts that
// changed since the last complete list, marked "commandsDelta": true. These
// rules compute such a delta, apply deltas on replay, and recognise a delta
// record in a raw journal line without parsing it. Receipts are opaque here:
// only "turnId" is read, and receipts compare as JSON values.

#include "Values/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quix::CommandReceipts {

// A list never holds more receipts after a merge; the oldest go first.
inline constexpr std::size_t maxReceipts = 128;

// Where a replay starts: the raw line of the last complete state record, a
// list already in hand, or nothing (an empty list).
struct Base {
    struct Line {
        std::string bytes;
    };
    struct List {
        JSON::Array receipts;
    };
    struct None { };

    std::variant<None, Line, List> value;

    [[nodiscard]] static Base line(std::string bytes) { return Base { Line { std::move(bytes) } }; }
    [[nodiscard]] static Base list(JSON::Array receipts) { return Base { List { std::move(receipts) } }; }
    [[nodiscard]] static Base none() { return Base {}; }
};

// The receipts to write as a delta so that merging them into `base` gives
// `current`; none when no delta expresses the change (a receipt was removed
// or moved), and the complete list must be written.
[[nodiscard]] std::optional<JSON::Array> delta(const JSON::Array& base, const JSON::Array& current);

// Applies a delta: each change replaces the first receipt with its "turnId"
// in place, or is appended; then the oldest receipts beyond 128 are dropped.
[[nodiscard]] JSON::Array merge(const JSON::Array& changes, JSON::Array list);

// The list a replay ends with: the base, then each following state record
// line in journal order (a delta merges, a complete record replaces). The
// journal replay names this step "merge" of a base and its change lines.
// Throws the parser's AgentError "invalid_json" for a line that is not JSON.
[[nodiscard]] JSON::Array resolve(const Base& base, const std::vector<std::string>& changes);

// Whether a raw state record line is a delta record: it holds the exact bytes
// "commandsDelta":true, as the journal's sorted, compact writer produces them.
[[nodiscard]] bool isDeltaLine(std::string_view bytes);

} // namespace quix::CommandReceipts
