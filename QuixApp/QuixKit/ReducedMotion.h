#pragma once

// Reduced motion passed down a view tree: an owner that hosts views (a
// sheet's content host, for one) says whether its subtree should avoid
// animation, and kit views ask before they animate.

namespace quix::app {
class View;
}

namespace quix::app::QuixKit {

class InheritsReducedMotion {
public:
    [[nodiscard]] virtual bool inheritedReduceMotion() const = 0;

protected:
    ~InheritsReducedMotion() = default;
};

// True when the view or one of its ancestors inherits reduced motion and
// answers true, asked from the view outwards; nothing else is consulted.
[[nodiscard]] bool reducesMotion(const View& view);

} // namespace quix::app::QuixKit
