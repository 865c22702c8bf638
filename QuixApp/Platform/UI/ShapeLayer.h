#pragma once

// A layer that draws a path from its properties, every frame from the
// presentation values, so that its stroke ends and line width animate.

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"

namespace quix::app {

class ShapeLayer : public Layer {
public:
    [[nodiscard]] const std::optional<Path>& path() const { return path_; }
    void setPath(std::optional<Path> path);
    // Nothing: no fill. Black by default.
    [[nodiscard]] const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color);
    [[nodiscard]] FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule rule);
    // Nothing by default: no stroke.
    [[nodiscard]] const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color);
    [[nodiscard]] double lineWidth() const { return model().lineWidth; }
    void setLineWidth(double width);
    // The part of the path stroked, as fractions of its length.
    [[nodiscard]] double strokeStart() const { return model().strokeStart; }
    void setStrokeStart(double fraction);
    [[nodiscard]] double strokeEnd() const { return model().strokeEnd; }
    void setStrokeEnd(double fraction);
    [[nodiscard]] LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap cap);
    [[nodiscard]] LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join);
    void setLineDashPattern(std::vector<double> pattern, double phase = 0);

    void drawInContext(GraphicsContext& context) override;

private:
    std::optional<Path> path_;
    std::optional<Color> fillColor_ { Color::black() };
    FillRule fillRule_ { FillRule::Winding };
    std::optional<Color> strokeColor_;
    LineCap lineCap_ { LineCap::Butt };
    LineJoin lineJoin_ { LineJoin::Miter };
    std::vector<double> dashPattern_;
    double dashPhase_ { 0 };
};

} // namespace quix::app
