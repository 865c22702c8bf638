#pragma once

// A short sound of the desktop's sound theme, named by its event id
// ("complete", "bell"), played through libcanberra. Where the desktop has no
// sound service or the theme lacks the sound, playing fails and the
// application stays silent.

#include <atomic>
#include <memory>
#include <string>

namespace quix::app {

class SystemSound {
public:
    // The sound with that event id, or null when no sound service is there.
    [[nodiscard]] static std::unique_ptr<SystemSound> named(std::string eventID);
    ~SystemSound();

    SystemSound(const SystemSound&) = delete;
    SystemSound& operator=(const SystemSound&) = delete;

    // 0…1 of full volume.
    void setVolume(double volume) { volume_ = volume; }
    [[nodiscard]] bool isPlaying() const { return playing_->load(); }
    // Starts the sound; false when it could not be played.
    bool play();

private:
    struct Context;
    SystemSound(std::string eventID, std::unique_ptr<Context> context);

    std::string eventID_;
    double volume_ { 1 };
    std::unique_ptr<Context> context_;
    // Cleared from libcanberra's thread when playing ends; shared with the
    // finish callback, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> playing_ { std::make_shared<std::atomic<bool>>(false) };
};

} // namespace quix::app
