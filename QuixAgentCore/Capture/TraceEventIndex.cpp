#include "Capture/TraceEventIndex.h"

#include <cassert>

namespace quix {

void TraceEventIndex::append(std::string_view type, std::int64_t start, std::int64_t end, double observedAt)
{
    if (entries_.size() >= entryLimit) {
        ++omitted_;
        return;
    }
    auto found = typePositions_.find(std::string(type));
    if (found == typePositions_.end()) {
        if (types_.size() >= typeLimit) {
            ++omitted_;
            return;
        }
        found = typePositions_.emplace(std::string(type), static_cast<std::uint32_t>(types_.size())).first;
        types_.emplace_back(type);
    }
    entries_.push_back(Entry { found->second, start, end, observedAt });
}

void TraceEventIndex::clear()
{
    entries_ = {};
    types_ = {};
    typePositions_ = {};
}

JSON TraceEventIndex::entry(std::size_t position) const
{
    assert(position < entries_.size());
    const Entry& e = entries_[position];
    return JSON::makeObject({
        { "type", JSON(types_[e.type]) },
        { "start", JSON(e.start) },
        { "end", JSON(e.end) },
        { "observedAt", JSON(e.observedAt) },
    });
}

} // namespace quix
