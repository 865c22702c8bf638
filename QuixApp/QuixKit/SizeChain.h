#pragma once

// How a view whose size may have changed tells the containers above it:
// every ancestor up to the first one that observes sizes is invalidated and
// marked for layout, and that observer hears of it. Without such an
// ancestor the walk ends at the top of the tree.

namespace quix::app {
class View;
}

namespace quix::app::QuixKit {

// A container that wants to hear when a view somewhere below it changed
// size.
class SizeObserver {
public:
    virtual ~SizeObserver() = default;
    virtual void descendantSizeDidChange() = 0;
};

void sizeDidChange(View& view);

} // namespace quix::app::QuixKit
