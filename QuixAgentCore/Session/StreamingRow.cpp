#include "Session/StreamingRow.h"

#include <array>
#include <set>

namespace quix {

namespace {

using Extras = std::vector<std::pair<std::string, std::int64_t>>;

std::int64_t utf8Length(const std::string& text)
{
    return static_cast<std::int64_t>(text.size());
}

// The bytes of `text` beyond the first `length`; empty when it is not longer.
std::string suffix(const std::string& text, std::int64_t length)
{
    const auto from = static_cast<std::size_t>(length);
    return from < text.size() ? text.substr(from) : std::string();
}

const JSON::Object& membersOf(const JSON& value)
{
    static const JSON::Object empty = *JSON::makeObject({}).objectIfAny();
    const JSON::Object* members = value.objectIfAny();
    return members ? *members : empty;
}

JSON optionalText(const std::optional<std::string>& text)
{
    return text ? JSON(*text) : JSON(nullptr);
}

// The same timeline without the fold's index, which a kept row state never
// folds into.
ResponseTimeline copyOf(const ResponseTimeline& timeline)
{
    ResponseTimeline copy;
    copy.version = timeline.version;
    copy.coverage = timeline.coverage;
    copy.omittedEvents = timeline.omittedEvents;
    copy.terminal = timeline.terminal;
    copy.setSegments(timeline.segments());
    return copy;
}

} // namespace

std::uint64_t SessionStreamingRow::cardsVersion(const SessionStreamingReply& reply)
{
    std::vector<std::pair<std::string, JSON>> cards;
    for (const std::string& callID : reply.partialToolOrder) {
        const auto card = reply.partialTools.find(callID);
        if (card != reply.partialTools.end())
            cards.emplace_back(callID, card->second);
    }
    if (cards != cardsSeen_) {
        cardsSeen_ = std::move(cards);
        cardsVersion_ += 1;
    }
    return cardsVersion_;
}

StreamingRow SessionStreamingRow::row(const std::string& rowID, const SessionStreamingReply& reply,
    const StreamingRowContext& context)
{
    if (generation_ != reply.partialGeneration) {
        // Another reply: nothing measured for the last one applies.
        reset();
        generation_ = reply.partialGeneration;
    }

    StreamingRow result;
    result.state.id = rowID;
    result.state.generation = reply.partialGeneration;
    result.state.cards = cardsVersion(reply);
    result.state.truncated = false;

    JSON::Array tools;
    std::vector<std::int64_t> toolSizes;
    for (const std::string& callID : reply.partialToolOrder) {
        const auto found = reply.partialTools.find(callID);
        if (found == reply.partialTools.end())
            continue;
        const auto input = reply.partialToolInputs.find(callID);
        const std::string text = input != reply.partialToolInputs.end() ? input->second : std::string();
        const std::int64_t inputBytes = JSON::incrementalContentSize(text, toolInputSizes_[callID]);

        JSON card = JSON::isObject(found->second) ? JSON::membersExcluding(found->second, { "input" }) : JSON::makeObject({});
        JSON::setMember(card, "inputBytes", JSON(utf8Length(text)));
        const Extras extras { { "input", inputBytes + 2 } };
        toolSizes.push_back(JSON::objectEncodedSize(membersOf(card), extras));
        JSON::setMember(card, "input", JSON(text));
        tools.push_back(std::move(card));
        result.state.inputs.emplace(callID, text);
    }

    JSON row = JSON::makeObject({
        { "id", JSON(rowID) },
        { "role", JSON("assistant") },
        { "turn", JSON(context.turn) },
        { "taskRootID", optionalText(context.taskRootID) },
        { "taskExecutionID", optionalText(context.taskExecutionID) },
        { "at", reply.partialStartedAt ? JSON(*reply.partialStartedAt) : JSON(nullptr) },
        { "state", JSON("streaming") },
        { "toolCallCount", JSON(0) },
        { "truncated", JSON(false) },
    });

    Extras extras {
        { "text", JSON::incrementalContentSize(reply.partialText, textSize_) + 2 },
        { "thinking", JSON::incrementalContentSize(reply.partialThinking, thinkingSize_) + 2 },
        { "tools", JSON::arrayEncodedSize(toolSizes) },
    };

    std::optional<JSON> timeline;
    if (!reply.partialTimeline.segments().empty()) {
        JSON::Array segments;
        std::vector<std::int64_t> segmentSizes;
        for (const ResponseTimeline::Segment& segment : reply.partialTimeline.segments()) {
            auto [json, bytes] = segmentJSON(segment);
            segments.push_back(std::move(json));
            segmentSizes.push_back(bytes);
        }
        JSON header = reply.partialTimeline.summaryJSON();
        const Extras segmentsSize { { "segments", JSON::arrayEncodedSize(segmentSizes) } };
        extras.emplace_back("responseTimeline", JSON::objectEncodedSize(membersOf(header), segmentsSize));
        JSON::setMember(header, "segments", JSON(std::move(segments)));
        timeline = std::move(header);
        result.state.timeline = copyOf(reply.partialTimeline);
    }

    result.bytes = JSON::objectEncodedSize(membersOf(row), extras);
    JSON::setMember(row, "text", JSON(reply.partialText));
    JSON::setMember(row, "thinking", JSON(reply.partialThinking));
    JSON::setMember(row, "tools", JSON(std::move(tools)));
    if (timeline)
        JSON::setMember(row, "responseTimeline", std::move(*timeline));
    result.row = std::move(row);
    result.state.text = reply.partialText;
    result.state.thinking = reply.partialThinking;
    return result;
}

std::pair<JSON, std::int64_t> SessionStreamingRow::segmentJSON(const ResponseTimeline::Segment& segment)
{
    const auto cached = segments_.find(segment.id);
    if (cached != segments_.end() && cached->second.revision == segment.revision)
        return { cached->second.json, cached->second.bytes };

    StreamedSegment entry;
    entry.revision = segment.revision;
    entry.part = segment.part;
    entry.textUTF8 = utf8Length(segment.text);
    if (cached != segments_.end() && cached->second.part == segment.part) {
        entry.partJSON = cached->second.partJSON;
        entry.partBytes = cached->second.partBytes;
        const StreamedSegment& before = cached->second;
        entry.textBytes = entry.textUTF8 >= before.textUTF8
            ? before.textBytes + JSON::escapedByteCountOfSlice(segment.text, static_cast<std::size_t>(before.textUTF8), segment.text.size())
            : JSON::escapedByteCount(segment.text);
    } else {
        entry.partJSON = segment.part.jsonValue();
        entry.partBytes = JSON::encodedSize(entry.partJSON);
        entry.textBytes = JSON::escapedByteCount(segment.text);
        partEncodings_ += 1;
    }

    JSON json = segment.summaryJSON();
    const Extras extras { { "part", entry.partBytes }, { "text", entry.textBytes + 2 } };
    entry.bytes = JSON::objectEncodedSize(membersOf(json), extras);
    JSON::setMember(json, "part", entry.partJSON);
    JSON::setMember(json, "text", JSON(segment.text));
    entry.json = std::move(json);
    segmentEncodings_ += 1;

    std::pair<JSON, std::int64_t> result { entry.json, entry.bytes };
    segments_.insert_or_assign(segment.id, std::move(entry));
    return result;
}

std::optional<StreamingRowPatch> SessionStreamingRow::patch(const StreamingRowState& previous,
    const StreamingRowState& current, bool allowToolInputs)
{
    if (previous.id != current.id || previous.generation != current.generation || previous.cards != current.cards
        || previous.truncated != current.truncated)
        return std::nullopt;
    if (current.text.size() < previous.text.size() || current.thinking.size() < previous.thinking.size())
        return std::nullopt;

    StreamingRowPatch result;

    for (const auto& [callID, text] : current.inputs) {
        const auto before = previous.inputs.find(callID);
        const std::string& previousText = before != previous.inputs.end() ? before->second : std::string();
        if (previousText.size() == text.size())
            continue;
        if (!allowToolInputs || text.size() < previousText.size())
            return std::nullopt;
        result.toolInputAppends.push_back(JSON::makeObject({
            { "id", JSON(current.id) },
            { "callID", JSON(callID) },
            { "text", JSON(suffix(text, utf8Length(previousText))) },
            { "inputBytes", JSON(utf8Length(text)) },
        }));
    }

    if (current.timeline) {
        std::map<std::string, const ResponseTimeline::Segment*> earlier;
        if (previous.timeline) {
            for (const ResponseTimeline::Segment& segment : previous.timeline->segments())
                earlier.emplace(segment.id, &segment);
        }
        JSON::Array segments;
        JSON::Array appends;
        for (const ResponseTimeline::Segment& segment : current.timeline->segments()) {
            const auto found = earlier.find(segment.id);
            if (found == earlier.end()) {
                segments.push_back(segmentJSON(segment).first);
                continue;
            }
            const ResponseTimeline::Segment& before = *found->second;
            if (before.revision == segment.revision)
                continue;
            if (before.part == segment.part && before.truncated == segment.truncated
                && segment.text.size() >= before.text.size()) {
                appends.push_back(JSON::makeObject({
                    { "id", JSON(segment.id) },
                    { "baseRevision", JSON(before.revision) },
                    { "revision", JSON(segment.revision) },
                    { "state", JSON(segment.state) },
                    { "text", JSON(suffix(segment.text, utf8Length(before.text))) },
                }));
            } else {
                segments.push_back(segmentJSON(segment).first);
            }
        }

        const ResponseTimeline& now = *current.timeline;
        const ResponseTimeline* then = previous.timeline ? &*previous.timeline : nullptr;
        const bool headerChanged = !then || then->terminal != now.terminal || then->coverage != now.coverage
            || then->omittedEvents != now.omittedEvents;
        if (!segments.empty() || !appends.empty() || headerChanged) {
            bool reordered = !then || then->segments().size() != now.segments().size();
            for (std::size_t index = 0; !reordered && index < now.segments().size(); ++index)
                reordered = then->segments()[index].id != now.segments()[index].id;
            JSON part = JSON::makeObject({
                { "id", JSON(current.id) },
                { "version", JSON(1) },
                { "coverage", JSON(now.coverage) },
                { "omittedEvents", JSON(now.omittedEvents) },
                { "terminal", optionalText(now.terminal) },
                { "segments", JSON(std::move(segments)) },
                { "appends", JSON(std::move(appends)) },
            });
            if (reordered) {
                JSON::Array order;
                for (const ResponseTimeline::Segment& segment : now.segments())
                    order.emplace_back(segment.id);
                JSON::setMember(part, "order", JSON(std::move(order)));
            }
            result.partPatches.push_back(std::move(part));
        }
    }

    const std::string text = suffix(current.text, utf8Length(previous.text));
    const std::string thinking = suffix(current.thinking, utf8Length(previous.thinking));
    if (!text.empty() || !thinking.empty()) {
        result.textAppends.push_back(JSON::makeObject({
            { "id", JSON(current.id) },
            { "text", JSON(text) },
            { "thinking", JSON(thinking) },
        }));
    }
    return result;
}

void SessionStreamingRow::reset()
{
    generation_.reset();
    textSize_ = {};
    thinkingSize_ = {};
    toolInputSizes_.clear();
    segments_.clear();
    cardsSeen_.clear();
    cardsVersion_ += 1;
}

} // namespace quix
