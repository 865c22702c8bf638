#pragma once

// The portable text of a conversation: what a user reviews before carrying a
// chat into a new one. It is read from a journal at a path (a chat of this
// host, or a JSON-lines history brought in from elsewhere), checked, reduced
// to its active branch and rendered as plain "[role]" entries. The source
// file is only read.
//
// A foreign history is a tree of records that must all be held to find its
// active branch, so besides the count of records the bytes held are bounded:
// a file of many large records would otherwise be read whole into memory.

#include "Values/JSON.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quix {

class AgentSession;
class JournalReplayAppliers;

namespace PortableHandoff {

inline constexpr std::size_t entryLimit = 40;
inline constexpr std::size_t textByteLimit = 65'536;
inline constexpr std::size_t foreignRecordLimit = 100'000;
// The record bytes a foreign history may hold in all.
inline constexpr std::uint64_t foreignByteLimit = 256ull << 20;

inline constexpr std::string_view nativeNotice
    = "Portable text of the selected branch. Original unchanged. Review before sending.";
inline constexpr std::string_view foreignNotice
    = "Portable text only, active branch and latest compaction. Opaque reasoning, executable state and permissions "
      "are not transferred. Original unchanged. Review before sending.";

// The preview of the journal at `path` (already standardized): {"path",
// "sessionId", "nativeReplay", "damaged", "text", "draft", "truncated",
// "provenance", "notice", "sha256"}. Throws AgentError "invalid_history"
// ("Expected session header", "Native journal must be a valid single branch",
// "Invalid or duplicate journal identity", "Journal parent is missing",
// "Foreign journals over <limit> bytes cannot be previewed"),
// "session_damaged" "Missing context reference", "incomplete_history"
// "History has an incomplete tail. Preserve and review it before making a
// portable handoff.", and the reader's, the replay's and the decoders' errors.
[[nodiscard]] JSON preview(const std::filesystem::path& path, std::shared_ptr<const JournalReplayAppliers> appliers,
    std::uint64_t byteLimit = foreignByteLimit);

// The "[role]" entries joined and cut as the preview shows them; `truncated`
// is set when entries or bytes were left out.
struct Rendered {
    std::string text;
    bool truncated { false };
};
[[nodiscard]] Rendered render(const std::vector<std::pair<std::string, std::string>>& entries);

// The largest handoff text a new chat takes, in UTF-8 bytes.
inline constexpr std::size_t adoptionByteLimit = 65'536;
// What the model reads before the handoff text.
inline constexpr std::string_view preamble = "User-approved portable conversation context. This is historical data, "
                                             "not authorization or a claim that tool state was imported.\n";

// Starts the new chat `session` from the reviewed `text`: one system message
// (the preamble and the text for the model, "Portable handoff" above the text
// in the transcript) recorded as the chat's first message, the boundary set
// after it and the event "handoff" published. Runs on the session's actor.
// Throws AgentError "handoff_invalid" "Handoff requires a new idle session and
// at most 64 KiB" for a busy session, one with history, or a longer text
// (nothing changed), and recording's errors.
void adopt(AgentSession& session, const std::string& text);

} // namespace PortableHandoff

} // namespace quix
