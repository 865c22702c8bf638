#include "Shared/ResponseTimeline.h"

#include "Values/RecordCoding.h"
#include "Values/Digest.h"
#include "Text/Text.h"

#include <string>
#include <unordered_set>
#include <utility>

namespace quix {

using RecordCoding::canonicalKey;
using RecordCoding::ObjectBuilder;
using RecordCoding::optional;
using RecordCoding::required;
using RecordCoding::textsEqual;

namespace {

// Words of the fold (update words, states, evidence) compare like any other
// text, by canonical equivalence; the ASCII fast path keeps that cheap.
bool isWord(std::string_view text, std::string_view word)
{
    return Text::canonicallyEqual(text, word);
}

bool numbersEqual(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

constexpr auto eventTable = RecordCoding::table("response part event", {
    required<&ResponsePartEvent::attemptID>("attemptID"),
    required<&ResponsePartEvent::ordinal>("ordinal"),
    required<&ResponsePartEvent::itemID>("itemID"),
    optional<&ResponsePartEvent::outputIndex>("outputIndex"),
    optional<&ResponsePartEvent::partIndex>("partIndex"),
    optional<&ResponsePartEvent::providerSequence>("providerSequence"),
    required<&ResponsePartEvent::kind>("kind"),
    required<&ResponsePartEvent::update>("update"),
    required<&ResponsePartEvent::text>("text"),
    optional<&ResponsePartEvent::callID>("callID"),
    optional<&ResponsePartEvent::name>("name"),
    optional<&ResponsePartEvent::observedAt>("observedAt"),
    required<&ResponsePartEvent::evidence>("evidence"),
    optional<&ResponsePartEvent::sessionOrdinal>("sessionOrdinal"),
    optional<&ResponsePartEvent::reconcilesPartKey>("reconcilesPartKey"),
});

constexpr auto segmentTable = RecordCoding::table("response timeline segment", {
    required<&ResponseTimeline::Segment::id>("id"),
    required<&ResponseTimeline::Segment::part>("part"),
    required<&ResponseTimeline::Segment::text>("text"),
    required<&ResponseTimeline::Segment::state>("state"),
    required<&ResponseTimeline::Segment::truncated>("truncated"),
    required<&ResponseTimeline::Segment::revision>("revision"),
});

// The segments are private, so that replacing them drops the index; the table
// reaches them through the getter and the setter.
constexpr auto timelineTable = RecordCoding::table("response timeline", {
    required<&ResponseTimeline::version>("version"),
    RecordCoding::requiredAccessed<&ResponseTimeline::segments, &ResponseTimeline::setSegments>("segments"),
    required<&ResponseTimeline::coverage>("coverage"),
    required<&ResponseTimeline::omittedEvents>("omittedEvents"),
    optional<&ResponseTimeline::terminal>("terminal"),
});

} // namespace

// --- ResponsePartEvent ----------------------------------------------------------

std::string ResponsePartEvent::partKey() const
{
    std::string key = attemptID;
    key += ':';
    key += outputIndex ? std::to_string(*outputIndex) : itemID;
    key += ':';
    key += kind;
    key += ':';
    key += partIndex ? std::to_string(*partIndex) : std::string("-1");
    return key;
}

JSON ResponsePartEvent::jsonValue() const
{
    return eventTable.encode(*this);
}

ResponsePartEvent ResponsePartEvent::decode(const JSON& value)
{
    return eventTable.decode(value);
}

JSON ResponsePartEvent::summaryJSON() const
{
    // The light form of an event carries exactly the stored members.
    return jsonValue();
}

bool operator==(const ResponsePartEvent& a, const ResponsePartEvent& b)
{
    return textsEqual(a.attemptID, b.attemptID) && a.ordinal == b.ordinal && textsEqual(a.itemID, b.itemID)
        && a.outputIndex == b.outputIndex && a.partIndex == b.partIndex && a.providerSequence == b.providerSequence
        && textsEqual(a.kind, b.kind) && textsEqual(a.update, b.update) && textsEqual(a.text, b.text)
        && textsEqual(a.callID, b.callID) && textsEqual(a.name, b.name) && numbersEqual(a.observedAt, b.observedAt)
        && textsEqual(a.evidence, b.evidence) && a.sessionOrdinal == b.sessionOrdinal
        && textsEqual(a.reconcilesPartKey, b.reconcilesPartKey);
}

// --- Segment ----------------------------------------------------------------------

JSON ResponseTimeline::Segment::jsonValue() const
{
    return segmentTable.encode(*this);
}

ResponseTimeline::Segment ResponseTimeline::Segment::decode(const JSON& value)
{
    return segmentTable.decode(value);
}

JSON ResponseTimeline::Segment::summaryJSON() const
{
    ObjectBuilder object;
    object.add("id", id);
    object.add("state", state);
    object.add("truncated", truncated);
    object.add("revision", revision);
    return object.build();
}

bool operator==(const ResponseTimeline::Segment& a, const ResponseTimeline::Segment& b)
{
    return textsEqual(a.id, b.id) && a.part == b.part && textsEqual(a.text, b.text) && textsEqual(a.state, b.state)
        && a.truncated == b.truncated && a.revision == b.revision;
}

// --- ResponseTimeline: segments and fold ----------------------------------------

void ResponseTimeline::setSegments(std::vector<Segment> segments)
{
    reconciliation_.reset();
    storedSegments_ = std::move(segments);
}

std::string ResponseTimeline::correctionKey(std::string_view attempt, std::string_view partKey)
{
    return lengthPrefixed(canonicalKey(std::string(attempt)), canonicalKey(std::string(partKey)));
}

void ResponseTimeline::buildIndex()
{
    reconciliation_.emplace();
    reconciliation_->segmentKeys.reserve(storedSegments_.size());
    for (std::size_t i = 0; i < storedSegments_.size(); ++i)
        registerSegment(storedSegments_[i], i, canonicalKey(storedSegments_[i].part.partKey()));
}

void ResponseTimeline::registerSegment(const Segment& segment, std::size_t index, std::string key)
{
    ReconciliationIndex& reconciliation = *reconciliation_;
    auto [part, inserted] = reconciliation.parts.try_emplace(key);
    if (inserted)
        part->second.first = index;
    part->second.text += segment.text;
    if (isWord(segment.state, "streaming"))
        reconciliation.streaming[key].insert(index);
    if (isWord(segment.part.kind, "correction") && segment.part.reconcilesPartKey) {
        // A later correction of the same part replaces the earlier entry.
        reconciliation.corrections[correctionKey(segment.part.attemptID, *segment.part.reconcilesPartKey)] = index;
    }
    reconciliation.segmentKeys.push_back(std::move(key));
}

bool ResponseTimeline::apply(const ResponsePartEvent& event)
{
    if (!reconciliation_)
        buildIndex();
    ReconciliationIndex& reconciliation = *reconciliation_;
    std::string key = canonicalKey(event.partKey());

    if (isWord(event.update, "end")) {
        auto streaming = reconciliation.streaming.find(key);
        if (streaming == reconciliation.streaming.end())
            return false;
        std::unordered_set<std::size_t> ended = std::move(streaming->second);
        reconciliation.streaming.erase(streaming);
        for (std::size_t index : ended) {
            storedSegments_[index].state = "completed";
            storedSegments_[index].revision += 1;
        }
        return !ended.empty();
    }

    if (isWord(event.update, "replace")) {
        if (!reconciliation.corrections.empty()) {
            auto correction = reconciliation.corrections.find(correctionKey(event.attemptID, key));
            if (correction != reconciliation.corrections.end()
                && textsEqual(storedSegments_[correction->second].text, event.text))
                return false;
        }
        auto part = reconciliation.parts.find(key);
        if (part != reconciliation.parts.end()) {
            if (textsEqual(part->second.text, event.text))
                return false;
            if (!part->second.text.empty()) {
                // The reply's final text differs from what was streamed. What
                // was shown stays; the difference is recorded beside it.
                ResponsePartEvent correction = event;
                correction.kind = "correction";
                correction.update = "begin";
                correction.evidence = "terminal-correction";
                correction.reconcilesPartKey = event.partKey();
                return apply(correction);
            }
            const std::size_t first = part->second.first;
            Segment& segment = storedSegments_[first];
            segment.text = event.text;
            segment.truncated = false;
            segment.state = "completed";
            segment.revision += 1;
            part->second.text = event.text;
            if (auto streaming = reconciliation.streaming.find(key); streaming != reconciliation.streaming.end())
                streaming->second.erase(first);
            return true;
        }
    } else if (isWord(event.update, "begin")) {
        if (event.text.empty() && reconciliation.parts.contains(key))
            return false;
    } else if (isWord(event.update, "append")) {
        if (event.text.empty())
            return false;
    }

    if (!storedSegments_.empty()) {
        const std::size_t lastIndex = storedSegments_.size() - 1;
        Segment& last = storedSegments_[lastIndex];
        const std::string& lastKey = reconciliation.segmentKeys[lastIndex];
        const bool lastIsStreaming = isWord(last.state, "streaming");
        if (lastIsStreaming && lastKey == key && isWord(event.update, "append")) {
            last.text += event.text;
            last.revision += 1;
            if (auto part = reconciliation.parts.find(key); part != reconciliation.parts.end())
                part->second.text += event.text;
            return true;
        }
        if (lastIsStreaming) {
            last.state = "continued";
            last.revision += 1;
            if (auto streaming = reconciliation.streaming.find(lastKey); streaming != reconciliation.streaming.end())
                streaming->second.erase(lastIndex);
        }
    }

    Segment segment;
    segment.id = event.attemptID + ":" + std::to_string(event.ordinal);
    segment.part = event;
    segment.part.text.clear();
    segment.text = event.text;
    segment.state = isWord(event.update, "replace") ? "completed" : "streaming";
    segment.truncated = false;
    segment.revision = 0;
    registerSegment(segment, storedSegments_.size(), std::move(key));
    storedSegments_.push_back(std::move(segment));

    if (!isWord(event.evidence, "observed") && isWord(coverage, "observed"))
        coverage = event.evidence;
    return true;
}

void ResponseTimeline::finish(std::string terminalWord)
{
    for (Segment& segment : storedSegments_) {
        if (!isWord(segment.state, "streaming"))
            continue;
        segment.state = terminalWord;
        segment.revision += 1;
    }
    terminal = std::move(terminalWord);
    reconciliation_.reset();
}

// --- Renderings and rebuilds ---------------------------------------------------

std::string ResponseTimeline::evidenceText() const
{
    std::string text = "Timeline evidence: " + coverage;
    for (const Segment& segment : storedSegments_) {
        text += "\n\n[";
        text += segment.part.kind;
        text += " \u00B7 ";
        text += segment.part.attemptID;
        text += " / ";
        text += segment.part.itemID;
        text += " / ";
        text += segment.part.partIndex ? std::to_string(*segment.part.partIndex) : std::string("0");
        text += " \u00B7 ";
        text += segment.part.evidence;
        text += "]\n";
        text += segment.text;
        if (segment.truncated)
            text += "\n[Retained preview truncated]";
    }
    if (omittedEvents > 0)
        text += "\n\n[Partial coverage: " + std::to_string(omittedEvents) + " additional events omitted]";
    text += "\n\n[";
    text += terminal ? *terminal : std::string("No terminal receipt");
    text += "]";
    return text;
}

ResponseTimeline ResponseTimeline::canonical(std::string_view messageID, const std::vector<CanonicalPart>& parts)
{
    const std::string attempt = "canonical:" + std::string(messageID);
    ResponseTimeline timeline;
    timeline.coverage = "canonical";
    timeline.terminal = "completed";
    timeline.storedSegments_.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto ordinal = static_cast<std::int64_t>(i);
        Segment segment;
        segment.id = attempt + ":" + std::to_string(i);
        segment.part.attemptID = attempt;
        segment.part.ordinal = ordinal;
        segment.part.itemID = "part-" + std::to_string(i);
        segment.part.outputIndex = ordinal;
        segment.part.partIndex = 0;
        segment.part.kind = parts[i].kind;
        segment.part.update = "replace";
        segment.part.callID = parts[i].callID;
        segment.part.name = parts[i].name;
        segment.part.evidence = "canonical";
        segment.text = parts[i].text;
        segment.state = "completed";
        timeline.storedSegments_.push_back(std::move(segment));
    }
    return timeline;
}

ResponseTimeline ResponseTimeline::canonicalIfPartial(std::string_view messageID,
    const std::vector<CanonicalPart>& parts) const
{
    bool anyTruncated = false;
    for (const Segment& segment : storedSegments_)
        anyTruncated = anyTruncated || segment.truncated;
    if (omittedEvents < 1 && !anyTruncated)
        return *this;
    if (parts.empty())
        return *this;
    ResponseTimeline rebuilt = canonical(messageID, parts);
    rebuilt.terminal = terminal;
    return rebuilt;
}

bool ResponseTimeline::isValid() const
{
    if (version != 1 || omittedEvents < 0)
        return false;
    std::unordered_set<std::string> ids;
    ids.reserve(storedSegments_.size());
    for (const Segment& segment : storedSegments_) {
        if (segment.id.empty() || segment.part.ordinal < 0 || segment.revision < 0)
            return false;
        if (!ids.insert(canonicalKey(segment.id)).second)
            return false;
    }
    return true;
}

std::string ResponseTimeline::utf8Prefix(std::string_view text, std::int64_t maxBytes)
{
    if (maxBytes <= 0)
        return {};
    return std::string(Text::prefixOfBytes(text, static_cast<std::size_t>(maxBytes)));
}

// --- Stored form ------------------------------------------------------------------

JSON ResponseTimeline::jsonValue() const
{
    return timelineTable.encode(*this);
}

ResponseTimeline ResponseTimeline::decode(const JSON& value)
{
    return timelineTable.decode(value);
}

JSON ResponseTimeline::summaryJSON() const
{
    ObjectBuilder object;
    object.add("version", version);
    object.add("coverage", coverage);
    object.add("omittedEvents", omittedEvents);
    object.addIfPresent("terminal", terminal);
    return object.build();
}

bool operator==(const ResponseTimeline& a, const ResponseTimeline& b)
{
    return a.version == b.version && a.storedSegments_ == b.storedSegments_ && textsEqual(a.coverage, b.coverage)
        && a.omittedEvents == b.omittedEvents && textsEqual(a.terminal, b.terminal);
}

} // namespace quix
