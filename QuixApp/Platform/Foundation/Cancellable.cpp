#include "Platform/Foundation/Cancellable.h"

#include <utility>

namespace quix::app {

Cancellable::Cancellable(std::function<void()> cancel)
    : cancel_(std::move(cancel))
{
}

Cancellable::~Cancellable()
{
    cancel();
}

Cancellable::Cancellable(Cancellable&& other) noexcept
    : cancel_(std::exchange(other.cancel_, nullptr))
{
}

Cancellable& Cancellable::operator=(Cancellable&& other) noexcept
{
    if (this != &other) {
        cancel();
        cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
}

void Cancellable::cancel()
{
    // Taken out first: the cancel function may end the owner of this token.
    auto cancel = std::exchange(cancel_, nullptr);
    if (cancel)
        cancel();
}

} // namespace quix::app
