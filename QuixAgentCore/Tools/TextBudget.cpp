#include "Tools/TextBudget.h"

#include "Text/Text.h"
#include "Values/JSON.h"

namespace quix {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::int64_t jsonStringSize(std::string_view text)
{
    return JSON::stringContentSize(text) + 2;
}

} // namespace

std::string utf8Prefix(std::string_view text, std::int64_t maxBytes)
{
    const auto budget = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0));
    std::string prefix = Text::repairedUTF8(text.substr(0, std::min(budget, text.size())));
    std::string_view kept = prefix;
    while (kept.starts_with(replacement))
        kept.remove_prefix(replacement.size());
    while (kept.ends_with(replacement))
        kept.remove_suffix(replacement.size());
    if (kept.size() == prefix.size())
        return prefix;
    return std::string(kept);
}

std::string jsonStringPrefix(std::string_view text, std::int64_t maxBytes)
{
    maxBytes = std::max<std::int64_t>(maxBytes, 0);
    std::string candidate = utf8Prefix(text, maxBytes);
    if (jsonStringSize(candidate) <= maxBytes)
        return candidate;
    // Each try cuts afresh from the start of the text, so a try costs one
    // pass over at most `maxBytes` bytes and about log2(maxBytes) tries run.
    std::int64_t low = 0;
    std::int64_t high = maxBytes;
    std::string best;
    while (low <= high) {
        const std::int64_t middle = low + (high - low) / 2;
        std::string prefix = utf8Prefix(text, middle);
        if (jsonStringSize(prefix) > maxBytes) {
            high = middle - 1;
        } else {
            best = std::move(prefix);
            low = middle + 1;
        }
    }
    return best;
}

} // namespace quix
