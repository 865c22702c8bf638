#include "Platform/UI/Animation.h"

#include "Platform/UI/Layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app {

namespace {

const Clock* clockInUse = nullptr;

// A transform as translation, rotation and scale (no skew: the layers'
// transforms are made of these).
struct Decomposed {
    double tx { 0 };
    double ty { 0 };
    double rotation { 0 };
    double sx { 1 };
    double sy { 1 };
};

Decomposed decompose(const AffineTransform& t)
{
    Decomposed d;
    d.tx = t.tx;
    d.ty = t.ty;
    d.sx = std::hypot(t.a, t.b);
    d.rotation = d.sx == 0 ? 0 : std::atan2(t.b, t.a);
    d.sy = d.sx == 0 ? std::hypot(t.c, t.d) : (t.a * t.d - t.b * t.c) / d.sx;
    return d;
}

AffineTransform compose(const Decomposed& d)
{
    // Scale, then rotate, then translate.
    return AffineTransform::scale(d.sx, d.sy)
        .concatenating(AffineTransform::rotation(d.rotation))
        .concatenating(AffineTransform::translation(d.tx, d.ty));
}

std::optional<double> transformComponent(const AffineTransform& t, const std::string& part)
{
    const Decomposed d = decompose(t);
    if (part == "scale")
        return d.sx;
    if (part == "scale.x")
        return d.sx;
    if (part == "scale.y")
        return d.sy;
    if (part == "rotation" || part == "rotation.z")
        return d.rotation;
    if (part == "translation.x")
        return d.tx;
    if (part == "translation.y")
        return d.ty;
    return std::nullopt;
}

bool setTransformComponent(AffineTransform& t, const std::string& part, double value)
{
    Decomposed d = decompose(t);
    if (part == "scale") {
        d.sx = value;
        d.sy = value;
    } else if (part == "scale.x") {
        d.sx = value;
    } else if (part == "scale.y") {
        d.sy = value;
    } else if (part == "rotation" || part == "rotation.z") {
        d.rotation = value;
    } else if (part == "translation.x") {
        d.tx = value;
    } else if (part == "translation.y") {
        d.ty = value;
    } else {
        return false;
    }
    t = compose(d);
    return true;
}

ColorComponents resolvedOrClear(const std::optional<Color>& color)
{
    return color ? color->resolved() : ColorComponents { 0, 0, 0, 0 };
}

Color colorFrom(const ColorComponents& c)
{
    return Color::srgb(c.red, c.green, c.blue, c.alpha);
}

double lerp(double a, double b, double f)
{
    return a + (b - a) * f;
}

} // namespace

double mediaTime()
{
    return std::chrono::duration<double>(animationClock().now().time_since_epoch()).count();
}

void setAnimationClock(const Clock* clock)
{
    clockInUse = clock;
}

const Clock& animationClock()
{
    static SystemClock system;
    return clockInUse ? *clockInUse : system;
}

std::optional<AnimationValue> valueForKeyPath(const LayerState& s, const std::string& keyPath)
{
    if (keyPath == "position")
        return s.position;
    if (keyPath == "position.x")
        return s.position.x;
    if (keyPath == "position.y")
        return s.position.y;
    if (keyPath == "bounds")
        return s.bounds;
    if (keyPath == "bounds.origin")
        return s.bounds.origin;
    if (keyPath == "bounds.size")
        return s.bounds.size;
    if (keyPath == "bounds.size.width")
        return s.bounds.size.width;
    if (keyPath == "bounds.size.height")
        return s.bounds.size.height;
    if (keyPath == "anchorPoint")
        return s.anchorPoint;
    if (keyPath == "opacity")
        return s.opacity;
    if (keyPath == "transform")
        return s.transform;
    if (keyPath.starts_with("transform."))
        return transformComponent(s.transform, keyPath.substr(10));
    if (keyPath == "sublayerTransform")
        return s.sublayerTransform;
    if (keyPath.starts_with("sublayerTransform."))
        return transformComponent(s.sublayerTransform, keyPath.substr(18));
    if (keyPath == "backgroundColor")
        return resolvedOrClear(s.backgroundColor);
    if (keyPath == "cornerRadius")
        return s.cornerRadius;
    if (keyPath == "borderWidth")
        return s.borderWidth;
    if (keyPath == "borderColor")
        return s.borderColor.resolved();
    if (keyPath == "shadowColor")
        return s.shadowColor.resolved();
    if (keyPath == "shadowOpacity")
        return s.shadowOpacity;
    if (keyPath == "shadowRadius")
        return s.shadowRadius;
    if (keyPath == "shadowOffset")
        return s.shadowOffset;
    if (keyPath == "strokeStart")
        return s.strokeStart;
    if (keyPath == "strokeEnd")
        return s.strokeEnd;
    if (keyPath == "lineWidth")
        return s.lineWidth;
    if (keyPath == "locations")
        return s.locations;
    return std::nullopt;
}

