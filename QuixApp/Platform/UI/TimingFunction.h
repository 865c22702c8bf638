#pragma once

// A timing curve: a cubic Bézier from (0, 0) to (1, 1) through two control
// points, mapping the fraction of time elapsed to the fraction of the change
// shown.

namespace quix::app {

class TimingFunction {
public:
    constexpr TimingFunction(double c1x, double c1y, double c2x, double c2y)
        : c1x_(c1x)
        , c1y_(c1y)
        , c2x_(c2x)
        , c2y_(c2y)
    {
    }

    [[nodiscard]] static constexpr TimingFunction linear() { return { 0, 0, 1, 1 }; }
    [[nodiscard]] static constexpr TimingFunction easeIn() { return { 0.42, 0, 1, 1 }; }
    [[nodiscard]] static constexpr TimingFunction easeOut() { return { 0, 0, 0.58, 1 }; }
    [[nodiscard]] static constexpr TimingFunction easeInEaseOut() { return { 0.42, 0, 0.58, 1 }; }
    // The curve of implicit animations when the transaction names none.
    [[nodiscard]] static constexpr TimingFunction defaultTiming() { return { 0.25, 0.1, 0.25, 1 }; }

    // The curve's y where its x is `t` (clamped to 0…1).
    [[nodiscard]] double evaluate(double t) const;

    friend bool operator==(const TimingFunction&, const TimingFunction&) = default;

private:
    double c1x_;
    double c1y_;
    double c2x_;
    double c2y_;
};

} // namespace quix::app
