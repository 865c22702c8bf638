#include "Shell/CompletionSound.h"

#include "Platform/Foundation/SystemSound.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace quix::app::shell {

namespace {

constexpr double minimumInterval = 1.0;
constexpr double volume = 0.8;

double uptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isTestRun()
{
    const char* testing = std::getenv("QUIX_APP_TESTING");
    return testing && std::strcmp(testing, "1") == 0;
}

} // namespace

CompletionSound::CompletionSound(std::function<double()> now)
    : now_(now ? std::move(now) : std::function<double()>(uptime))
{
}

CompletionSound::~CompletionSound() = default;

bool CompletionSound::play()
{
    const double t = now_();
    if (lastPlayed_ && !(t - *lastPlayed_ >= minimumInterval))
        return false;
    if (playback) {
        if (!playback())
            return false;
        lastPlayed_ = t;
        return true;
    }
    if (isTestRun())
        return false;
    if (!sound_) {
        if (soundMissing_)
            return false;
        sound_ = SystemSound::named("complete");
        if (!sound_) {
            soundMissing_ = true;
            return false;
        }
        sound_->setVolume(volume);
    }
    if (sound_->isPlaying())
        return false;
    if (!sound_->play())
        return false;
    lastPlayed_ = t;
    return true;
}

} // namespace quix::app::shell