bool setValueForKeyPath(LayerState& s, const std::string& keyPath, const AnimationValue& value)
{
    const auto* number = std::get_if<double>(&value);
    const auto* point = std::get_if<Point>(&value);
    const auto* size = std::get_if<Size>(&value);
    const auto* rect = std::get_if<Rect>(&value);
    const auto* transform = std::get_if<AffineTransform>(&value);
    const auto* color = std::get_if<ColorComponents>(&value);
    const auto* list = std::get_if<std::vector<double>>(&value);
    auto setNumber = [&](double& field) {
        if (!number)
            return false;
        field = *number;
        return true;
    };
    if (keyPath == "position" && point)
        return (s.position = *point, true);
    if (keyPath == "position.x")
        return setNumber(s.position.x);
    if (keyPath == "position.y")
        return setNumber(s.position.y);
    if (keyPath == "bounds" && rect)
        return (s.bounds = *rect, true);
    if (keyPath == "bounds.origin" && point)
        return (s.bounds.origin = *point, true);
    if (keyPath == "bounds.size" && size)
        return (s.bounds.size = *size, true);
    if (keyPath == "bounds.size.width")
        return setNumber(s.bounds.size.width);
    if (keyPath == "bounds.size.height")
        return setNumber(s.bounds.size.height);
    if (keyPath == "anchorPoint" && point)
        return (s.anchorPoint = *point, true);
    if (keyPath == "opacity")
        return setNumber(s.opacity);
    if (keyPath == "transform" && transform)
        return (s.transform = *transform, true);
    if (keyPath.starts_with("transform.") && number)
        return setTransformComponent(s.transform, keyPath.substr(10), *number);
    if (keyPath == "sublayerTransform" && transform)
        return (s.sublayerTransform = *transform, true);
    if (keyPath.starts_with("sublayerTransform.") && number)
        return setTransformComponent(s.sublayerTransform, keyPath.substr(18), *number);
    if (keyPath == "backgroundColor" && color)
        return (s.backgroundColor = colorFrom(*color), true);
    if (keyPath == "cornerRadius")
        return setNumber(s.cornerRadius);
    if (keyPath == "borderWidth")
        return setNumber(s.borderWidth);
    if (keyPath == "borderColor" && color)
        return (s.borderColor = colorFrom(*color), true);
    if (keyPath == "shadowColor" && color)
        return (s.shadowColor = colorFrom(*color), true);
    if (keyPath == "shadowOpacity")
        return setNumber(s.shadowOpacity);
    if (keyPath == "shadowRadius")
        return setNumber(s.shadowRadius);
    if (keyPath == "shadowOffset" && size)
        return (s.shadowOffset = *size, true);
    if (keyPath == "strokeStart")
        return setNumber(s.strokeStart);
    if (keyPath == "strokeEnd")
        return setNumber(s.strokeEnd);
    if (keyPath == "lineWidth")
        return setNumber(s.lineWidth);
    if (keyPath == "locations" && list)
        return (s.locations = *list, true);
    return false;
}

