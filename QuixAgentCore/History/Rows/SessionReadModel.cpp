#include "History/Rows/SessionReadModel.h"

#include "History/Rows/HistoryWindowPolicy.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quix {

namespace {

std::int64_t rowBytes(const JSON& row)
{
    try {
        return static_cast<std::int64_t>(JSON::encodedData(row).size());
    } catch (const JSON::EncodingError&) {
        // Counted high so that such a row is shown only when it is alone.
        return SessionReadModel::unencodableRowBytes;
    }
}

std::vector<std::string> projectionOrder(const DisplayProjection& projection)
{
    std::vector<std::string> order;
    order.reserve(projection.settled.size() + 1);
    for (const auto& [id, version] : projection.settled)
        order.push_back(id);
    if (projection.streaming)
        order.push_back(projection.streaming->id);
    return order;
}

} // namespace

void SessionReadModel::invalidate(const std::optional<std::string>& rowID, bool clearAll)
{
    projection_.reset();
    if (clearAll) {
        rows_.clear();
        return;
    }
    if (rowID)
        rows_.erase(*rowID);
}

const DisplayProjection& SessionReadModel::currentProjection(const std::vector<ChatMessage>& visible,
    const RowMaker& makeRow, std::optional<StreamingRow> streaming)
{
    if (projection_)
        return *projection_;

    DisplayProjection projection;
    std::int64_t total = 2;
    std::vector<JSON> list;
    // The first row is always shown, however large.
    auto admit = [&](const JSON& row, std::int64_t bytes, bool first) {
        const std::int64_t next = total + bytes + (list.empty() ? 0 : 1);
        if (!first && next > projectionBytes)
            return false;
        total = next;
        list.push_back(row);
        return true;
    };
    if (streaming) {
        rowVersion_ += 1;
        admit(streaming->row, streaming->bytes, true);
        projection.streaming = std::move(streaming->state);
        projection.streamingBytes = streaming->bytes;
    }

    const auto count = static_cast<std::int64_t>(visible.size());
    const auto [windowStart, windowEnd] = HistoryWindowPolicy::turnWindow(count, std::nullopt, std::nullopt,
        std::nullopt, HistoryWindowPolicy::snapshotTurns,
        [&visible](std::int64_t row) { return visible[static_cast<std::size_t>(row)].role == "user"; });
    std::set<std::string> kept;
    std::int64_t taken = 0;
    for (std::int64_t position = windowEnd - 1; position >= windowStart; --position) {
        const ChatMessage& message = visible[static_cast<std::size_t>(position)];
        auto cached = rows_.find(message.id);
        if (cached == rows_.end()) {
            JSON value = makeRow(message);
            rowVersion_ += 1;
            const std::int64_t bytes = rowBytes(value);
            cached = rows_.insert_or_assign(message.id, DisplayRow { std::move(value), bytes, rowVersion_ }).first;
        }
        kept.insert(message.id);
        if (!admit(cached->second.value, cached->second.bytes, taken == 0))
            break;
        projection.settled.emplace_back(message.id, cached->second.version);
        taken += 1;
    }
    std::erase_if(rows_, [&kept](const auto& entry) { return !kept.contains(entry.first); });

    projection.start = count - taken;
    // Built newest first behind the streaming row: reversed, the streaming
    // row comes last.
    std::reverse(list.begin(), list.end());
    projection.messages = std::move(list);
    std::reverse(projection.settled.begin(), projection.settled.end());
    projection_ = std::move(projection);
    return *projection_;
}

std::optional<JSON> SessionReadModel::messageDelta(const DisplayProjection& projection) const
{
    if (!sentRevision_)
        return std::nullopt;
    JSON::Array rows;
    for (std::size_t index = 0; index < projection.settled.size(); ++index) {
        const auto& [id, version] = projection.settled[index];
        const auto sent = sentVersions_.find(id);
        if (sent != sentVersions_.end() && sent->second == version)
            continue;
        if (index >= projection.messages.size())
            return std::nullopt;
        rows.push_back(projection.messages[index]);
    }
    if (projection.streaming) {
        if (projection.settled.size() >= projection.messages.size())
            return std::nullopt;
        // Appending to the streamed row needs the streamed texts' own delta,
        // which the streaming reply does not offer yet: it goes whole.
        rows.push_back(projection.messages.back());
    }
    JSON result = JSON::makeObject({
        { "base", JSON(*sentRevision_) },
        { "rows", JSON(std::move(rows)) },
        { "appends", JSON(JSON::Array {}) },
        { "parts", JSON(JSON::Array {}) },
    });
    const std::vector<std::string> order = projectionOrder(projection);
    if (order != sentOrder_) {
        JSON::Array ids;
        for (const std::string& id : order)
            ids.emplace_back(id);
        JSON::setMember(result, "order", JSON(std::move(ids)));
    }
    return result;
}

void SessionReadModel::recordSent(const DisplayProjection& projection, std::string revision)
{
    std::map<std::string, std::uint64_t> versions;
    for (const auto& [id, version] : projection.settled)
        versions.insert_or_assign(id, version);
    sentOrder_ = projectionOrder(projection);
    sentVersions_ = std::move(versions);
    sentStreaming_ = projection.streaming;
    sentRevision_ = std::move(revision);
}

bool SessionReadModel::noteRowChanged(const std::vector<ChatMessage>& visible,
    const std::optional<std::string>& partialID, const std::optional<std::string>& rowID, double observedAt)
{
    // Called on every streamed delta: the streaming row is asked about
    // first, and no set of the recent rows is built.
    const std::size_t from = visible.size() > recentRows ? visible.size() - recentRows : 0;
    const auto isRecent = [&](const std::string& id) {
        if (partialID && *partialID == id)
            return true;
        for (std::size_t index = from; index < visible.size(); ++index) {
            if (visible[index].id == id)
                return true;
        }
        return false;
    };
    std::erase_if(pending_, [&isRecent](const auto& entry) { return !isRecent(entry.first); });
    if (!rowID || !isRecent(*rowID))
        return false;
    if (std::isfinite(observedAt) && observedAt >= 0) {
        const auto [entry, inserted] = pending_.try_emplace(*rowID, observedAt);
        if (!inserted)
            entry->second = std::min(entry->second, observedAt);
    }
    return true;
}

std::optional<double> SessionReadModel::takeObservations(const std::vector<JSON>& rows)
{
    std::optional<double> earliest;
    for (const JSON& row : rows) {
        const std::optional<std::string> id = JSON::stringValue(JSON::member(row, "id"));
        if (!id)
            continue;
        const auto found = pending_.find(*id);
        if (found == pending_.end())
            continue;
        earliest = earliest ? std::min(*earliest, found->second) : found->second;
        pending_.erase(found);
    }
    return earliest;
}

} // namespace quix
