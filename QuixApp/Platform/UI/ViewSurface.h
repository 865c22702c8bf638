#pragma once

// A window's drawing surface: the whole view tree painted once into a frame
// buffer at the backing scale, then only where something changed. Views and
// layers report their damage up the tree; `display()` repaints each damaged
// rectangle (clipped, skipping the subtrees outside it) and says what it
// repainted, for the window to flush to the screen.

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;

namespace quix::app {

class View;

class ViewSurface {
public:
    // Paints `root` (the window's content view; its frame is in window
    // coordinates and it stays alive while the surface does) at `scale`.
    ViewSurface(View& root, double scale);
    ~ViewSurface();

    ViewSurface(const ViewSurface&) = delete;
    ViewSurface& operator=(const ViewSurface&) = delete;

    void setScale(double scale);
    [[nodiscard]] double scale() const { return scale_; }
    // Told of each damage the tree reports, so that the window can ask for
    // a frame (damage only accumulates until then).
    void setDamageObserver(std::function<void()> observer);
    // Forces a whole repaint on the next display.
    void setNeedsDisplay();
    [[nodiscard]] bool needsDisplay() const;

    // Lays the tree out, repaints the damage, and returns the repainted
    // rectangles in the root's bounds (y as the root's orientation).
    std::vector<Rect> display();

    // The frame buffer, top row first: for the window's backing store.
    [[nodiscard]] const QImage& frameBuffer() const;
    // A copy of the frame for tests.
    [[nodiscard]] Image snapshot() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    View& root_;
    double scale_;
};

} // namespace quix::app
