#pragma once

// The decoding and the validity check of a request scope (its coding,
// requestScopeJSON, is with the scope itself).
//
// The application compiles the same record and reads it from captured
// request metadata, so the keys and their presence rules are fixed: the first
// six are always written, the optional five only when present (never as
// null). Attempt records carry a scope in this coding, and the accounting
// compares two scopes by the structural equality of their codings.
//
// Nothing is charged against a scope read back from a record or a capture
// until it passes requestScopeIsValid.

#include "Shared/RequestScope.h"
#include "Values/JSON.h"

#include <optional>
#include <string_view>

namespace quix {

// The scope a coding holds; none when it is not an object or one of the six
// required keys is missing or of another type. An optional key that is
// missing or null gives an absent field; unknown keys are ignored.
[[nodiscard]] std::optional<RequestScope> decodeRequestScope(const JSON& value);

// A non-empty text of at most 512 UTF-8 bytes without control bytes
// (below 0x20, or 0x7F).
[[nodiscard]] bool isAcceptableIdentity(std::string_view text) noexcept;

// Whether a delegation link (in its coding) is sound on its own: version 1,
// depth 1, a child that is not the parent, a tool call id of 1 to 1 MiB bytes
// and acceptable identities. The subagent records will own this check.
[[nodiscard]] bool subagentLinkIsValid(const JSON& link);

// The check every reader of a stored or captured scope applies before it
// charges anything against it: a generation of 0 or more; acceptable
// identities; 1 to 128 distinct side parents naming neither the source nor
// the owner; a child turn only with its parent execution and a delegation;
// a chat without a delegation pays for itself, a delegated child's link
// names it as the child and the scope's owner as its owner.
[[nodiscard]] bool requestScopeIsValid(const RequestScope& scope);

} // namespace quix
