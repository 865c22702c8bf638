#pragma once

// The chat journal: an append-only file of JSON lines, one chat per file.
//
// Every line is one JSON object in the host's canonical encoding (sorted keys,
// "/" unescaped) followed by one 0x0A; readers skip empty lines and accept
// spaces after a line's closing brace. The first non-empty line is the header
// {"cwd", "id", "timestamp", "type": "session", "version": 3}. Every later line
// is a record carrying "type", "id", "parentId" and "timestamp" beside its
// payload, and the records form one chain: each record's parentId is the id of
// the record before it (null for the first one).
//
// A journal written by this host carries exactly one native format marker, a
// custom record written right after the header whose data holds the provider
// binding the chat was created with. Later moves to another connection are
// rebind records; the binding in force is the last rebind's, else the marker's.
//
// Both programs read these files, so the constants below are a stored format.

#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quix::JournalFormat {

// The longest line, without its newline, that is written or read (32 MiB).
inline constexpr std::uint64_t maximumLineBytes = 33'554'432;

// Bytes per read for every reader the journal layer opens.
inline constexpr std::int64_t chunkBytes = 65'536;

inline constexpr std::int64_t headerVersion = 3;
inline constexpr std::string_view headerType = "session";

inline constexpr std::string_view markerV1 = "quix-app.native.v1";
inline constexpr std::string_view markerV2 = "quix-app.native.v2";
inline constexpr std::string_view markerV3 = "quix-app.native.v3";
inline constexpr std::string_view markerV4 = "quix-app.native.v4";
inline constexpr std::string_view rebindType = "quix-app.native.rebind.v1";
inline constexpr std::string_view stateType = "quix-app.native.state.v1";

// Side files named by a suffix to the journal's full path.
[[nodiscard]] std::filesystem::path lockPath(const std::filesystem::path& journal);
[[nodiscard]] std::filesystem::path promotionPath(const std::filesystem::path& journal);

// The header object of a new journal.
[[nodiscard]] JSON header(const std::string& sessionID, const std::filesystem::path& cwd, const std::string& timestamp);

// True when the value is a header object of this session: "type" "session",
// "version" the integer 3 and "id" equal to the session id.
[[nodiscard]] bool isHeader(const JSON& value, std::string_view sessionID);

} // namespace quix::JournalFormat
