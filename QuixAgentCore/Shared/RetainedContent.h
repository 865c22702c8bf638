#pragma once

// The full retained text of one chat's history, kept out of memory.
//
// Every message of a history is rendered as one text row. The rows are written
// back to back into a private side file while the history is walked in small
// batches, so neither the build nor any later read holds the whole text: the
// application searches a long chat and reads it page by page from this store.
// A store describes one history generation and never changes after it is
// built; a changed history is served by a new store under a new key.
//
// The side file is an unnamed temporary file (O_TMPFILE, 0600, not linkable):
// it never has a name, so nothing is left behind when the host crashes, and
// it disappears when the store's descriptor is closed with the last
// reference to the store.
//
// Searches and page reads use positioned reads only and may run at the same
// time on several threads; page reads are serialized by a lock that also
// guards the store's two small caches (the last decoded row and the last
// selection digest).

#include "Shared/ResponseTimeline.h"
#include "Shared/RetainedConversation.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class RetainedContent {
public:
    struct Key {
        // The content generation of the session the store was built for.
        std::uint64_t generation { 0 };
        std::string revision;

        friend bool operator==(const Key& a, const Key& b) = default;
    };

    struct Row {
        // The message id.
        std::string id;
        // Where the row's text starts in the side file, and its byte length.
        std::uint64_t offset { 0 };
        std::int64_t length { 0 };
    };

    // What the store reads of one history message.
    struct RowMessage {
        std::string id;
        std::string role;
        std::optional<std::string> kind;
        std::optional<std::string> detail;
        JSON::Array content;
        std::optional<ResponseTimeline> responseTimeline;
    };

    // The session's retained history: the older rows that live only in the
    // journal, followed by the messages held in memory.
    class HistorySource {
    public:
        virtual ~HistorySource() = default;
        [[nodiscard]] virtual std::size_t rowCount() const = 0;
        // Opens the journal for the duration of a build when the history has
        // one; throws what the opening throws. closeJournal is called at the
        // end of every build that opened it, also on failure.
        virtual void openJournal() = 0;
        virtual void closeJournal() noexcept = 0;
        // Loads the older rows among positions [begin, end) from the open
        // journal; throws what the read throws (cancellation included).
        virtual void loadOlderRows(std::size_t begin, std::size_t end, const std::function<void()>& checkCancelled) = 0;
        // The message at a row position: a loaded older row or an in-memory
        // message.
        [[nodiscard]] virtual RowMessage historyMessage(std::size_t position) = 0;
        // Empties the cache of loaded older rows, keeping its capacity.
        virtual void releaseLoadedRows() = 0;
    };

    // Throws the cancellation error of the blocking job when it is cancelled;
    // the store calls it before each batch, each row and each file read.
    using CancellationCheck = std::function<void()>;
    using Progress = std::function<void(std::string_view)>;
    using ReadObserver = std::function<void(std::int64_t)>;

    static constexpr std::size_t batchSize = 128;
    static constexpr std::size_t searchHitLimit = 100;
    static constexpr std::size_t previewBytes = 240;
    static constexpr std::int64_t pageUnits = 16'384;

    // Builds the store of a history. Throws AgentError "content_read" "Cannot
    // prepare retained conversation text" when the side file cannot be made or
    // written, the source's errors, or the cancellation error. Nothing is left
    // behind by a failed build.
    [[nodiscard]] static std::shared_ptr<RetainedContent> make(Key key, HistorySource& source,
        const CancellationCheck& checkCancelled, Progress progress = {}, ReadObserver readObserver = {});

    ~RetainedContent();
    RetainedContent(const RetainedContent&) = delete;
    RetainedContent& operator=(const RetainedContent&) = delete;

    [[nodiscard]] const Key& key() const noexcept { return key_; }
    // Lower-case hexadecimal SHA-256 over "<bytes>:" id "<bytes>:" text of
    // every row in turn.
    [[nodiscard]] const std::string& digest() const noexcept { return digest_; }
    // Base64 of rowHashes.
    [[nodiscard]] const std::string& encodedRowHashes() const noexcept { return encodedRowHashes_; }
    [[nodiscard]] const std::vector<Row>& rows() const noexcept { return rows_; }
    // The 32-byte row digest of every row, concatenated in row order.
    [[nodiscard]] const std::string& rowHashes() const noexcept { return rowHashes_; }
    // "retained:" followed by the key's generation.
    [[nodiscard]] std::string revisionToken() const;

    // The text of row `index` (0-based, below the row count), with ill-formed
    // bytes replaced by U+FFFD. Throws AgentError "content_read" "Cannot read
    // retained conversation text" when a read fails or ends early, or the
    // cancellation error.
    [[nodiscard]] std::string rowText(std::size_t index, const CancellationCheck& checkCancelled) const;

    // {"hits", "total", "next"}: case-insensitive occurrence counts per row
    // from row `start` on, stopping after the row in which the hits reach 100.
    // Throws as rowText does.
    [[nodiscard]] JSON search(std::string_view query, std::size_t start, const CancellationCheck& checkCancelled) const;

    // {"text", "next"}: a page of row `index` (1-based, within first..last)
    // from the UTF-16 offset. Throws AgentError "invalid_range" "Invalid
    // history range" for positions outside the rows, "history_changed"
    // "History changed; refresh the selection" when a digest is given and the
    // selection's digest differs, the pager's "invalid_range" refusals, and
    // what rowText throws.
    [[nodiscard]] JSON page(std::int64_t first, std::int64_t last, std::int64_t index, std::int64_t offset,
        const std::optional<std::string>& digest, const CancellationCheck& checkCancelled) const;

    // --- Rendering (host only) ------------------------------------------

    // The row text of one message: a compaction section, an edit marker, or
    // the message's section, led by its timeline's evidence when the message
    // has a valid timeline (and followed by the saved response when the
    // timeline does not reproduce it).
    [[nodiscard]] static std::string renderRow(std::string_view role, const std::optional<std::string>& kind,
        const std::optional<std::string>& detail, std::span<const JSON> content,
        const std::optional<ResponseTimeline>& timeline);

    // The text of one content part; appends what the part shows to `parts`.
    [[nodiscard]] static std::string renderPart(const JSON& part, std::vector<RetainedConversation::Part>& parts);

    // Only make() builds a store.
    struct Passkey {
    private:
        friend class RetainedContent;
        Passkey() = default;
    };
    explicit RetainedContent(Passkey) { }

