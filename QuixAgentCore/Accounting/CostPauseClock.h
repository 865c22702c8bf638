#pragma once

// The lock-guarded counters of a chat's cost pause.
//
// Other sessions of a family (and the budget of a side conversation) read a
// session's pause, resume and stop counts without asking its actor, so the
// session mirrors them into this clock on every change and everyone reads the
// clock through its members, each of which takes the clock's lock.
//
// Work prepared under a generation (a snapshot of the clock) acts only while
// that generation is still current: `performIfCurrent` runs its body with the
// lock held, so no counter can move between the check and the body's effect.
// The lock is recursive, so such a body may read the same clock again. The
// lock itself is never handed out; where two clocks are held at once
// (`withBothLocked`), the root chat's is always taken first, so two sessions
// never wait on each other in opposite orders. A body under a clock lock only
// reads or changes state synchronously: it never suspends.

#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quix {

class CostPauseClock;

// A snapshot of a cost pause clock.
struct CostPauseGeneration {
    // The clock the snapshot was taken of; compared by identity.
    const CostPauseClock* clock { nullptr };
    std::int64_t pauses { 0 };
    std::int64_t resumes { 0 };
    std::int64_t stops { 0 };
    bool paused { false };

    // Equal when taken of the same clock with the same pause and resume
    // counts; stops and the paused flag are not compared.
    friend bool operator==(const CostPauseGeneration& a, const CostPauseGeneration& b)
    {
        return a.clock == b.clock && a.pauses == b.pauses && a.resumes == b.resumes;
    }

    // The clock is live and has the same resume count (and, unless pauses
    // are ignored, the same pause count). A generation without a clock is
    // never current.
    [[nodiscard]] bool isCurrent(bool ignoringPauses = false) const;
    // Current with pauses counted, and no stop since.
    [[nodiscard]] bool isCurrentStop() const;
    // The clock's paused flag while the clock is live and its pause count
    // unchanged; false otherwise.
    [[nodiscard]] bool pausedIfCurrent() const;
    // Runs `body` holding the clock's lock when the generation is current
    // (and, with `matchingPaused`, the clock is still as paused as the
    // snapshot saw it); returns whether it ran. What the body throws passes
    // through after the lock is released.
    bool performIfCurrent(bool ignoringPauses, bool matchingPaused, const std::function<void()>& body) const;
};

// How a side conversation reports to its root chat that it paused or resumed:
// {"id", "paused"}.
struct SidePauseIntent {
    // A fresh UUID text naming one report.
    std::string id;
    bool paused { false };

    [[nodiscard]] JSON jsonValue() const;
    // None unless "id" is a non-empty string and "paused" a bool.
    [[nodiscard]] static std::optional<SidePauseIntent> decode(const JSON& value);

    friend bool operator==(const SidePauseIntent&, const SidePauseIntent&) = default;
};

// What a member's stop handler is given when a side budget pauses.
struct SidePausePublication {
    CostPauseGeneration side;
    CostPauseGeneration root;
};

class CostPauseClock {
public:
    // Each member set is stored; the others stay as they are.
    struct Update {
        std::optional<std::int64_t> pauses;
        std::optional<std::int64_t> resumes;
        std::optional<std::int64_t> stops;
        std::optional<bool> paused;
    };

    CostPauseClock() = default;
    CostPauseClock(const CostPauseClock&) = delete;
    CostPauseClock& operator=(const CostPauseClock&) = delete;

    // Sets the counters and the paused flag given in `update`. Never fails.
    void update(const Update& update);
    // A snapshot of the counters and the paused flag. Never fails.
    [[nodiscard]] CostPauseGeneration generation() const;

    [[nodiscard]] bool isPaused() const;
    [[nodiscard]] bool isLive() const;
    void setLive(bool live);
    [[nodiscard]] bool isClosing() const;
    void setClosing(bool closing);
    [[nodiscard]] bool isAccepting() const;
    void setAccepting(bool accepting);
    // Live, not closing and accepting: a root may still stop or pause the
    // chat of this clock.
    [[nodiscard]] bool acceptsWork() const;
    // The chat began to close; never undone.
    void markClosing() { setClosing(true); }
    // The chat released its journal: every generation of it is stale from
    // now on. Never undone.
    void markEnded() { setLive(false); }

    // Runs `body` holding `first`'s lock and then `second`'s (the same clock
    // twice is fine: the lock is recursive). `first` is the root chat's.
    static void withBothLocked(const CostPauseClock& first, const CostPauseClock& second, const std::function<void()>& body);

private:
    friend struct CostPauseGeneration;

    mutable std::recursive_mutex mutex_;
    std::int64_t pauses_ { 0 };
    std::int64_t resumes_ { 0 };
    std::int64_t stops_ { 0 };
    bool paused_ { false };
    bool live_ { true };
    bool closing_ { false };
    bool accepting_ { true };
};

} // namespace quix
