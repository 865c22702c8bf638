#include "Platform/UI/ViewAnimator.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Transaction.h"
#include "Platform/UI/View.h"

namespace quix::app {

namespace {

struct Timing {
    double begin;
    double duration;
    TimingFunction curve;
};

std::optional<Timing> currentTiming()
{
    if (Transaction::disableActions() || Transaction::animationDuration() <= 0)
        return std::nullopt;
    return Timing { mediaTime(), Transaction::animationDuration(),
        Transaction::animationTimingFunction().value_or(TimingFunction::defaultTiming()) };
}

} // namespace

ViewAnimator::ViewAnimator(View& view)
    : view_(view.weak_from_this())
    , raw_(&view)
{
}

void ViewAnimator::setFrame(const Rect& frame)
{
    const auto timing = currentTiming();
    const auto view = view_.lock();
    if (!timing || !view || view->frame() == frame) {
        if (view)
            view->frameAnimationGeneration_++;
        raw_->setFrame(frame);
        return;
    }
    const Rect from = view->frame();
    const std::uint64_t generation = ++view->frameAnimationGeneration_;
    auto token = std::make_shared<Transaction::CompletionToken>(Transaction::joinCurrent());
    AnimationDriver::shared().addTicker([weak = view_, from, frame, generation, t = *timing, token](double now) {
        const auto v = weak.lock();
        if (!v || v->frameAnimationGeneration_ != generation) {
            token->release();
            return false;
        }
        const double f = (now - t.begin) / t.duration;
        if (f >= 1) {
            v->setFrame(frame);
            token->release();
            return false;
        }
        v->setFrame(std::get<Rect>(interpolate(from, frame, t.curve.evaluate(f))));
        return true;
    });
}

void ViewAnimator::setFrameOrigin(Point origin)
{
    setFrame({ origin, raw_->frame().size });
}

void ViewAnimator::setFrameSize(Size size)
{
    setFrame({ raw_->frame().origin, size });
}

void ViewAnimator::setAlphaValue(double alpha)
{
    const auto timing = currentTiming();
    const auto view = view_.lock();
    if (!timing || !view || view->alphaValue() == alpha) {
        if (view)
            view->alphaAnimationGeneration_++;
        raw_->setAlphaValue(alpha);
        return;
    }
    const double from = view->alphaValue();
    const std::uint64_t generation = ++view->alphaAnimationGeneration_;
    auto token = std::make_shared<Transaction::CompletionToken>(Transaction::joinCurrent());
    AnimationDriver::shared().addTicker([weak = view_, from, alpha, generation, t = *timing, token](double now) {
        const auto v = weak.lock();
        if (!v || v->alphaAnimationGeneration_ != generation) {
            token->release();
            return false;
        }
        const double f = (now - t.begin) / t.duration;
        if (f >= 1) {
            v->setAlphaValue(alpha);
            token->release();
            return false;
        }
        v->setAlphaValue(from + (alpha - from) * t.curve.evaluate(f));
        return true;
    });
}

} // namespace quix::app
