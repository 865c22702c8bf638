#pragma once

// What the writer needs to know about the input side: whether standard input
// has ended, and whether output has been given up after it did. Shared by the
// input loop and the writer's queue, each flag under one lock.

#include <mutex>

namespace quix {

class ReaderState {
public:
    struct Flags {
        // Standard input has ended, normally or not. A failed write is then no
        // longer fatal.
        bool inputEnded { false };
        // A write failed after input had ended; all later output is dropped.
        bool gone { false };
    };

    enum class Flag { InputEnded, Gone };

    // Sets one flag. Flags are never cleared.
    void set(Flag flag);

    [[nodiscard]] bool hasInputEnded() const;
    [[nodiscard]] bool isGone() const;

private:
    mutable std::mutex lock_;
    Flags flags_;
};

} // namespace quix
