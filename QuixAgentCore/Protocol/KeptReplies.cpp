#include "Protocol/KeptReplies.h"

namespace quix {

namespace {

std::size_t sizeOf(const HostOutput& output)
{
    const HostOutput::Encoded* encoded = output.encodedIfAny();
    return encoded ? encoded->bytes.size() : 0;
}

} // namespace

KeptReplies::KeptReplies(std::size_t countLimit, std::size_t byteLimit)
    : countLimit_(countLimit)
    , byteLimit_(byteLimit)
{
}

std::vector<std::string> KeptReplies::keep(const std::string& key, std::shared_ptr<const HostOutput> reply)
{
    bytes_ += sizeOf(*reply);
    if (auto [entry, inserted] = replies_.try_emplace(key, reply); !inserted) {
        bytes_ -= sizeOf(*entry->second);
        entry->second = std::move(reply);
    } else {
        order_.push_back(key);
    }
    std::vector<std::string> evicted;
    while (order_.size() > countLimit_ || (bytes_ > byteLimit_ && order_.size() > 1)) {
        std::string oldest = std::move(order_.front());
        order_.pop_front();
        if (const auto found = replies_.find(oldest); found != replies_.end()) {
            bytes_ -= sizeOf(*found->second);
            replies_.erase(found);
        }
        evicted.push_back(std::move(oldest));
    }
    return evicted;
}

std::shared_ptr<const HostOutput> KeptReplies::find(const std::string& key) const
{
    const auto found = replies_.find(key);
    return found == replies_.end() ? nullptr : found->second;
}

} // namespace quix
