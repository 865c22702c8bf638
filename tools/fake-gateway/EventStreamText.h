#pragma once

// The bytes of server-sent events as a gateway writes them, and event data
// with its members in the order a gateway writes them.
//
// Our JSON value keeps object members sorted (its canonical encoding), while a
// gateway writes "type" and "sequence_number" first. encodeOrdered writes the
// outer members in the order given and each member's value canonically; that
// is as close to the gateway's bytes as a test needs, and raw steps remain for
// the rest.

#include "Values/JSON.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix::fakegateway {

enum class LineEnd { LF, CRLF, CR };

[[nodiscard]] std::string_view lineEndBytes(LineEnd lineEnd);

using OrderedMembers = std::vector<std::pair<std::string, JSON>>;

// {"k1":v1,"k2":v2,...} in the order given, values canonically encoded.
[[nodiscard]] std::string encodeOrdered(const OrderedMembers& members);

// One event: an "event: <name>" line when a name is given, one "data: " line
// per line of `data` (split at LF), and the blank line that ends the event.
[[nodiscard]] std::string sseEvent(const std::optional<std::string>& name, std::string_view data,
    LineEnd lineEnd = LineEnd::LF);

// A comment line (": text") followed by a blank line: a keep-alive block.
[[nodiscard]] std::string sseComment(std::string_view text, LineEnd lineEnd = LineEnd::LF);

} // namespace quix::fakegateway
