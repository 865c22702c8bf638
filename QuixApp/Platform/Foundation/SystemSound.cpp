#include "Platform/Foundation/SystemSound.h"

#include <canberra.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace quix::app {

struct SystemSound::Context {
    ca_context* context { nullptr };
    ~Context()
    {
        if (context)
            ca_context_destroy(context);
    }
};

namespace {

constexpr std::uint32_t soundID = 1;

void finished(ca_context*, std::uint32_t, int, void* userdata)
{
    auto* playing = static_cast<std::shared_ptr<std::atomic<bool>>*>(userdata);
    (*playing)->store(false);
    delete playing;
}

} // namespace

std::unique_ptr<SystemSound> SystemSound::named(std::string eventID)
{
    auto context = std::make_unique<Context>();
    if (ca_context_create(&context->context) != CA_SUCCESS)
        return nullptr;
    ca_context_change_props(context->context, CA_PROP_APPLICATION_NAME, "Tessel Agent", nullptr);
    return std::unique_ptr<SystemSound>(new SystemSound(std::move(eventID), std::move(context)));
}

SystemSound::SystemSound(std::string eventID, std::unique_ptr<Context> context)
    : eventID_(std::move(eventID))
    , context_(std::move(context))
{
}

SystemSound::~SystemSound() = default;

bool SystemSound::play()
{
    ca_proplist* properties = nullptr;
    if (ca_proplist_create(&properties) != CA_SUCCESS)
        return false;
    ca_proplist_sets(properties, CA_PROP_EVENT_ID, eventID_.c_str());
    // libcanberra takes the volume in decibels.
    const double decibels = volume_ > 0 ? 20 * std::log10(volume_) : -100;
    ca_proplist_sets(properties, CA_PROP_CANBERRA_VOLUME, std::to_string(decibels).c_str());
    ca_proplist_sets(properties, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");
    playing_->store(true);
    auto* token = new std::shared_ptr<std::atomic<bool>>(playing_);
    const int result = ca_context_play_full(context_->context, soundID, properties, finished, token);
    ca_proplist_destroy(properties);
    if (result != CA_SUCCESS) {
        // The callback never runs for a play that did not start.
        delete token;
        playing_->store(false);
        return false;
    }
    return true;
}

} // namespace quix::app
