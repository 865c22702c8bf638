#pragma once

// A layer that fills its bounds with a linear gradient, every frame from
// the presentation values, so that its stops animate.

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"

#include <vector>

namespace quix::app {

class GradientLayer : public Layer {
public:
    [[nodiscard]] const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> colors);
    // Where each colour sits, 0…1 along the axis; evenly spread when empty.
    [[nodiscard]] const std::vector<double>& locations() const { return model().locations; }
    void setLocations(std::vector<double> locations);
    // In the unit square of the bounds: (0, 0) is the bounds' origin.
    [[nodiscard]] Point startPoint() const { return startPoint_; }
    void setStartPoint(Point point);
    [[nodiscard]] Point endPoint() const { return endPoint_; }
    void setEndPoint(Point point);

    void drawInContext(GraphicsContext& context) override;

private:
    std::vector<Color> colors_;
    Point startPoint_ { 0.5, 0 };
    Point endPoint_ { 0.5, 1 };
};

} // namespace quix::app
