#include "Shared/ProviderToolCallID.h"

#include <algorithm>

namespace quix::ProviderToolCallID {

bool isValid(std::string_view id) noexcept
{
    if (id.empty() || static_cast<std::int64_t>(id.size()) > maxBytes)
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace quix::ProviderToolCallID
