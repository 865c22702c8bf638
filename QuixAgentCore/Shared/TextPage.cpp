#include "Shared/TextPage.h"

#include "Values/AgentError.h"
#include "Text/Text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace quix {

JSON textPage(std::string_view text, std::int64_t offset, std::int64_t limit)
{
    const auto length = static_cast<std::int64_t>(Text::utf16Length(text));
    if (offset < 0 || offset > length)
        throw AgentError("invalid_range", "Text offset is outside the retained content");
    const std::optional<std::size_t> begin = Text::utf8Offset(text, static_cast<std::size_t>(offset));
    if (!begin)
        throw AgentError("invalid_range", "Offset splits a Unicode character");

    std::int64_t end = offset + std::min(std::max<std::int64_t>(limit, 0), length - offset);
    std::optional<std::size_t> endByte = Text::utf8Offset(text, static_cast<std::size_t>(end));
    if (!endByte) {
        // The end fell between the two units of a pair: the page stops before it.
        end -= 1;
        endByte = Text::utf8Offset(text, static_cast<std::size_t>(end));
    }

    JSON page = JSON::makeObject({
        { "text", std::string(text.substr(*begin, *endByte - *begin)) },
        { "offset", offset },
        { "total", length },
        { "totalCharacters", length },
        { "next", end < length ? JSON(end) : JSON(nullptr) },
    });
    return page;
}

} // namespace quix
