#pragma once

// A drawing destination with a graphics state: the transform from user space
// to the destination, the clip, the fill and stroke colours and the line's
// width, dash, cap and join, and an overall alpha. `save` and `restore`
// keep and bring back the whole state.
//
// Colours are resolved when they are set, under the current drawing
// appearance, as a colour handed to a drawing context is: a view draws
// inside its appearance's scope and gets its own light or dark values.
//
// Code that draws without a context argument (a view's draw, a drawing
// layer's drawer) finds its destination with `GraphicsContext::current()`,
// the top of this thread's context stack, pushed by `CurrentContextScope`.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Path.h"

#include <vector>

class QPainter;

namespace quix::app {

class Image;

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// How what is drawn combines with what is there.
enum class CompositingOperation {
    SourceOver,   // drawn over: the default
    SourceAtop,   // drawn only where something is, keeping its coverage (tinting a glyph)
};

struct GradientStop {
    double location { 0 };   // 0 at the gradient's start point, 1 at its end
    Color color;
};

class GraphicsContext {
public:
    enum class Orientation { Unflipped, Flipped };

    // Over a painter whose own transform maps the context's base user space
    // (points, y as `orientation` says) onto its device. For the platform
    // layer's renderers; the painter must outlive the context.
    GraphicsContext(QPainter& painter, double backingScale, Orientation orientation);
    ~GraphicsContext();

    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // The innermost context pushed on this thread; null when none is.
    [[nodiscard]] static GraphicsContext* current();

    // Whether current user space has y growing downwards on screen: the
    // base orientation until a renderer says otherwise for the space it set
    // up (a flipped view inside an unflipped one).
    [[nodiscard]] bool isFlipped() const;
    // Part of the graphics state: restore brings back the orientation of the
    // matching save.
    void setFlipped(bool flipped);
    // The painter underneath, for the platform layer's own renderers (text
    // lines draw through it); it holds the current transform, clip and alpha.
    [[nodiscard]] QPainter& painter() { return painter_; }
    [[nodiscard]] double backingScale() const { return backingScale_; }

    void save();
    // Brings back the state of the matching save; without one it does nothing.
    void restore();

    // Prepends to the current transform: the step acts in current user space.
    void concat(const AffineTransform& transform);
    void translate(double x, double y);
    void scale(double sx, double sy);
    void rotate(double radians);
    // From current user space to the context's base space.
    [[nodiscard]] AffineTransform transform() const;

    // Narrows the clip to the inside of the path under the rule.
    void clip(const Path& path, FillRule rule = FillRule::Winding);
    void clipToRect(const Rect& rect);

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    void setLineWidth(double width);
    // Dash lengths alternate painted and skipped, in user-space points,
    // starting `phase` points into the pattern; an empty list draws solid
    // lines. An odd-length list repeats once to make the pattern.
    void setLineDash(double phase, std::vector<double> lengths);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setMiterLimit(double limit);
    // Multiplies everything drawn from here on, 0…1.
    void setAlpha(double alpha);
    void setCompositingOperation(CompositingOperation operation);
    [[nodiscard]] CompositingOperation compositingOperation() const;

    void fill(const Path& path, FillRule rule = FillRule::Winding);
    void fillRect(const Rect& rect);
    void stroke(const Path& path);
    void strokeRect(const Rect& rect);
    // Fills the path with a linear gradient from `start` to `end`; beyond
    // the ends the end colours continue.
    void fillLinearGradient(const Path& path, const std::vector<GradientStop>& stops, Point start, Point end,
        FillRule rule = FillRule::Winding);
    // Draws the image scaled into `destination`, upright whichever way the
    // context is oriented, smoothly resampled.
    void drawImage(const Image& image, const Rect& destination, double alpha = 1);

private:
    struct State;

    void applyPen();

    QPainter& painter_;
    double backingScale_;
    Orientation orientation_;
    std::vector<State> states_;
    AffineTransform base_;   // the painter's transform at creation
};

// Makes a context the current one of this thread while it lives. Scopes
// nest and end in the reverse order of their making.
class CurrentContextScope {
public:
    explicit CurrentContextScope(GraphicsContext& context);
    ~CurrentContextScope();

    CurrentContextScope(const CurrentContextScope&) = delete;
    CurrentContextScope& operator=(const CurrentContextScope&) = delete;
};

} // namespace quix::app
