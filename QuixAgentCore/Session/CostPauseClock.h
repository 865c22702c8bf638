#pragma once

// The lock-guarded counters of a chat's cost pause.
//
// Other sessions of a family (and the budget of a side conversation) read a
// session's pause, resume and stop counts without asking its actor, so the
// session mirrors them into this clock on every change and everyone reads the
// clock through its members, each of which takes the clock's lock for itself
// alone. The lock is never handed out: no caller holds one clock's lock while
// it takes another's, so two sessions never wait on each other.

#include "Values/JSON.h"

#include <cstdint>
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

    [[nodiscard]] bool isLive() const;
    void setLive(bool live);
    [[nodiscard]] bool isClosing() const;
    void setClosing(bool closing);
    [[nodiscard]] bool isAccepting() const;
    void setAccepting(bool accepting);

private:
    mutable std::mutex mutex_;
    std::int64_t pauses_ { 0 };
    std::int64_t resumes_ { 0 };
    std::int64_t stops_ { 0 };
    bool paused_ { false };
    bool live_ { true };
    bool closing_ { false };
    bool accepting_ { true };
};

} // namespace quix
