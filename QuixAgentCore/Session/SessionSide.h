#pragma once

// The side conversation's component of a chat: what it keeps while it is
// still held only in memory (see AgentSession+Side.cpp).

namespace quix {

struct SessionSide {
    // A keep was asked for while the side was busy: the end of a run keeps it
    // once it is quiet. Cleared by a successful keep.
    bool keepRequested { false };
};

} // namespace quix
