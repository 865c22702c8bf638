#include "QuixKit/Motion.h"

#include "QuixKit/Metrics.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Transaction.h"
#include "Platform/UI/View.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace quix::app::QuixKit {

namespace {

// How far apart the first items of a list start rising, and how many of
// them are staggered.
constexpr double riseStagger = 0.02;
constexpr int staggeredItems = 3;
constexpr double riseDistance = 4;
// The reveal's mask reaches this far beyond the bounds, so shadows and
// strokes outside them are uncovered at the end too.
constexpr double revealMargin = 32;

Layer* ensureLayer(View& view)
{
    if (!view.layer())
        view.setWantsLayer(true);
    return view.layer();
}

// A group's children run for the whole group: a child without a duration of
// its own would sit at its end from the start.
AnimationGroup groupOf(std::vector<std::shared_ptr<Animation>> animations, double duration)
{
    AnimationGroup group;
    for (auto& animation : animations)
        animation->duration = duration;
    group.animations = std::move(animations);
    group.duration = duration;
    group.timingFunction = TimingFunction::easeOut();
    return group;
}

std::shared_ptr<BasicAnimation> fadeIn()
{
    auto opacity = std::make_shared<BasicAnimation>("opacity");
    opacity->fromValue = 0.0;
    opacity->toValue = 1.0;
    return opacity;
}

} // namespace

void animateRise(View& view, int index)
{
    Layer* layer = ensureLayer(view);
    if (!layer)
        return;
    const double delay = riseStagger * std::min(std::max(index, 0), staggeredItems);
    auto rise = std::make_shared<BasicAnimation>("transform.translation.y");
    rise->fromValue = view.isFlipped() ? riseDistance : -riseDistance;
    rise->toValue = 0.0;
    AnimationGroup group = groupOf({ fadeIn(), rise }, durationShort);
    group.beginTime = mediaTime() + delay;
    // Transparent and low while it waits for its turn.
    group.fillMode = FillMode::Backwards;
    layer->addAnimation(group, riseKey);
}

void animateAppearance(View& view, bool fromAbove)
{
    Layer* layer = ensureLayer(view);
    if (!layer)
        return;
    const double height = view.bounds().height();
    const double offset = fromAbove ? -height : height;
    auto slide = std::make_shared<BasicAnimation>("transform.translation.y");
    slide->fromValue = view.isFlipped() ? offset : -offset;
    slide->toValue = 0.0;
    AnimationGroup group = groupOf({ fadeIn(), slide }, durationMedium);
    layer->addAnimation(group, arrivalKey);
}

void animateReveal(View& view, bool horizontal, double delay)
{
    Layer* layer = ensureLayer(view);
    if (!layer)
        return;
    auto mask = std::make_shared<Layer>();
    mask->setBackgroundColor(Color::black());
    const Rect reach = view.bounds().insetBy(-revealMargin, -revealMargin);
    mask->setBounds(Rect(0, 0, reach.width(), reach.height()));
    BasicAnimation grow;
    if (horizontal) {
        mask->setAnchorPoint({ 0, 0.5 });
        mask->setPosition({ reach.minX(), reach.midY() });
        grow.keyPath = "bounds.size.width";
        grow.toValue = reach.width();
    } else {
        // From the bottom edge, wherever the view counts y from.
        mask->setAnchorPoint({ 0.5, view.isFlipped() ? 1.0 : 0.0 });
        mask->setPosition({ reach.midX(), view.isFlipped() ? reach.maxY() : reach.minY() });
        grow.keyPath = "bounds.size.height";
        grow.toValue = reach.height();
    }
    layer->setMask(mask);
    grow.fromValue = 0.0;
    grow.duration = durationLong;
    grow.timingFunction = TimingFunction::easeInEaseOut();
    grow.beginTime = mediaTime() + delay;
    // Covered while it waits.
    grow.fillMode = FillMode::Backwards;

    Transaction::begin();
    Transaction::setCompletionBlock([weak = std::weak_ptr<Layer>(layer->shared_from_this()),
                                        weakMask = std::weak_ptr<Layer>(mask)] {
        auto shown = weak.lock();
        // A newer reveal's mask stays.
        if (shown && shown->mask() && shown->mask() == weakMask.lock())
            shown->setMask(nullptr);
    });
    mask->addAnimation(grow, revealKey);
    Transaction::commit();
}

Transaction::Settings stateChange(bool animated)
{
    Transaction::Settings settings;
    if (animated) {
        settings.duration = durationShort;
        settings.timingFunction = TimingFunction::easeOut();
    } else {
        settings.disableActions = true;
    }
    return settings;
}

} // namespace quix::app::QuixKit
