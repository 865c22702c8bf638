#include "Platform/UI/OffscreenRendering.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace quix::app {

Image renderImage(Size size, double scale, GraphicsContext::Orientation orientation,
    const std::function<void(GraphicsContext&)>& draw, std::optional<Appearance> appearance)
{
    const int wide = static_cast<int>(std::ceil(size.width * scale - 0.001));
    const int high = static_cast<int>(std::ceil(size.height * scale - 0.001));
    if (wide <= 0 || high <= 0 || !(scale > 0))
        return {};
    QImage image(wide, high, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(scale, scale);
        if (orientation == GraphicsContext::Orientation::Unflipped) {
            painter.translate(0, size.height);
            painter.scale(1, -1);
        }
        GraphicsContext context(painter, scale, orientation);
        CurrentContextScope current(context);
        if (appearance) {
            AppearanceScope drawing(*appearance);
            draw(context);
        } else {
            draw(context);
        }
    }
    return Image(image, scale);
}

} // namespace quix::app
