#pragma once

// `view.animator()`: setters that animate a view's frame and alpha with the
// current transaction's duration and curve (0.25 s and the default curve
// outside one), stepping the view's real values on each frame of the
// animation driver. A newer animation of the same property takes over from
// where the older one stands. With actions disabled or a zero duration the
// value is set at once.

#include "Platform/UI/Geometry.h"

#include <memory>

namespace quix::app {

class View;

class ViewAnimator {
public:
    explicit ViewAnimator(View& view);

    void setFrame(const Rect& frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    void setAlphaValue(double alpha);

private:
    std::weak_ptr<View> view_;
    View* raw_;
};

} // namespace quix::app
