#include "Session/ContextOverflowNotice.h"

#include <cstdlib>

namespace quix {

std::string formatGroupedInteger(std::int64_t value)
{
    // The magnitude of INT64_MIN does not fit a signed value.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string grouped;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0)
            grouped += ',';
        grouped += digits[index];
    }
    return value < 0 ? "-" + grouped : grouped;
}

std::string contextOverflowText(std::int64_t requestTokens, std::int64_t inputBudget, std::int64_t contextWindow)
{
    return "This request is about " + formatGroupedInteger(requestTokens) + " tokens, more than the "
        + formatGroupedInteger(inputBudget) + " that this model's " + formatGroupedInteger(contextWindow)
        + "-token window leaves for input. "
          "Nothing was summarized away, and it is sent whole: the provider may refuse it, or cut the reply short.";
}

} // namespace quix
