#include "Transport/HTTPPartSequence.h"

#include "Transport/detail/HTTPPartChannel.h"

#include <utility>

namespace quix {

HTTPPartSequence::HTTPPartSequence(std::shared_ptr<detail::HTTPPartChannel> channel)
    : channel_(std::move(channel))
{
}

HTTPPartSequence::HTTPPartSequence(HTTPPartSequence&& other) noexcept = default;

HTTPPartSequence& HTTPPartSequence::operator=(HTTPPartSequence&& other) noexcept
{
    if (this != &other) {
        terminate();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

HTTPPartSequence::~HTTPPartSequence()
{
    terminate();
}

asio::awaitable<std::optional<HTTPPart>> HTTPPartSequence::next()
{
    auto channel = channel_;
    if (!channel)
        co_return std::nullopt;
    co_return co_await channel->next();
}

std::size_t HTTPPartSequence::bufferedCount() const
{
    return channel_ ? channel_->bufferedCount() : 0;
}

void HTTPPartSequence::terminate()
{
    if (channel_)
        channel_->terminate();
}

} // namespace quix
