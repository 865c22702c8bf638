#pragma once

// The sound played when a chat's command completes: at most about once a
// second, never in test runs, and never while the previous one still plays.
// The sound is the desktop theme's "complete" sound at 80 % volume; without
// one the application stays silent.

#include <functional>
#include <memory>
#include <optional>

namespace quix::app {
class SystemSound;
}

namespace quix::app::shell {

class CompletionSound {
public:
    // `now` answers seconds on a steady clock; by default the system uptime.
    explicit CompletionSound(std::function<double()> now = {});
    ~CompletionSound();

    CompletionSound(const CompletionSound&) = delete;
    CompletionSound& operator=(const CompletionSound&) = delete;

    // Replaces the real playback (tests); answers whether it played.
    std::function<bool()> playback;

    // Plays when allowed; answers whether it played.
    bool play();

private:
    std::function<double()> now_;
    std::unique_ptr<SystemSound> sound_;
    bool soundMissing_ { false };
    std::optional<double> lastPlayed_;
};

} // namespace quix::app::shell
