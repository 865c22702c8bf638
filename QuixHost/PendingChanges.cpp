#include "PendingChanges.h"

namespace quix {

bool PendingChanges::offer(Key key, JSON frame)
{
    std::lock_guard guard(lock_);
    auto [position, inserted] = waiting_.try_emplace(std::move(key));
    position->second = std::move(frame);
    return inserted;
}

std::optional<JSON> PendingChanges::take(const Key& key)
{
    std::lock_guard guard(lock_);
    auto position = waiting_.find(key);
    if (position == waiting_.end())
        return std::nullopt;
    std::optional<JSON> frame(std::move(position->second));
    waiting_.erase(position);
    return frame;
}

} // namespace quix
