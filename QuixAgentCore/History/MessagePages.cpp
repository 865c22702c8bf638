#include "History/MessagePages.h"

#include <algorithm>
#include <numeric>

namespace quix::MessagePages {

bool isLegacyRequest(const JSON& params)
{
    return JSON::integerValue(JSON::member(params, "version")) != 2;
}

std::optional<std::int64_t> before(const JSON& params)
{
    return JSON::integerValue(JSON::member(params, "before"));
}

JSON page(const std::vector<ChatMessage>& visible, std::optional<std::int64_t> before,
    const std::function<JSON(const ChatMessage&)>& displayRow)
{
    const auto count = static_cast<std::int64_t>(visible.size());
    const std::int64_t end = std::max<std::int64_t>(std::min(before.value_or(count), count), 0);
    std::int64_t start = end <= pageRows ? 0 : end - pageRows;

    JSON::Array rows;
    std::vector<std::int64_t> sizes;
    for (std::int64_t position = start; position < end; ++position) {
        rows.push_back(displayRow(visible[static_cast<std::size_t>(position)]));
        sizes.push_back(JSON::encodedSize(rows.back()));
    }
    // The array's encoding: brackets, the rows and a comma between two.
    std::size_t first = 0;
    const auto encoded = [&sizes, &first] {
        const std::int64_t kept = static_cast<std::int64_t>(sizes.size() - first);
        return std::accumulate(sizes.begin() + static_cast<std::ptrdiff_t>(first), sizes.end(), std::int64_t { 2 })
            + std::max<std::int64_t>(kept - 1, 0);
    };
    while (encoded() > pageBytes && sizes.size() - first > 1) {
        first += 1;
        start += 1;
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
    return JSON::makeObject({
        { "messages", JSON(std::move(rows)) },
        { "before", start >= 1 ? JSON(start) : JSON() },
        { "total", JSON(count) },
    });
}

} // namespace quix::MessagePages
