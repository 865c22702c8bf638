#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>

namespace quix::app {

struct Layer::Animations {
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
        double begin { 0 };   // media time
        std::shared_ptr<Transaction::CompletionToken> token;
    };
    std::vector<Entry> entries;
};

namespace {

// Whether the fill mode holds the animation's values at that side of it.
bool holdsBefore(FillMode mode)
{
    return mode == FillMode::Backwards || mode == FillMode::Both;
}

bool holdsAfter(const Animation& animation)
{
    return !animation.removedOnCompletion && (animation.fillMode == FillMode::Forwards || animation.fillMode == FillMode::Both);
}


} // namespace

Layer::Layer() = default;

Layer::~Layer()
{
    for (auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
}

void Layer::changeProperty(const std::string& keyPath, const std::function<void(LayerState&)>& change)
{
    const bool animates = implicitAnimations_ && presented_ && !Transaction::disableActions()
        && Transaction::animationDuration() > 0;
    std::optional<AnimationValue> from;
    if (animates)
        from = valueForKeyPath(presentation(), keyPath == "bounds" ? "bounds" : keyPath);
    reportDamage();
    change(model_);
    reportDamage();
    if (!from)
        return;
    const auto to = valueForKeyPath(model_, keyPath);
    if (!to || *to == *from)
        return;
    BasicAnimation animation(keyPath);
    animation.fromValue = *from;
    animation.duration = Transaction::animationDuration();
    animation.timingFunction = Transaction::animationTimingFunction().value_or(TimingFunction::defaultTiming());
    addAnimation(animation, keyPath);
}

void Layer::addAnimation(const Animation& animation, const std::string& key)
{
    if (!animations_)
        animations_ = std::make_unique<Animations>();
    std::shared_ptr<Animation> copy(animation.clone());
    if (copy->duration <= 0)
        copy->duration = Transaction::animationDuration();
    Animations::Entry entry;
    entry.key = key;
    entry.animation = copy;
    entry.begin = copy->beginTime > 0 ? copy->beginTime : mediaTime();
    entry.token = std::make_shared<Transaction::CompletionToken>(Transaction::joinCurrent());
    if (!key.empty()) {
        const auto found = std::find_if(animations_->entries.begin(), animations_->entries.end(),
            [&](const auto& e) { return e.key == key; });
        if (found != animations_->entries.end()) {
            // A newer animation under the same key replaces the older one,
            // which stops unfinished.
            Animations::Entry old = std::move(*found);
            animations_->entries.erase(found);
            if (old.animation->completion)
                AnimationDriver::shared().runOnNextTick([c = old.animation->completion] { c(false); });
            old.token->release();
        }
    }
    animations_->entries.push_back(std::move(entry));
    if (auto self = weak_from_this().lock())
        AnimationDriver::shared().track(self);
    reportDamage();
}

void Layer::removeAnimation(const std::string& key)
{
    if (!animations_)
        return;
    const auto found = std::find_if(
        animations_->entries.begin(), animations_->entries.end(), [&](const auto& e) { return e.key == key; });
    if (found == animations_->entries.end())
        return;
    Animations::Entry old = std::move(*found);
    animations_->entries.erase(found);
    if (old.animation->completion)
        AnimationDriver::shared().runOnNextTick([c = old.animation->completion] { c(false); });
    old.token->release();
    reportDamage();
}

void Layer::removeAllAnimations()
{
    if (!animations_)
        return;
    auto entries = std::move(animations_->entries);
    animations_->entries.clear();
    for (auto& old : entries) {
        if (old.animation->completion)
            AnimationDriver::shared().runOnNextTick([c = old.animation->completion] { c(false); });
        old.token->release();
    }
    reportDamage();
}

bool Layer::hasAnimations() const
{
    return animations_ && !animations_->entries.empty();
}

const Animation* Layer::animation(const std::string& key) const
{
    if (!animations_)
        return nullptr;
    for (const auto& entry : animations_->entries) {
        if (entry.key == key)
            return entry.animation.get();
    }
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const
{
    std::vector<std::string> keys;
    if (animations_) {
        for (const auto& entry : animations_->entries) {
            if (!entry.key.empty())
                keys.push_back(entry.key);
        }
    }
    return keys;
}

LayerState Layer::presentation() const
{
    if (!animations_ || animations_->entries.empty())
        return model_;
    LayerState state = model_;
    const double now = mediaTime();
    for (const auto& entry : animations_->entries) {
        const Animation& animation = *entry.animation;
        double local = now - entry.begin;
        if (local < 0) {
            if (!holdsBefore(animation.fillMode))
                continue;
            local = 0;
        } else if (local >= animation.activeDuration()) {
            if (!holdsAfter(animation))
                continue;
            local = animation.activeDuration();
        }
        animation.apply(state, local);
    }
    return state;
}

const LayerState& Layer::presentation(std::optional<LayerState>& scratch) const
{
    if (!animations_ || animations_->entries.empty())
        return model_;
    scratch = presentation();
    return *scratch;
}

bool Layer::stepAnimations(double now)
{
    if (!animations_)
        return false;
    std::vector<Animations::Entry> finished;
    auto& entries = animations_->entries;
    bool running = false;
    for (auto it = entries.begin(); it != entries.end();) {
        const bool done = now - it->begin >= it->animation->activeDuration();
        if (done && it->animation->removedOnCompletion) {
            finished.push_back(std::move(*it));
            it = entries.erase(it);
            continue;
        }
        if (!done)
            running = true;
        else if (it->token) {
            // Held by its fill mode: it has still stopped, for its completion.
            if (it->animation->completion) {
                auto completion = std::move(it->animation->completion);
                it->animation->completion = nullptr;
                completion(true);
            }
            it->token->release();
        }
        ++it;
    }
    // Damage for what moved this frame, and for where finished animations
    // leave their layer.
    if (running || !finished.empty())
        reportDamage();
    for (auto& entry : finished) {
        if (entry.animation->completion)
            entry.animation->completion(true);
        entry.token->release();
    }
    if (!finished.empty())
        reportDamage();
    return running;
}

} // namespace quix::app
