#pragma once

// A set of identities with a count limit: when a new identity would exceed
// the limit, the oldest one is forgotten. A session remembers the provider
// attempts it already counted into its spend this way.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace quix {

class BoundedIdentitySet {
public:
    explicit BoundedIdentitySet(std::size_t limit)
        : limit_(limit)
    {
    }

    [[nodiscard]] std::size_t limit() const noexcept { return limit_; }
    [[nodiscard]] std::size_t size() const noexcept { return order_.size(); }
    [[nodiscard]] bool contains(const std::string& identity) const { return members_.contains(identity); }

    // Adds the identity; returns false when it was held already. Never fails.
    bool insert(const std::string& identity);

private:
    std::size_t limit_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> members_;
};

} // namespace quix
