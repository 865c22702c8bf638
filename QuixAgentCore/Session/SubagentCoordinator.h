#pragma once

// The coordinator of a chat's delegated children, as a session calls it.

#include <asio/awaitable.hpp>

#include <string>

namespace quix {

class SubagentCoordinator {
public:
    virtual ~SubagentCoordinator() = default;

    // Drops the coordinator's records of the given parent session. Never fails.
    virtual asio::awaitable<void> forgetParent(std::string parentID, std::string displayEpoch) = 0;
};

} // namespace quix
