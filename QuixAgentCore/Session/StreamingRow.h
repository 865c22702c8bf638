#pragma once

// The streaming reply as the live row of the transcript: the whole row with
// its exact canonical size, or a patch of what was appended since a row the
// application already holds.
//
// Snapshots ask for the row again and again while a reply streams, so
// nothing proportional to the whole reply is encoded twice: the texts' sizes
// grow by the appended bytes only, a timeline segment is encoded once per
// revision (its part event once per change of part), and the row's size is
// added up from its members' sizes instead of encoding the row.

#include "History/Rows/StreamingRowState.h"
#include "Session/SessionStreamingReply.h"
#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

// One timeline segment as last encoded.
struct StreamedSegment {
    std::int64_t revision { 0 };
    ResponsePartEvent part;
    JSON partJSON;
    std::int64_t partBytes { 0 };
    // The UTF-8 length of the segment text that `textBytes` measured.
    std::int64_t textUTF8 { 0 };
    // The escaped size of that text, without quotation marks.
    std::int64_t textBytes { 0 };
    JSON json;
    std::int64_t bytes { 0 };
};

// What an earlier row needs to become the current one.
struct StreamingRowPatch {
    // At most one: {id, text, thinking}, the suffixes.
    std::vector<JSON> textAppends;
    // At most one: the timeline's header with new segments and appends.
    std::vector<JSON> partPatches;
    // {id, callID, text, inputBytes}, by call id.
    std::vector<JSON> toolInputAppends;
};

// The row's members that come from the chat rather than the reply.
struct StreamingRowContext {
    std::string turn;
    std::optional<std::string> taskRootID;
    std::optional<std::string> taskExecutionID;
};

// The caches of the row; a component of the session. Every operation is
// total: none fails.
class SessionStreamingRow {
public:
    // The whole row. Brings the size caches and the segment cache up to date;
    // a reply of another generation starts them over.
    [[nodiscard]] StreamingRow row(const std::string& rowID, const SessionStreamingReply& reply,
        const StreamingRowContext& context);

    // A segment's object and its encoded size, through the cache.
    [[nodiscard]] std::pair<JSON, std::int64_t> segmentJSON(const ResponseTimeline::Segment& segment);

    // The patch that turns the row of `previous` into that of `current`;
    // none when the current row is not an extension of the previous one (other
    // row, generation or cards, or a text that shrank), or when an argument
    // text changed and `allowToolInputs` is false.
    [[nodiscard]] std::optional<StreamingRowPatch> patch(const StreamingRowState& previous,
        const StreamingRowState& current, bool allowToolInputs);

    // Forgets every cache.
    void reset();

    [[nodiscard]] const std::map<std::string, StreamedSegment>& streamedSegments() const noexcept { return segments_; }
    // How many segment objects were built since the caches began; a segment
    // served from the cache adds nothing.
    [[nodiscard]] std::uint64_t segmentEncodings() const noexcept { return segmentEncodings_; }
    // How many part events were encoded since the caches began.
    [[nodiscard]] std::uint64_t partEncodings() const noexcept { return partEncodings_; }

private:
    // The cards version for the current cards: raised when they differ from
    // those of the last row.
    std::uint64_t cardsVersion(const SessionStreamingReply& reply);

    std::optional<std::uint64_t> generation_;
    JSON::SizeCache textSize_;
    JSON::SizeCache thinkingSize_;
    std::map<std::string, JSON::SizeCache> toolInputSizes_;
    std::map<std::string, StreamedSegment> segments_;
    std::uint64_t cardsVersion_ { 0 };
    std::vector<std::pair<std::string, JSON>> cardsSeen_;
    std::uint64_t segmentEncodings_ { 0 };
    std::uint64_t partEncodings_ { 0 };
};

} // namespace quix
