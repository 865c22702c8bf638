#pragma once

// How the shell kit's layouts measure the views they arrange: a view's
// natural size, where its first text baseline lies, and adding views to a
// container once. The shell stack and the kit's horizontal stack view line
// their items up with these, so a text, a symbol, a badge and a button in
// one row share a baseline.
//
// Main thread only.

#include "Platform/UI/Font.h"
#include "Platform/UI/Geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace quix::app {
class View;
}

namespace quix::app::QuixKit {

// A view that knows where its first text baseline lies below its top.
class ShellBaselined {
public:
    [[nodiscard]] virtual double firstBaseline() const = 0;

protected:
    ~ShellBaselined() = default;
};

// The view's intrinsic size, each dimension it has none in taken from its
// fitting size.
[[nodiscard]] Size naturalSize(const View& view);

// From the top of `view`, laid out `height` tall, down to its first
// baseline: a text's font baseline, a symbol's drawn baseline, a baselined
// view's own answer, a badge's or a button's centred text; for any other
// view its bottom (`height`).
[[nodiscard]] double baselineOffset(const View& view, double height);

// The baseline of a symbol drawn centred in its size: the bottom of its
// alignment rectangle. `fallback` when no icon has the name.
[[nodiscard]] double symbolBaseline(const std::string& name, double pointSize, FontWeight weight, double fallback);

// Adds each view to `container` unless it is already there; a view inside
// another container moves.
void addSubviewsIfNeeded(const std::vector<std::shared_ptr<View>>& views, View& container);

} // namespace quix::app::QuixKit