AnimationValue interpolate(const AnimationValue& from, const AnimationValue& to, double f)
{
    if (from.index() != to.index())
        return from;
    return std::visit(
        [&](const auto& a) -> AnimationValue {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, double>) {
                return lerp(a, b, f);
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point { lerp(a.x, b.x, f), lerp(a.y, b.y, f) };
            } else if constexpr (std::is_same_v<T, Size>) {
                return Size { lerp(a.width, b.width, f), lerp(a.height, b.height, f) };
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect { lerp(a.origin.x, b.origin.x, f), lerp(a.origin.y, b.origin.y, f),
                    lerp(a.size.width, b.size.width, f), lerp(a.size.height, b.size.height, f) };
            } else if constexpr (std::is_same_v<T, AffineTransform>) {
                const Decomposed da = decompose(a);
                const Decomposed db = decompose(b);
                return compose({ lerp(da.tx, db.tx, f), lerp(da.ty, db.ty, f), lerp(da.rotation, db.rotation, f),
                    lerp(da.sx, db.sx, f), lerp(da.sy, db.sy, f) });
            } else if constexpr (std::is_same_v<T, ColorComponents>) {
                return ColorComponents { lerp(a.red, b.red, f), lerp(a.green, b.green, f), lerp(a.blue, b.blue, f),
                    lerp(a.alpha, b.alpha, f) };
            } else {
                std::vector<double> out(a.size());
                for (std::size_t i = 0; i < a.size(); ++i)
                    out[i] = i < b.size() ? lerp(a[i], b[i], f) : a[i];
                return out;
            }
        },
        from);
}

AnimationValue addValues(const AnimationValue& from, const AnimationValue& by)
{
    if (from.index() != by.index())
        return from;
    return std::visit(
        [&](const auto& a) -> AnimationValue {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(by);
            if constexpr (std::is_same_v<T, double>) {
                return a + b;
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point { a.x + b.x, a.y + b.y };
            } else if constexpr (std::is_same_v<T, Size>) {
                return Size { a.width + b.width, a.height + b.height };
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect { a.origin.x + b.origin.x, a.origin.y + b.origin.y, a.size.width + b.size.width,
                    a.size.height + b.size.height };
            } else if constexpr (std::is_same_v<T, AffineTransform>) {
                return b.concatenating(a);
            } else if constexpr (std::is_same_v<T, ColorComponents>) {
                return ColorComponents { a.red + b.red, a.green + b.green, a.blue + b.blue, a.alpha + b.alpha };
            } else {
                std::vector<double> out(a);
                for (std::size_t i = 0; i < out.size() && i < b.size(); ++i)
                    out[i] += b[i];
                return out;
            }
        },
        from);
}

// MARK: Animation

Animation::~Animation() = default;

double Animation::activeDuration() const
{
    const double pass = duration * (autoreverses ? 2 : 1);
    if (std::isinf(repeatCount))
        return std::numeric_limits<double>::infinity();
    const double total = pass * (repeatCount > 0 ? repeatCount : 1.0);
    return speed > 0 ? total / speed : total;
}

double Animation::progress(double time) const
{
    if (duration <= 0)
        return 1;
    double local = time * speed;
    const double pass = duration * (autoreverses ? 2 : 1);
    const double end = std::isinf(repeatCount) ? std::numeric_limits<double>::infinity()
                                               : pass * (repeatCount > 0 ? repeatCount : 1.0);
    if (local >= end) {
        // At the end of the last pass: where the pass ends.
        return timingFunction ? timingFunction->evaluate(autoreverses ? 0 : 1) : (autoreverses ? 0 : 1);
    }
    local = std::fmod(std::max(local, 0.0), pass);
    double f = local / duration;
    if (autoreverses && f > 1)
        f = 2 - f;
    return timingFunction ? timingFunction->evaluate(f) : f;
}

BasicAnimation::BasicAnimation(std::string keyPath)
    : keyPath(std::move(keyPath))
{
}

std::unique_ptr<Animation> BasicAnimation::clone() const
{
    return std::make_unique<BasicAnimation>(*this);
}

double BasicAnimation::fractionAt(double time) const
{
    return progress(time);
}

