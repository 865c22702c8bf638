#include "History/HistoryWindows.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <algorithm>
#include <set>

namespace quix::HistoryWindows {

namespace {

using HistoryWindowPolicy::PageFill;
using HistoryWindowPolicy::PageLimits;

std::optional<std::string> stringMember(const JSON& params, std::string_view key)
{
    if (const std::string* text = JSON::member(params, key).stringIfAny())
        return *text;
    return std::nullopt;
}

bool isTrue(const JSON& params, std::string_view key)
{
    return JSON::boolValue(JSON::member(params, key)) == true;
}

bool visibleHolds(const std::vector<ChatMessage>& visible, const std::string& id)
{
    return std::any_of(visible.begin(), visible.end(), [&id](const ChatMessage& message) { return message.id == id; });
}

std::int64_t utf8Bytes(const JSON& value, std::string_view key)
{
    if (const std::string* text = JSON::member(value, key).stringIfAny())
        return static_cast<std::int64_t>(text->size());
    return 0;
}

const JSON::Array* arrayMember(const JSON& value, std::string_view key)
{
    const JSON& member = JSON::member(value, key);
    return member.kind() == JSON::Kind::Array ? &JSON::arrayElements(member) : nullptr;
}

// The local position of a row of the branch: through the index when it lists
// the row, else among the visible rows.
std::optional<std::int64_t> shownPosition(const ShownRows& rows, const std::string& id)
{
    if (rows.older) {
        if (const auto found = rows.older->positions.find(id); found != rows.older->positions.end()) {
            if (found->second < rows.older->shown)
                return found->second;
            return std::nullopt;
        }
    }
    if (!rows.visible)
        return std::nullopt;
    const auto found = std::find_if(rows.visible->begin(), rows.visible->end(),
        [&id](const ChatMessage& message) { return message.id == id; });
    if (found == rows.visible->end())
        return std::nullopt;
    return rows.olderCount() + (found - rows.visible->begin());
}

void checkCancelled(const ShownRows& rows)
{
    if (rows.cancellation)
        rows.cancellation->check();
}

// The rows of one page over [start, end) offered in the window's direction,
// oldest first; none when a forward fill that opened before its anchor is
// refused at or before the anchor, so that the window fills again from it.
std::optional<std::vector<JSON>> fillPage(ShownRows& rows, std::int64_t start, std::int64_t end, bool forward,
    std::optional<std::int64_t> anchor, PageLimits limits, std::int64_t reserve,
    const std::vector<ChatMessage>& messages, std::int64_t messagesStart, const Source& source)
{
    PageFill fill = PageFill::make(forward, reserve, limits);
    std::vector<JSON> page;
    const std::int64_t first = forward ? start : end - 1;
    for (std::int64_t offset = 0; offset < end - start; ++offset) {
        const std::int64_t position = forward ? start + offset : end - 1 - offset;
        checkCancelled(rows);
        JSON row = source.displayRow(messages[static_cast<std::size_t>(position - messagesStart)]);
        const std::int64_t cost = std::max(JSON::encodedSize(row), displayRowWeight(row));
        if (!fill.add(cost, rows.startsTurn(position))) {
            if (forward && anchor && first < *anchor && position <= *anchor)
                return std::nullopt;
            break;
        }
        page.push_back(std::move(row));
    }
    page.resize(static_cast<std::size_t>(fill.take()));
    if (!forward)
        std::reverse(page.begin(), page.end());
    return page;
}

JSON taskRecords(const std::vector<ChatMessage>& messages, const std::vector<TaskPresentationRecord>* tasks)
{
    JSON::Array records;
    if (!tasks)
        return JSON(std::move(records));
    std::set<std::string> keys;
    std::set<std::string> ids;
    for (const ChatMessage& message : messages) {
        ids.insert(message.id);
        if (message.taskExecutionID)
            keys.insert(lengthPrefixed(message.taskRootID.value_or(""), *message.taskExecutionID));
    }
    for (const TaskPresentationRecord& record : *tasks) {
        if (keys.contains(record.identityKey()) || (record.anchorSourceID && ids.contains(*record.anchorSourceID)))
            records.push_back(record.jsonValue());
    }
    return JSON(std::move(records));
}

} // namespace

Params Params::read(const JSON& params)
{
    Params read;
    if (const JSON& cursor = JSON::member(params, "cursor"); !JSON::isNull(cursor))
        read.cursor = ConversationCursor::decode(JSON::parse(JSON::encodedData(cursor)));
    read.rebind = isTrue(params, "rebind");
    if (!read.cursor)
        read.entry = stringMember(params, "entry");
    read.lineage = stringMember(params, "lineage");
    read.newer = stringMember(params, "direction") == "newer";
    read.atStart = stringMember(params, "edge") == "start";
    read.hasAround = !JSON::isNull(JSON::member(params, "around"));
    read.around = stringMember(params, "around");
    if (!read.atStart && !read.hasAround) {
        if (const std::optional<std::int64_t> position = JSON::integerValue(JSON::member(params, "position")))
            read.position = std::max<std::int64_t>(*position, 0);
    }
    read.opening = isTrue(params, "opening");
    return read;
}

std::optional<std::string> Params::boundary() const
{
    if (cursor)
        return cursor->entry;
    return entry;
}

void checkCursor(const Params& params, const std::string& incarnation, const std::string& lineage)
{
    if (!params.cursor)
        return;
    if ((!params.rebind && params.cursor->incarnation != incarnation) || params.cursor->lineage != lineage)
        throw AgentError("history_changed", "This conversation changed. Reload the visible history.");
}

void checkLineage(const Params& params, const std::string& lineage)
{
    if (params.lineage && *params.lineage != lineage)
        throw AgentError("history_changed", "The conversation branch changed during source handoff");
}

bool needsOlderRows(const Params& params, std::int64_t olderRows, const std::vector<ChatMessage>& visible)
{
    if (olderRows < 1)
        return false;
    if (params.atStart)
        return true;
    if (params.position && *params.position < olderRows)
        return true;
    const std::optional<std::string> boundary = params.boundary();
    if (boundary && !visibleHolds(visible, *boundary))
        return true;
    if (params.around && !visibleHolds(visible, *params.around))
        return true;
    return !params.newer && !params.around && boundary && !visible.empty() && visible.front().id == *boundary;
}

JSON window(ShownRows& rows, const Params& params, const Source& source, bool retried)
{
    checkCancelled(rows);
    const std::int64_t count = rows.count();
    const std::int64_t base = rows.base;
    const auto startsTurn = [&rows](std::int64_t position) { return rows.startsTurn(position); };

    std::optional<std::int64_t> boundary;
    if (const std::optional<std::string> entry = params.boundary()) {
        boundary = shownPosition(rows, *entry);
        if (!boundary)
            throw AgentError("history_changed", "The history boundary is no longer available. Reload history.");
    }

    std::optional<std::int64_t> anchor;
    if (params.atStart) {
        if (count > 0)
            anchor = 0;
    } else if (params.hasAround) {
        if (params.around) {
            anchor = shownPosition(rows, *params.around);
            if (!anchor)
                throw AgentError("message_missing",
                    "That message is outside the current branch. Its retained content is still inspectable.");
        }
    } else if (params.position && count > 0) {
        anchor = std::min(count - 1, std::max<std::int64_t>(0, *params.position - base));
    }

    const bool forward = params.newer || anchor;
    PageLimits limits = source.limits;
    if (params.opening)
        limits = PageLimits::clamping(limits.rows, limits.bytes, limits.turnRows, limits.turnBytes);

    std::optional<std::int64_t> after;
    std::optional<std::int64_t> before;
    if (!anchor && boundary)
        (forward ? after : before) = boundary;
    const auto [start, end] = HistoryWindowPolicy::rowWindow(count, before, after, anchor, limits.rows,
        limits.turnRows, base == 0, startsTurn);

    if (!retried && base >= 1 && start < count && !startsTurn(start)) {
        bool turnShown = false;
        for (std::int64_t position = 0; position < start && !turnShown; ++position)
            turnShown = startsTurn(position);
        if (!turnShown)
            throw TurnBeganBeforeLoadedRows();
    }

    rows.loadRange(start, end);
    std::vector<ChatMessage> messages;
    messages.reserve(static_cast<std::size_t>(end - start));
    for (std::int64_t position = start; position < end; ++position)
        messages.push_back(rows.message(position));

    JSON records = taskRecords(messages, source.tasks);
    const std::int64_t reserve = JSON::encodedSize(records) + HistoryWindowPolicy::envelopeReserve;

    std::int64_t filledFrom = start;
    std::optional<std::vector<JSON>> page
        = fillPage(rows, start, end, forward, anchor, limits, reserve, messages, start, source);
    if (!page) {
        filledFrom = *anchor;
        page = fillPage(rows, *anchor, end, forward, anchor, limits, reserve, messages, start, source);
    }
    const auto taken = static_cast<std::int64_t>(page->size());
    const std::int64_t first = forward ? filledFrom : end - taken;
    const std::int64_t last = forward ? filledFrom + taken : end;

    JSON older;
    if (!(first == 0 && base == 0) && taken > 0)
        older = cursor(source.incarnation, source.lineage, rows.id(first));
    JSON newer;
    if (last < count && taken > 0)
        newer = cursor(source.incarnation, source.lineage, rows.id(last - 1));

    JSON result = JSON::makeObject({
        { "version", JSON(2) },
        { "messages", JSON(JSON::Array(std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()))) },
        { "total", JSON(count + base) },
        { "incarnation", JSON(source.incarnation) },
        { "lineage", JSON(source.lineage) },
        { "start", JSON(first + base) },
        { "end", JSON(last + base) },
        { "older", std::move(older) },
        { "newer", std::move(newer) },
        { "endsTurn", JSON(last >= count || startsTurn(last)) },
        { "taskRecords", std::move(records) },
    });
    if (first < count && !startsTurn(first)) {
        for (std::int64_t position = first - 1; position >= 0; --position) {
            if (startsTurn(position)) {
                JSON::setMember(result, "partialTurnInput", JSON(rows.id(position)));
                break;
            }
        }
    }
    checkCancelled(rows);
    return result;
}

std::int64_t displayRowWeight(const JSON& row)
{
    std::int64_t tools = 0;
    if (const JSON::Array* list = arrayMember(row, "tools")) {
        for (const JSON& tool : *list)
            tools += utf8Bytes(tool, "input") + utf8Bytes(tool, "output");
    }
    std::int64_t segmentText = 0;
    std::int64_t segments = 0;
    if (const JSON::Array* list = arrayMember(JSON::member(row, "responseTimeline"), "segments")) {
        segments = static_cast<std::int64_t>(list->size());
        for (const JSON& segment : *list)
            segmentText += utf8Bytes(segment, "text");
    }
    return HistoryWindowPolicy::rowCost(utf8Bytes(row, "text"), utf8Bytes(row, "thinking"), tools, segmentText,
        segments);
}

JSON cursor(const std::string& incarnation, const std::string& lineage, const std::string& entry)
{
    return ConversationCursor { incarnation, lineage, entry, std::nullopt, std::nullopt }.jsonValue();
}

} // namespace quix::HistoryWindows
