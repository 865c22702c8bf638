#pragma once

// Small list operations over messages and identifier lists that checkpoint
// validation, journal replay, the context preview, the run loop, the tools and
// the accounting share. Each keeps the order of its first input, and
// membership compares texts byte for byte: these lists hold identifiers, which
// are never folded or normalised. (`ChatMessage::excludingIDs` belongs here
// too and is declared with the message.)

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <map>
#include <string>
#include <vector>

namespace quix {

// For each id in order, the table's message; ids the table lacks are skipped,
// and a repeated id yields its message again.
[[nodiscard]] std::vector<ChatMessage> messagesByID(const std::vector<std::string>& ids,
    const std::map<std::string, ChatMessage>& table);

// The elements of `values` that do not occur in `removed`; duplicates stay.
[[nodiscard]] std::vector<std::string> excludingTexts(const std::vector<std::string>& values,
    const std::vector<std::string>& removed);

// As above, except that an element that also occurs in `keeping` always stays.
[[nodiscard]] std::vector<std::string> excludingTexts(const std::vector<std::string>& values,
    const std::vector<std::string>& removed, const std::vector<std::string>& keeping);

// The texts of the elements that are strings, in order. Known elsewhere as
// `JSON.stringElements`; it lives here because it serves these lists, not the
// value type.
[[nodiscard]] std::vector<std::string> stringElements(const JSON::Array& array);

} // namespace quix
