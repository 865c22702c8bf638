#pragma once

// The replies of finished mutations, kept so that a repeated command gets the
// very bytes of its first reply instead of running again.
//
// Bounded by count and by total size; the oldest reply goes first. Replies
// are at most one output frame each, so the size bound never drops the reply
// just kept.

#include "Protocol/HostOutput.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quix {

class KeptReplies {
public:
    KeptReplies(std::size_t countLimit, std::size_t byteLimit);

    // Keeps the reply under the key and returns the keys it pushed out, oldest
    // first.
    [[nodiscard]] std::vector<std::string> keep(const std::string& key, std::shared_ptr<const HostOutput> reply);

    // The kept reply of the key, or null.
    [[nodiscard]] std::shared_ptr<const HostOutput> find(const std::string& key) const;

    [[nodiscard]] std::size_t count() const noexcept { return order_.size(); }
    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

private:
    std::size_t countLimit_;
    std::size_t byteLimit_;
    std::unordered_map<std::string, std::shared_ptr<const HostOutput>> replies_;
    std::deque<std::string> order_;
    std::size_t bytes_ { 0 };
};

} // namespace quix
