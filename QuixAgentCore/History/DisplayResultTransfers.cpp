#include "History/DisplayResultTransfers.h"

#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix {

JSON DisplayResultTransfers::store(std::string data, double now)
{
    const auto size = static_cast<std::int64_t>(data.size());
    if (size > budgetBytes)
        throw AgentError("reply_limit", "This display result exceeds the 128 MiB transport budget. The saved content is unchanged.");
    expire(now);
    while (!order_.empty() && (bytes_ + size > budgetBytes || order_.size() >= entryLimit))
        remove(std::string(order_.front()));

    std::string id = randomUUIDText();
    entries_[id] = Entry { std::move(data), now };
    order_.push_back(id);
    bytes_ += size;
    return JSON::makeObject({
        { "_displayTransfer", JSON(1) },
        { "id", JSON(std::move(id)) },
        { "bytes", JSON(static_cast<double>(size)) },
    });
}

JSON DisplayResultTransfers::read(std::string_view id, std::int64_t offset, double now)
{
    expire(now);
    const auto found = entries_.find(Text::nfc(id));
    if (found == entries_.end())
        throw AgentError("display_expired", "The display transfer expired. Refresh the conversation to load it again.");
    const std::string& data = found->second.data;
    const auto size = static_cast<std::int64_t>(data.size());
    if (offset < 0 || offset >= size)
        throw AgentError("invalid_range", "Display transfer offset is invalid");
    const std::int64_t end = std::min(offset + chunkBytes, size);
    return JSON::makeObject({
        { "data", JSON(base64Encoded(std::string_view(data).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)))) },
        { "offset", JSON(static_cast<double>(offset)) },
        { "totalBytes", JSON(static_cast<double>(size)) },
        { "next", end < size ? JSON(static_cast<double>(end)) : JSON() },
    });
}

void DisplayResultTransfers::expire(double now)
{
    std::deque<std::string> expired;
    for (const std::string& id : order_) {
        const auto found = entries_.find(id);
        if (found != entries_.end() && now - found->second.created > lifetimeSeconds)
            expired.push_back(id);
    }
    for (const std::string& id : expired)
        remove(id);
}

void DisplayResultTransfers::remove(const std::string& id)
{
    if (const auto found = entries_.find(id); found != entries_.end()) {
        bytes_ -= static_cast<std::int64_t>(found->second.data.size());
        entries_.erase(found);
    }
    std::erase(order_, id);
}

} // namespace quix