private:
    // A search reads runs of rows of up to this many bytes at once.
    static constexpr std::int64_t searchBlockBytes = 1 << 20;

    // The bytes as stored, unrepaired; throw as rowText does.
    [[nodiscard]] std::string rawRowBytes(std::size_t index, const CancellationCheck& checkCancelled) const;
    [[nodiscard]] std::string rawBytes(std::uint64_t offset, std::int64_t length, const CancellationCheck& checkCancelled) const;
    // `scratch` is reused from row to row for the caseless form.
    [[nodiscard]] JSON searchRow(std::size_t index, std::string_view raw, std::string_view foldedQuery, bool queryIsEmpty,
        std::string& scratch) const;

    Key key_;
    std::string digest_;
    std::string encodedRowHashes_;
    int file_ { -1 };
    std::vector<Row> rows_;
    std::string rowHashes_;
    ReadObserver readObserver_;

    struct DecodedRow {
        std::int64_t position { 0 };
        std::string text;
    };
    struct SelectedRange {
        std::int64_t first { 0 };
        std::int64_t last { 0 };
        std::optional<std::string> digest;
    };
    mutable std::mutex pageLock_;
    mutable std::optional<DecodedRow> decoded_;
    mutable std::optional<SelectedRange> selected_;
};

} // namespace quix
