#include "History/Versions/MessageVersionStore.h"

#include <algorithm>
#include <utility>

namespace quix {

std::optional<std::size_t> MessageVersionStore::record(const std::string& id, const std::vector<ChatMessage>& visible,
    const std::vector<ChatMessage>& history)
{
    ledger.expectVersion(id);
    return MessageVersionTimelines::record(id, ledger, visible, history);
}

std::optional<std::size_t> MessageVersionTimelines::record(const std::string& id, const MessageVersionLedger& ledger,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& history)
{
    const auto first = std::find_if(visible.begin(), visible.end(), [&](const ChatMessage& m) { return m.id == id; });
    if (first == visible.end())
        return std::nullopt;
    const auto p = static_cast<std::size_t>(first - visible.begin());

    std::vector<const ChatMessage*> rows;
    for (auto row = first; row != visible.end(); ++row) {
        if (row->kind != "branch")
            rows.push_back(&*row);
    }
    // Each id gets its last position in `history`.
    std::map<std::string, std::size_t> positions;
    std::set<std::string> unplaced;
    for (const ChatMessage* row : rows)
        unplaced.insert(row->id);
    for (std::size_t index = history.size(); index > 0 && !unplaced.empty(); --index) {
        const std::string& messageID = history[index - 1].id;
        if (unplaced.erase(messageID) > 0)
            positions.emplace(messageID, index - 1);
    }

    std::vector<std::size_t> timeline;
    std::vector<std::pair<std::string, std::size_t>> newStarts;
    for (const ChatMessage* row : rows) {
        const auto position = positions.find(row->id);
        if (position == positions.end())
            continue;
        if (row->role == "user" && ledger.groupOf.contains(row->id) && !starts.contains(row->id)
            && std::none_of(newStarts.begin(), newStarts.end(), [&](const auto& s) { return s.first == row->id; }))
            newStarts.emplace_back(row->id, timeline.size());
        timeline.push_back(position->second);
    }
    if (newStarts.empty())
        return p;
    const std::size_t index = timelines.size();
    timelines.push_back(std::move(timeline));
    for (auto& [startID, offset] : newStarts)
        starts.emplace(std::move(startID), Start { index, offset });
    return p;
}

std::optional<std::string> MessageVersionTimelines::anchor(std::size_t position, const std::set<std::string>& excluding) const
{
    for (std::size_t t = 0; t < timelines.size(); ++t) {
        const std::vector<std::size_t>& timeline = timelines[t];
        const auto place = std::find(timeline.begin(), timeline.end(), position);
        if (place == timeline.end())
            continue;
        const auto j = static_cast<std::size_t>(place - timeline.begin());
        const std::string* best = nullptr;
        std::size_t bestOffset = 0;
        for (const auto& [id, start] : starts) {
            if (start.timeline != t || start.offset > j || excluding.contains(id))
                continue;
            if (!best || start.offset > bestOffset) {
                best = &id;
                bestOffset = start.offset;
            }
        }
        if (best)
            return *best;
    }
    return std::nullopt;
}

const std::vector<std::string>* MessageVersionStore::group(const std::string& id) const
{
    const auto groupID = ledger.groupOf.find(id);
    if (groupID == ledger.groupOf.end())
        return nullptr;
    const auto members = ledger.groups.find(groupID->second);
    if (members == ledger.groups.end() || members->second.size() < 2)
        return nullptr;
    return &members->second;
}

std::optional<std::vector<const ChatMessage*>> MessageVersionTimelines::versionRows(const std::string& id,
    const std::vector<ChatMessage>& visible, const std::vector<ChatMessage>& history) const
{
    std::vector<const ChatMessage*> rows;
    const auto first = std::find_if(visible.begin(), visible.end(), [&](const ChatMessage& m) { return m.id == id; });
    if (first != visible.end()) {
        for (auto row = first; row != visible.end(); ++row) {
            if (row->kind != "branch")
                rows.push_back(&*row);
        }
        return rows;
    }
    const auto start = starts.find(id);
    if (start == starts.end() || start->second.timeline >= timelines.size())
        return std::nullopt;
    const std::vector<std::size_t>& timeline = timelines[start->second.timeline];
    for (std::size_t place = start->second.offset; place < timeline.size(); ++place) {
        if (timeline[place] < history.size())
            rows.push_back(&history[timeline[place]]);
    }
    return rows;
}

} // namespace quix
