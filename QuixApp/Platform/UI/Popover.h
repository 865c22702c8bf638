#pragma once

// A popover: a small floating panel shown next to a rectangle of a window,
// on the preferred side when it fits on the screen and on the opposite side
// otherwise. A transient popover closes when the user clicks outside it.

#include "Platform/UI/Window.h"

#include <functional>
#include <memory>

namespace quix::app {

class Popover {
public:
    enum class Behavior { ApplicationDefined, Transient };
    // Sides of the positioning rectangle, y up: MinY is below it.
    enum class Edge { MinX, MinY, MaxX, MaxY };

    Popover();
    ~Popover();

    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    Behavior behavior { Behavior::ApplicationDefined };
    Size contentSize { 320, 240 };
    // Told after the popover closed, however it closed.
    std::function<void()> didClose;

    void setDrawHandler(Window::DrawHandler handler);
    // The view the popover shows; its size becomes the content size.
    void setContentView(std::shared_ptr<View> view);

    // Shows the popover next to `rect` (coordinates of `window`). Showing it
    // again moves it.
    void show(Rect rect, Window& window, Edge preferredEdge);
    void close();
    [[nodiscard]] bool isShown() const;
    // The panel the popover shows in, or null before the first show.
    [[nodiscard]] Window* panel() const { return panel_.get(); }

    // Where a popover of `size` goes next to `anchor` (screen coordinates)
    // inside `visible`: on `preferred` when it fits, else on the opposite
    // side, then kept inside `visible`.
    [[nodiscard]] static Rect placement(Rect anchor, Size size, Edge preferred, Rect visible);

private:
    class Closing;
    std::unique_ptr<Panel> panel_;
    std::unique_ptr<Closing> closing_;
    Window::DrawHandler drawHandler_;
    std::shared_ptr<View> contentView_;
};

} // namespace quix::app
