#include "ReaderState.h"

namespace quix {

void ReaderState::set(Flag flag)
{
    std::lock_guard guard(lock_);
    switch (flag) {
    case Flag::InputEnded:
        flags_.inputEnded = true;
        return;
    case Flag::Gone:
        flags_.gone = true;
        return;
    }
}

bool ReaderState::hasInputEnded() const
{
    std::lock_guard guard(lock_);
    return flags_.inputEnded;
}

bool ReaderState::isGone() const
{
    std::lock_guard guard(lock_);
    return flags_.gone;
}

} // namespace quix
