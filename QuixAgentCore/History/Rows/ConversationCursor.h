#pragma once

// A position in a chat's history that survives between requests: the
// loaded state it was made in, the branch, and the row it points at. The
// application hands it back unchanged; whether it still fits the chat is
// for its reader to decide.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quix {

struct ConversationCursor {
    std::string incarnation;
    std::string lineage;
    std::string entry;
    std::optional<std::uint64_t> committedBytes;
    std::optional<std::string> fingerprint;

    // The object form: the three strings always, the optional members only
    // when present.
    [[nodiscard]] JSON jsonValue() const;
    // Requires the three strings; the optional members may be missing or
    // null; unknown members are ignored. Throws CursorDecodingError.
    [[nodiscard]] static ConversationCursor decode(const JSON& value);

    friend bool operator==(const ConversationCursor&, const ConversationCursor&) = default;
};

// A value that is not a cursor. Not an AgentError: the command reports it
// as it reports any failure of its own.
class CursorDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quix
