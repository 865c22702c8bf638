#pragma once

// The checkpoint sidecar `<journal>.meta` describes a verified prefix of a
// journal so that a long journal need not be read from its first byte.
//
// It names lines of the journal by a Check (offset, length without newline,
// SHA-256 of those bytes): the header, the format marker, the last covered
// record, the newest state line and every connection change. It also carries
// the summary of the conversation at that point: the line spans of the visible
// rows from the first one the model context needs, the context's message ids,
// the version ledger, recent task records, assistant counters and the
// session's checkpoint helper object as canonical JSON text.
//
// The sidecar is derived data and never an error. A missing, unreadable,
// oversized, undecodable or foreign-version sidecar reads as none, and every
// use verifies what it takes from the journal (length, closing newline and,
// for checked lines, the digest), so a sidecar that no longer matches its
// journal is ignored and the journal is read in full.
//
// The application reads the same file with the same coding: the JSON coding
// below is a stored format. It is written compact with sorted keys, without a
// trailing newline, replaced by rename so a reader sees the old or the new
// file whole, and private to the user (0600) like the journal it describes.

#include "Conversation/ChatMessage.h"
#include "Shared/MessageVersionLedger.h"
#include "Values/JSON.h"
#include "Values/TaskPresentation.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct StateSource;

struct JournalCheckpoint {
    // One journal line: where it starts, its length without the newline, and
    // the digest of those bytes.
    struct Check {
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };
        std::string sha256;

        [[nodiscard]] JSON jsonValue() const;
        // None unless "offset" is a non-negative integer, "length" an integer
        // and "sha256" a string.
        [[nodiscard]] static std::optional<Check> decode(const JSON& value);

        friend bool operator==(const Check&, const Check&) = default;
    };

    // The line of one visible row.
    struct Row {
        enum class Kind { message, update, compaction, branch };

        std::string id;
        Kind kind { Kind::message };
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };

        // "message", "update", "compaction" or "branch".
        [[nodiscard]] static std::string_view kindName(Kind kind) noexcept;
        [[nodiscard]] static std::optional<Kind> kindNamed(std::string_view name) noexcept;

        [[nodiscard]] JSON jsonValue() const;
        // None for a missing member or an unknown kind.
        [[nodiscard]] static std::optional<Row> decode(const JSON& value);

        friend bool operator==(const Row&, const Row&) = default;
    };

    // What `build` assembles a checkpoint from.
    struct BuildInputs {
        std::string sessionID;
        std::optional<Check> header;
        std::optional<Check> marker;
        // The last covered line (without its newline), its offset and its id.
        std::string_view lastLine;
        std::uint64_t lastOffset { 0 };
        std::string lastID;
        // Display order; only `id` and `kind` are read.
        const std::vector<ChatMessage>* visible { nullptr };
        const std::vector<ChatMessage>* context { nullptr };
        const std::map<std::string, Row>* rowSpans { nullptr };
        // The newest state line, when there is one.
        const StateSource* state { nullptr };
        std::int64_t assistantMessageCount { 0 };
        std::optional<std::string> latestAssistantMessageID;
        MessageVersionLedger versions;
        std::vector<TaskPresentationRecord> tasks;
        // The checkpoint helper object, commands included.
        JSON helper;
        std::vector<Check> rebinds;
    };

    static constexpr std::int64_t currentVersion = 2;
    // A sidecar larger than this is not read.
    static constexpr std::uint64_t maximumSidecarBytes = 67'108'864;

    std::int64_t version { currentVersion };
    std::string sessionID;
    Check header;
    Check marker;
    Check last;
    std::string lastID;
    std::vector<Row> rows;
    std::int64_t rowsBefore { 0 };
    std::vector<std::string> context;
    std::optional<std::string> lineage;
    std::optional<Check> state;
    std::optional<std::string> stateKey;
    std::int64_t assistantMessageCount { 0 };
    std::optional<std::string> latestAssistantMessageID;
    MessageVersionLedger versions;
    std::vector<TaskPresentationRecord> tasks;
    std::string helper { "null" };
    std::optional<std::vector<Check>> rebinds;

    // The stored form; absent optionals are left out.
    [[nodiscard]] JSON jsonValue() const;
    // None when a required member is missing or any member has the wrong
    // type; an explicit null of an optional member reads as absent. The
    // version is not judged here (read does).
    [[nodiscard]] static std::optional<JournalCheckpoint> decode(const JSON& value);

    // Assembles a checkpoint from a session's or a replay's current values;
    // none when the header or marker Check is unknown, the context is empty,
    // a context message is not among the visible rows, or a visible row from
    // the first one the context needs has no span. `rowsBefore` counts only
    // the rows given; callers add the rows they do not hold. Never fails.
    [[nodiscard]] static std::optional<JournalCheckpoint> build(const BuildInputs& inputs);

    // The sidecar of the journal, or none when it is missing, unreadable,
    // larger than 64 MiB, undecodable or of another version. Never fails.
    [[nodiscard]] static std::optional<JournalCheckpoint> read(const std::filesystem::path& journal);

    // Writes the sidecar through a temporary ".<journal file>.meta.<UUID>"
    // (0600) renamed over it. Throws SystemError when the temporary
    // cannot be written or the rename fails; the previous sidecar is then
    // untouched and the temporary removed when the rename failed.
    static void write(const JournalCheckpoint& checkpoint, const std::filesystem::path& journal);

    // Deletes the sidecar; every error, a missing file included, is ignored.
    static void remove(const std::filesystem::path& journal) noexcept;

    // Deletes leftover temporaries of this journal's sidecar: regular files
    // (not symbolic links) named "." + the journal's file name + ".meta." + a
    // UUID in either letter case. Other names are never touched. Throws
    // SystemError with the first file-system error.
    static void removeStaleTemporaries(const std::filesystem::path& journal);

    // SHA-256 of the bytes as 64 lower-case hexadecimal digits.
    [[nodiscard]] static std::string lineDigest(std::string_view bytes);

    // `<journal>.meta`.
    [[nodiscard]] static std::filesystem::path sidecarPath(const std::filesystem::path& journal);

    // The bytes of the line a Check names, read with a positional read of the
    // descriptor: none unless the length is 1 ... 32 MiB, exactly length + 1
    // bytes come back, the last of them a newline, and the digest matches.
    [[nodiscard]] static std::optional<std::string> readVerifiedLine(const Check& check, int descriptor);
    // The same for a Row's line, without a digest to compare.
    [[nodiscard]] static std::optional<std::string> readRowLine(const Row& row, int descriptor);

    friend bool operator==(const JournalCheckpoint& a, const JournalCheckpoint& b);
};

} // namespace quix
