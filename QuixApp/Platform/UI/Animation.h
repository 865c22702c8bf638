#pragma once

// Explicit animations of layer properties, named by key path ("position",
// "bounds.size", "opacity", "transform.scale", "transform.rotation.z"…), on
// the media clock: seconds of the injectable animation clock, which tests
// replace with a VirtualClock.
//
// An animation added to a layer changes what `presentation()` shows, never
// the model. Time inside an animation starts at `beginTime` (media time; 0
// means "when added"); before it and after its active duration the fill
// mode decides whether its values hold. Finished animations are removed
// (unless `removedOnCompletion` is false) by the animation driver's tick
// (AnimationDriver.h), which also runs the completions.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/TimingFunction.h"

#include "Concurrency/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quix::app {

struct LayerState;
class Layer;

using AnimationValue = std::variant<double, Point, Size, Rect, AffineTransform, ColorComponents, std::vector<double>>;

// The animation clock's time in seconds.
[[nodiscard]] double mediaTime();
// Makes `clock` (which must outlive its use) the animation clock; null
// brings back the system's steady clock.
void setAnimationClock(const Clock* clock);
[[nodiscard]] const Clock& animationClock();

// Reading and writing a layer state's value at a key path; false or nothing
// for a key path no layer has.
[[nodiscard]] std::optional<AnimationValue> valueForKeyPath(const LayerState& state, const std::string& keyPath);
bool setValueForKeyPath(LayerState& state, const std::string& keyPath, const AnimationValue& value);
// The value `fraction` of the way from `from` to `to` (fractions beyond
// 0…1 overshoot, as a spring does); `from` when the kinds differ.
[[nodiscard]] AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double fraction);
// from + by, component by component.
[[nodiscard]] AnimationValue addValues(const AnimationValue& from, const AnimationValue& by);

enum class FillMode { Removed, Forwards, Backwards, Both };

class Animation {
public:
    virtual ~Animation();

    [[nodiscard]] virtual std::unique_ptr<Animation> clone() const = 0;

    // Media time of the start; 0 means the moment the animation is added.
    double beginTime { 0 };
    // Seconds of one pass; 0 takes the current transaction's duration when
    // added.
    double duration { 0 };
    // Passes; infinity repeats for ever.
    double repeatCount { 1 };
    bool autoreverses { false };
    double speed { 1 };
    // The curve of each pass; linear when none.
    std::optional<TimingFunction> timingFunction;
    FillMode fillMode { FillMode::Removed };
    bool removedOnCompletion { true };
    // Runs when the animation stops: finished is true when it ran to its
    // end, false when it was removed or replaced first.
    std::function<void(bool finished)> completion;

    // The whole time it is active: duration × passes (twice each when it
    // autoreverses) ÷ speed.
    [[nodiscard]] double activeDuration() const;

    // Applies the animation's values at `time` seconds since its begin
    // (already past the fill-mode decision) to `state`.
    virtual void apply(LayerState& state, double time) const = 0;

    // The fraction of one pass at `time` since the begin, after repeats,
    // reversal and the timing curve.
    [[nodiscard]] double progress(double time) const;

protected:
    Animation() = default;
    Animation(const Animation&) = default;
    Animation& operator=(const Animation&) = default;
};

// An animation of one key path between two values.
class BasicAnimation : public Animation {
public:
    explicit BasicAnimation(std::string keyPath = {});

    [[nodiscard]] std::unique_ptr<Animation> clone() const override;

    std::string keyPath;
    // Unset ends stand for the value the property has under this animation
    // (the model's, or what earlier animations made of it), read each frame:
    // an implicit animation (only `from`) so follows a model changed again
    // meanwhile. An unset `to` with `by` is from + by.
    std::optional<AnimationValue> fromValue;
    std::optional<AnimationValue> toValue;
    std::optional<AnimationValue> byValue;

    void apply(LayerState& state, double time) const override;

protected:
    // The fraction of the change shown at `time` since the begin.
    [[nodiscard]] virtual double fractionAt(double time) const;
};

// A damped spring from `from` to `to`: the value follows the spring's
// motion in real seconds, whatever the duration (which usually is the
// settling duration), and ignores the timing function.
class SpringAnimation : public BasicAnimation {
public:
    explicit SpringAnimation(std::string keyPath = {});

    [[nodiscard]] std::unique_ptr<Animation> clone() const override;

    double mass { 1 };
    double stiffness { 100 };
    double damping { 10 };
    // In units of the whole change per second, towards `to`.
    double initialVelocity { 0 };

    // Time until the spring stays within a thousandth of the change from
    // its end.
    [[nodiscard]] double settlingDuration() const;
    // The spring's distance from its end, in units of the whole change
    // (1 at the start, 0 at rest), `time` seconds in.
    [[nodiscard]] double displacement(double time) const;

protected:
    [[nodiscard]] double fractionAt(double time) const override;
};

// Animations run together: each child's time is the group's.
class AnimationGroup : public Animation {
public:
    [[nodiscard]] std::unique_ptr<Animation> clone() const override;

    std::vector<std::shared_ptr<Animation>> animations;

    void apply(LayerState& state, double time) const override;
};

} // namespace quix::app