void BasicAnimation::apply(LayerState& state, double time) const
{
    const auto current = valueForKeyPath(state, keyPath);
    if (!current)
        return;
    const AnimationValue from = fromValue.value_or(*current);
    AnimationValue to = *current;
    if (toValue)
        to = *toValue;
    else if (byValue)
        to = addValues(from, *byValue);
    setValueForKeyPath(state, keyPath, interpolate(from, to, fractionAt(time)));
}

SpringAnimation::SpringAnimation(std::string keyPath)
    : BasicAnimation(std::move(keyPath))
{
}

std::unique_ptr<Animation> SpringAnimation::clone() const
{
    return std::make_unique<SpringAnimation>(*this);
}

double SpringAnimation::displacement(double t) const
{
    if (mass <= 0 || stiffness <= 0)
        return 0;
    const double w0 = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    const double v0 = initialVelocity;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double b = (zeta * w0 - v0) / wd;
        return std::exp(-zeta * w0 * t) * (std::cos(wd * t) + b * std::sin(wd * t));
    }
    if (zeta == 1)
        return std::exp(-w0 * t) * (1 + (w0 - v0) * t);
    const double root = w0 * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * w0 + root;
    const double r2 = -zeta * w0 - root;
    const double c1 = (-v0 - r2) / (r1 - r2);
    const double c2 = 1 - c1;
    return c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double SpringAnimation::settlingDuration() const
{
    constexpr double epsilon = 0.001;
    constexpr double step = 0.0001;
    if (mass <= 0 || stiffness <= 0 || damping <= 0)
        return 0;
    // An upper bound from the envelope of the motion, then back in small
    // steps to the last moment the spring is still farther than epsilon.
    const double w0 = std::sqrt(stiffness / mass);
    const double zeta = damping / (2 * std::sqrt(stiffness * mass));
    double bound = 0;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double b = (zeta * w0 - initialVelocity) / wd;
        bound = std::log(std::sqrt(1 + b * b) / epsilon) / (zeta * w0);
    } else {
        // Past its one crossing at most, the motion only decays: double the
        // time until the decaying bound of its size is below epsilon.
        const double v0 = initialVelocity;
        const auto envelope = [&](double t) {
            if (zeta == 1)
                return (1 + std::abs(w0 - v0) * t) * std::exp(-w0 * t);
            const double root = w0 * std::sqrt(zeta * zeta - 1);
            const double r1 = -zeta * w0 + root;
            const double r2 = -zeta * w0 - root;
            const double c1 = (-v0 - r2) / (r1 - r2);
            return (std::abs(c1) + std::abs(1 - c1)) * std::exp(r1 * t);
        };
        bound = 0.125;
        while (envelope(bound) > epsilon && bound < 3600)
            bound *= 2;
    }
    bound = std::max(bound, 0.0);
    for (double t = bound; t > 0; t -= step) {
        if (std::abs(displacement(t)) > epsilon)
            return std::min(bound, t + step);
    }
    return 0;
}

double SpringAnimation::fractionAt(double time) const
{
    return 1 - displacement(std::max(time * speed, 0.0));
}

std::unique_ptr<Animation> AnimationGroup::clone() const
{
    auto copy = std::make_unique<AnimationGroup>(*this);
    for (auto& child : copy->animations)
        child = std::shared_ptr<Animation>(child->clone());
    return copy;
}

void AnimationGroup::apply(LayerState& state, double time) const
{
    // Children run on the group's time (after its repeats and curve); each
    // holds its own values where its fill mode says so.
    const double groupTime = duration > 0 ? progress(time) * duration : time;
    for (const auto& child : animations) {
        double local = groupTime - child->beginTime;
        const double active = child->activeDuration();
        if (local < 0) {
            if (child->fillMode != FillMode::Backwards && child->fillMode != FillMode::Both)
                continue;
            local = 0;
        } else if (local > active) {
            // Within the group a child's end holds while the group runs.
            local = active;
        }
        child->apply(state, local);
    }
}

} // namespace quix::app
