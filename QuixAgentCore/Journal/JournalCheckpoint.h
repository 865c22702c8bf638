#pragma once

// The checkpoint sidecar `<journal>.meta` describes a verified prefix of a
// journal so that a long journal need not be read from its first byte. Every
// line it names is described by a Check (offset, length, digest), which the
// writer also keeps for the header, the format marker and each connection
// change.
//
// This part holds what the writer needs of it: the Check, the line digest, and
// the housekeeping of the sidecar's files. Without a sidecar reader every open
// reads the journal in full, which is exactly what a missing or inconsistent
// sidecar means.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quix {

struct JournalCheckpoint {
    // One journal line: where it starts, its length without the newline, and
    // the digest of those bytes.
    struct Check {
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };
        std::string sha256;

        friend bool operator==(const Check&, const Check&) = default;
    };

    // SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    [[nodiscard]] static std::string lineDigest(std::string_view bytes);

    // `<journal>.meta`.
    [[nodiscard]] static std::filesystem::path sidecarPath(const std::filesystem::path& journal);

    // Deletes the sidecar; every error, a missing file included, is ignored.
    static void remove(const std::filesystem::path& journal) noexcept;

    // Deletes leftover temporaries of this journal's sidecar, named "." + the
    // journal's file name + ".meta." + a UUID. Throws std::system_error with
    // the first file-system error (a folder that cannot be listed included).
    static void removeStaleTemporaries(const std::filesystem::path& journal);
};

} // namespace quix
