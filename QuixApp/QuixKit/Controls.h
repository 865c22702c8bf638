#pragma once

// The controls of a view tree, in the order a reader meets them: depth
// first, a view before its subviews, subviews in order. Containers use it
// to reach every control inside them at once (to enable, restyle or bind
// them).

#include <span>
#include <memory>
#include <vector>

namespace quix::app {
class Control;
class View;
}

namespace quix::app::QuixKit {

// `view` itself first when it is a control; empty when there is none.
[[nodiscard]] std::vector<Control*> controls(View& view);
// The controls of each view in turn.
[[nodiscard]] std::vector<Control*> controlsInViews(std::span<View* const> views);

} // namespace quix::app::QuixKit
