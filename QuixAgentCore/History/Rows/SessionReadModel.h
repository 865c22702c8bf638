#pragma once

// What the session keeps for drawing its chat: the cache of display rows,
// the projection the next snapshot shows (the newest turns within a row and
// byte budget, then the reply being streamed), what the last snapshot that
// sent rows sent (so the next one can send only changes), and the times of
// row changes not yet reported. Owned by the session and touched only on its
// actor; nothing here is saved, a reopened chat starts it over.

#include "Conversation/ChatMessage.h"
#include "History/Rows/StreamingRowState.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

struct DisplayRow {
    JSON value;
    // Canonical encoded size, or `unencodableRowBytes` when it has none.
    std::int64_t bytes { 0 };
    std::uint64_t version { 0 };
};

struct DisplayProjection {
    std::int64_t start { 0 };
    std::vector<JSON> messages;
    std::vector<std::pair<std::string, std::uint64_t>> settled;
    std::optional<StreamingRowState> streaming;
    std::optional<std::int64_t> streamingBytes;
};

class SessionReadModel {
public:
    static constexpr std::int64_t projectionBytes = 253952;
    static constexpr std::int64_t unencodableRowBytes = 1048576;
    static constexpr std::size_t recentRows = 60;

    using RowMaker = std::function<JSON(const ChatMessage&)>;

    // Drops the projection; with `clearAll` every cached row, otherwise the
    // row of `rowID` when given. The caller raises the display generation.
    void invalidate(const std::optional<std::string>& rowID, bool clearAll);

    // The cached projection, or a new one built from `visible` and cached.
    // `makeRow` is called only for rows the cache does not hold.
    const DisplayProjection& currentProjection(const std::vector<ChatMessage>& visible, const RowMaker& makeRow,
        std::optional<StreamingRow> streaming);
    [[nodiscard]] const std::optional<DisplayProjection>& cachedProjection() const noexcept { return projection_; }

    // The changes since the last sent projection; none when only the whole
    // list can express them.
    [[nodiscard]] std::optional<JSON> messageDelta(const DisplayProjection& projection) const;
    void recordSent(const DisplayProjection& projection, std::string revision);

    // Notes a change of a recent row at `observedAt` (display-clock ms).
    // Returns whether the row is recent, in which case the caller
    // invalidates it.
    [[nodiscard]] bool noteRowChanged(const std::vector<ChatMessage>& visible,
        const std::optional<std::string>& partialID, const std::optional<std::string>& rowID, double observedAt);
    // Removes the observations of the given rows; the earliest of their times.
    [[nodiscard]] std::optional<double> takeObservations(const std::vector<JSON>& rows);

    [[nodiscard]] const std::map<std::string, DisplayRow>& rows() const noexcept { return rows_; }
    [[nodiscard]] std::uint64_t rowVersion() const noexcept { return rowVersion_; }
    [[nodiscard]] const std::optional<std::string>& sentRevision() const noexcept { return sentRevision_; }
    [[nodiscard]] const std::map<std::string, std::uint64_t>& sentVersions() const noexcept { return sentVersions_; }
    [[nodiscard]] const std::map<std::string, double>& pendingObservations() const noexcept { return pending_; }

private:
    std::map<std::string, DisplayRow> rows_;
    std::uint64_t rowVersion_ { 0 };
    std::optional<DisplayProjection> projection_;
    std::optional<std::string> sentRevision_;
    std::vector<std::string> sentOrder_;
    std::map<std::string, std::uint64_t> sentVersions_;
    std::optional<StreamingRowState> sentStreaming_;
    std::map<std::string, double> pending_;
};

} // namespace quix
