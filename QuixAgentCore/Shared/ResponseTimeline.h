#pragma once

// How one assistant reply arrived: the streamed parts of a reply attempt as
// segments of text with a state, and how complete that record is.
//
// Producers turn every streamed change into a ResponsePartEvent and fold it
// into the reply's timeline with apply(); finish() closes the timeline with
// the reply's terminal outcome. The host and the application compile this one
// definition and exchange timelines in chat journals, so the stored form
// (jsonValue/decode) is fixed for ever.
//
// A part is named by its part key (attempt, output index or item id, kind,
// part index). Consecutive deltas of one part grow one segment; a delta of
// another part in between closes the current segment as "continued" and the
// first part continues in a new segment later. A final "replace" that differs
// from text already streamed never rewrites what was shown: it adds a
// "correction" segment that names the part it corrects.
//
// So that a fold costs a few map operations instead of a scan, a live
// timeline keeps a private reconciliation index of its segments. The index is
// built lazily at the first fold, dropped whenever the segments change from
// outside (setSegments, editSegments, finish) and never stored or compared.
//
// Texts compare by canonical equivalence, in equality and inside the fold
// alike; part keys that are canonically equivalent name one part.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quix {

// One streamed change to one part of one reply attempt.
struct ResponsePartEvent {
    std::string attemptID;
    std::int64_t ordinal { 0 };
    // "output-<n>", or "unknown" when the provider named no item.
    std::string itemID;
    std::optional<std::int64_t> outputIndex;
    std::optional<std::int64_t> partIndex;
    std::optional<std::int64_t> providerSequence;
    // "text", "refusal", "reasoningSummary", "reasoningText", "toolArguments",
    // "thinking", "opaque", "status" or "correction".
    std::string kind;
    // "begin", "append", "replace" or "end".
    std::string update;
    // A delta for "append", the whole text for "replace".
    std::string text;
    std::optional<std::string> callID;
    std::optional<std::string> name;
    // Milliseconds of the host's system uptime clock.
    std::optional<double> observedAt;
    // "observed", "local", "canonical" or "terminal-correction".
    std::string evidence;
    std::optional<std::int64_t> sessionOrdinal;
    std::optional<std::string> reconcilesPartKey;

    // attemptID ":" (outputIndex, else itemID) ":" kind ":" (partIndex, else "-1").
    [[nodiscard]] std::string partKey() const;

    // The stored form: every present field under its own name.
    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid response part event: <key>"
    // for a missing required member or a mistyped member.
    [[nodiscard]] static ResponsePartEvent decode(const JSON& value);

    // The light form the run loop streams: the stored form's members, numbers
    // as JSON numbers.
    [[nodiscard]] JSON summaryJSON() const;

    friend bool operator==(const ResponsePartEvent& a, const ResponsePartEvent& b);
};

class ResponseTimeline {
public:
    struct Segment {
        // attemptID ":" ordinal of the event that opened the segment.
        std::string id;
        // The opening event with its text emptied; the text lives here.
        ResponsePartEvent part;
        std::string text;
        // "streaming", "continued", "completed", a terminal word, or a word
        // set by the timeline's owner ("recorded").
        std::string state;
        bool truncated { false };
        std::int64_t revision { 0 };

        [[nodiscard]] JSON jsonValue() const;
        // Throws AgentError "invalid_record" "Invalid response timeline
        // segment: <key>" (or the event's message for a bad "part").
        [[nodiscard]] static Segment decode(const JSON& value);
        // "id", "state", "truncated" and "revision" only.
        [[nodiscard]] JSON summaryJSON() const;

        friend bool operator==(const Segment& a, const Segment& b);
    };

    // One part of a finished message for a canonical rebuild, in message order.
    struct CanonicalPart {
        std::string kind;
        std::string text;
        std::optional<std::string> callID;
        std::optional<std::string> name;
    };

    // A new timeline: version 1, no segments, coverage "observed", nothing
    // omitted, no terminal.
    ResponseTimeline() = default;

    std::int64_t version { 1 };
    // "observed", the first other evidence that opened a segment, "canonical"
    // after a rebuild, or a storing caller's word such as "partial".
    std::string coverage { "observed" };
    std::int64_t omittedEvents { 0 };
    std::optional<std::string> terminal;

    // The segments in the order they were opened. Replacing or editing them
    // drops the index.
    [[nodiscard]] const std::vector<Segment>& segments() const noexcept { return storedSegments_; }
    void setSegments(std::vector<Segment> segments);
    template <typename Edit>
    void editSegments(Edit&& edit)
    {
        reconciliation_.reset();
        edit(storedSegments_);
    }

    // Folds one event in arrival order; true when the timeline changed. Never
    // fails.
    bool apply(const ResponsePartEvent& event);

    // Sets the terminal outcome and gives every "streaming" segment that word.
    void finish(std::string terminal);

    // The plain-text rendering that content search and inspection read.
    [[nodiscard]] std::string evidenceText() const;

    // A timeline rebuilt from a finished message's parts: coverage
    // "canonical", terminal "completed", one completed segment per part.
    [[nodiscard]] static ResponseTimeline canonical(std::string_view messageID, const std::vector<CanonicalPart>& parts);

    // This timeline when it is complete (nothing omitted, nothing truncated)
    // or when no parts are given; otherwise the canonical rebuild with this
    // timeline's terminal.
    [[nodiscard]] ResponseTimeline canonicalIfPartial(std::string_view messageID,
        const std::vector<CanonicalPart>& parts) const;

    // Version 1, omittedEvents >= 0, segment ids non-empty and distinct,
    // every ordinal and revision >= 0.
    [[nodiscard]] bool isValid() const;

    // The longest prefix of at most maxBytes UTF-8 bytes (a negative limit
    // counts as 0) that ends on a scalar boundary.
    [[nodiscard]] static std::string utf8Prefix(std::string_view text, std::int64_t maxBytes);

    // The stored form: "version", "segments", "coverage", "omittedEvents" and
    // "terminal" when present.
    [[nodiscard]] JSON jsonValue() const;
    // Throws AgentError "invalid_record" "Invalid response timeline: <key>"
    // (or a nested record's message). A decoded timeline has no index.
    [[nodiscard]] static ResponseTimeline decode(const JSON& value);

    // "version", "coverage", "omittedEvents" and "terminal" when present.
    [[nodiscard]] JSON summaryJSON() const;

    // Ignores the index.
    friend bool operator==(const ResponseTimeline& a, const ResponseTimeline& b);

    // For tests and inspection: whether the index is currently built.
    [[nodiscard]] bool hasReconciliationIndex() const noexcept { return reconciliation_.has_value(); }

private:
    struct ReconciliationIndex {
        struct Part {
            std::size_t first { 0 };
            // All of the part's segment texts, in segment order.
            std::string text;
        };
        // Keyed by the canonical form of the part key.
        std::unordered_map<std::string, Part> parts;
        // (attempt, corrected part key), joined into one length-prefixed key.
        std::unordered_map<std::string, std::size_t> corrections;
        std::unordered_map<std::string, std::unordered_set<std::size_t>> streaming;
        // The canonical part key of each segment, by index, so that the fold
        // never recomputes the key of the last segment.
        std::vector<std::string> segmentKeys;
    };

    void buildIndex();
    void registerSegment(const Segment& segment, std::size_t index, std::string key);
    [[nodiscard]] static std::string correctionKey(std::string_view attempt, std::string_view partKey);

    std::vector<Segment> storedSegments_;
    std::optional<ReconciliationIndex> reconciliation_;
};

} // namespace quix
