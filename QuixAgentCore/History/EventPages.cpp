#include "History/EventPages.h"

#include <algorithm>

namespace quix {

namespace {

std::int64_t seqOf(const JSON& event)
{
    return JSON::integerValue(JSON::member(event, "seq")).value_or(0);
}

} // namespace

std::optional<std::int64_t> EventPages::since(const JSON& params)
{
    return JSON::integerValue(JSON::member(params, "since"));
}

JSON EventPages::page(const std::deque<JSON>& log, std::int64_t sequence, std::optional<std::int64_t> since)
{
    const std::int64_t after = since.value_or(std::max<std::int64_t>(0, sequence - static_cast<std::int64_t>(pageLimit)));

    JSON::Array events;
    for (const JSON& event : log) {
        if (events.size() == pageLimit)
            break;
        if (seqOf(event) > after)
            events.push_back(event);
    }

    // The reader missed events when it saw less than the one just before the
    // oldest retained event. `first - 1` is only formed once `after < first`
    // holds, so it cannot overflow.
    const std::int64_t first = log.empty() ? 1 : JSON::integerValue(JSON::member(log.front(), "seq")).value_or(1);
    const bool resyncRequired = after < first && after != first - 1;

    return JSON::makeObject({
        { "events", JSON(std::move(events)) },
        { "seq", JSON(static_cast<double>(sequence)) },
        { "resyncRequired", JSON(resyncRequired) },
    });
}

} // namespace quix
