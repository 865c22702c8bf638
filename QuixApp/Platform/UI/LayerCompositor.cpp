#include "Platform/UI/LayerCompositor.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/Path.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <typeinfo>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace quix::app {

namespace {

struct ShadowEntry {
    Image image;
    Rect rect;   // where the image goes, relative to the shape's bounds origin
};

struct ShadowStore {
    std::unordered_map<std::string, ShadowEntry> entries;
    std::uint64_t blurs { 0 };
};

ShadowStore& shadowStore()
{
    static ShadowStore store;
    return store;
}

// So many distinct shapes that the oldest are surely gone from the screen;
// dropping them all is simpler than tracking use and costs one blur each.
constexpr std::size_t shadowCacheLimit = 4096;

void appendBytes(std::string& key, const void* data, std::size_t size)
{
    key.append(static_cast<const char*>(data), size);
}

Path layerShape(const Layer& layer, const LayerState& state)
{
    return Path::roundedRect(state.bounds.standardized(), state.cornerRadius, layer.cornerCurve());
}

// The box widths whose three passes give a Gaussian of `sigma`.
std::vector<int> boxSizes(double sigma)
{
    constexpr int passes = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4);
    const int count = static_cast<int>(std::round(m));
    std::vector<int> sizes;
    for (int i = 0; i < passes; ++i)
        sizes.push_back(i < count ? lower : upper);
    return sizes;
}

// One box pass along rows (or columns) of 4-byte pixels.
void boxPass(std::uint8_t* data, int width, int height, std::size_t rowStride, std::size_t pixelStride, int lines,
    int length, std::size_t lineStride, int radius, std::vector<std::uint32_t>& scratch)
{
    (void)width;
    (void)height;
    scratch.resize(static_cast<std::size_t>(length) * 4);
    const double scale = 1.0 / (2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        std::uint8_t* base = data + static_cast<std::size_t>(line) * lineStride;
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 4; ++c)
                scratch[static_cast<std::size_t>(i) * 4 + c] = base[static_cast<std::size_t>(i) * pixelStride + c];
        std::uint32_t sum[4] = { 0, 0, 0, 0 };
        // Pixels beyond the edges count as transparent.
        for (int i = 0; i <= radius && i < length; ++i)
            for (int c = 0; c < 4; ++c)
                sum[c] += scratch[static_cast<std::size_t>(i) * 4 + c];
        for (int i = 0; i < length; ++i) {
            for (int c = 0; c < 4; ++c)
                base[static_cast<std::size_t>(i) * pixelStride + c]
                    = static_cast<std::uint8_t>(std::min(255.0, sum[c] * scale + 0.5));
            const int add = i + radius + 1;
            const int remove = i - radius;
            for (int c = 0; c < 4; ++c) {
                if (add < length)
                    sum[c] += scratch[static_cast<std::size_t>(add) * 4 + c];
                if (remove >= 0)
                    sum[c] -= scratch[static_cast<std::size_t>(remove) * 4 + c];
            }
        }
    }
    (void)rowStride;
}

ShadowEntry makeShadow(const Path& shape, const ColorComponents& color, double radius, double scale, bool flipped)
{
    const Rect box = shape.controlPointBounds().standardized();
    // The toolkit's shadow radius is about two standard deviations.
    const double sigma = radius * scale / 2;
    const double pad = std::ceil(3 * sigma + 1) / scale;
    const Rect area = box.insetBy(-pad, -pad);
    Image image = renderImage(
        area.size, scale,
        flipped ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped,
        [&](GraphicsContext& context) {
            context.translate(-area.origin.x, -area.origin.y);
            context.setFillColor(Color::srgb(color.red, color.green, color.blue, color.alpha));
            context.fill(shape);
        });
    if (sigma > 0.2)
        boxBlur(image, sigma);
    ++shadowStore().blurs;
    return { image, area.offsetBy(-box.origin.x, -box.origin.y) };
}

void drawShadow(const Layer& layer, const LayerState& state, GraphicsContext& context)
{
    if (state.shadowOpacity <= 0)
        return;
    const ColorComponents color = state.shadowColor.resolved();
    if (color.alpha <= 0)
        return;
    const Path shape = layer.shadowPath() ? *layer.shadowPath() : layerShape(layer, state);
    if (shape.isEmpty())
        return;
    const Rect box = shape.controlPointBounds().standardized();
    const Path normalised = shape.transformed(AffineTransform::translation(-box.origin.x, -box.origin.y));
    const double scale = context.backingScale() * std::sqrt(std::abs(context.transform().a * context.transform().d
                                                                  - context.transform().b * context.transform().c))
        / context.backingScale();
    const double pixelScale = context.backingScale() * (scale > 0 ? scale : 1);
    std::string key;
    for (const auto& element : normalised.elements()) {
        appendBytes(key, &element.kind, sizeof element.kind);
        appendBytes(key, element.points, sizeof element.points);
    }
    appendBytes(key, &color, sizeof color);
    appendBytes(key, &state.shadowRadius, sizeof state.shadowRadius);
    appendBytes(key, &pixelScale, sizeof pixelScale);
    const bool flipped = context.isFlipped();
    appendBytes(key, &flipped, sizeof flipped);
    auto& store = shadowStore();
    auto found = store.entries.find(key);
    if (found == store.entries.end()) {
        if (store.entries.size() >= shadowCacheLimit)
            store.entries.clear();
        found = store.entries.emplace(key, makeShadow(normalised, color, state.shadowRadius, pixelScale, flipped)).first;
    }
    const ShadowEntry& entry = found->second;
    // A negative height moves the shadow down on screen, in a flipped space
    // too.
    const double dy = context.isFlipped() ? -state.shadowOffset.height : state.shadowOffset.height;
    context.drawImage(
        entry.image, entry.rect.offsetBy(box.origin.x + state.shadowOffset.width, box.origin.y + dy), state.shadowOpacity);
}

} // namespace

void boxBlur(Image& image, double sigma)
{
    if (image.isEmpty() || sigma <= 0)
        return;
    QImage pixels = image.qImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = pixels.width();
    const int height = pixels.height();
    std::uint8_t* data = pixels.bits();
    const auto rowStride = static_cast<std::size_t>(pixels.bytesPerLine());
    std::vector<std::uint32_t> scratch;
    for (const int size : boxSizes(sigma)) {
        const int radius = (size - 1) / 2;
        if (radius <= 0)
            continue;
        boxPass(data, width, height, rowStride, 4, height, width, rowStride, radius, scratch);
        boxPass(data, width, height, rowStride, rowStride, width, height, 4, radius, scratch);
    }
    image = Image(pixels, image.scale());
}

void LayerCompositor::drawLayerBackdrop(Layer& layer, GraphicsContext& context)
{
    layer.presented_ = true;
    std::optional<LayerState> scratch;
    const LayerState& state = layer.presentation(scratch);
    drawShadow(layer, state, context);
    if (state.backgroundColor) {
        context.setFillColor(*state.backgroundColor);
        if (state.cornerRadius > 0)
            context.fill(layerShape(layer, state));
        else
            context.fillRect(state.bounds);
    }
}

void LayerCompositor::clipToLayer(Layer& layer, GraphicsContext& context)
{
    if (!layer.masksToBounds())
        return;
    std::optional<LayerState> scratch;
    const LayerState& state = layer.presentation(scratch);
    if (state.cornerRadius > 0)
        context.clip(layerShape(layer, state));
    else
        context.clipToRect(state.bounds);
}

void LayerCompositor::drawLayerContent(Layer& layer, GraphicsContext& context)
{
    if (layer.contents().isEmpty() && !layer.hasDrawer() && typeid(layer) == typeid(Layer))
        return;   // a plain layer draws nothing of its own
    std::optional<LayerState> scratch;
    const Rect bounds = layer.presentation(scratch).bounds;
    if (!layer.contents().isEmpty()) {
        context.drawImage(layer.contents(), bounds);
        return;
    }
    if (!layer.hasDrawer()) {
        // Layers that draw from their own properties draw every time, from
        // the presentation values.
        context.save();
        layer.drawInContext(context);
        context.restore();
        return;
    }
    const double scale = layer.contentsScale();
    if (layer.needsDisplay_ || layer.cachedVersion_ != layer.contentVersion_
        || layer.cachedContents_.scale() != scale) {
        layer.cachedContents_ = renderImage(bounds.size, scale,
            context.isFlipped() ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped,
            [&](GraphicsContext& c) {
                c.translate(-bounds.origin.x, -bounds.origin.y);
                layer.drawInContext(c);
            });
        layer.cachedVersion_ = layer.contentVersion_;
        layer.needsDisplay_ = false;
    }
    context.drawImage(layer.cachedContents_, bounds);
}

void LayerCompositor::drawBorder(Layer& layer, GraphicsContext& context)
{
    std::optional<LayerState> scratch;
    const LayerState& state = layer.presentation(scratch);
    if (state.borderWidth <= 0)
        return;
    const double w = state.borderWidth;
    const Rect inner = state.bounds.standardized().insetBy(w / 2, w / 2);
    context.setStrokeColor(state.borderColor);
    context.setLineWidth(w);
    context.stroke(Path::roundedRect(inner, std::max(0.0, state.cornerRadius - w / 2), layer.cornerCurve()));
}

namespace {

// Where a layer and its sublayers draw, in its own coordinates.
Rect subtreeExtent(const Layer& layer, const LayerState& state)
{
    Rect extent = layer.visualExtent(state.bounds.standardized());
    if (layer.masksToBounds() || layer.mask())
        return extent;
    for (const auto& sublayer : layer.sublayers()) {
        if (sublayer->isHidden())
            continue;
        extent = extent.united(
            sublayer->transformToSuperlayer(true).apply(subtreeExtent(*sublayer, sublayer->presentation())));
    }
    return extent;
}

// The device pixels per point of the context's current user space.
double deviceScale(const GraphicsContext& context)
{
    const AffineTransform t = context.transform();
    const double scale = context.backingScale() * std::sqrt(std::abs(t.a * t.d - t.b * t.c));
    return scale > 0 ? scale : context.backingScale();
}

GraphicsContext::Orientation orientationOf(const GraphicsContext& context)
{
    return context.isFlipped() ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped;
}

} // namespace

void LayerCompositor::composite(Layer& layer, GraphicsContext& context, double opacity)
{
    if (layer.isHidden())
        return;
    layer.presented_ = true;
    const LayerState state = layer.presentation();
    const double alpha = opacity * state.opacity;
    if (alpha <= 0)
        return;
    context.save();
    const AffineTransform toSuperlayer = layer.transformToSuperlayer(true);
    context.concat(toSuperlayer);
    // A mirroring placement (a flipped superlayer) turns the layer's own
    // space over.
    if (toSuperlayer.a * toSuperlayer.d - toSuperlayer.b * toSuperlayer.c < 0)
        context.setFlipped(!context.isFlipped());
    if (state.opacity < 1) {
        // A translucent layer fades as one picture: painted opaque aside,
        // then laid down with its opacity.
        const Rect area = subtreeExtent(layer, state);
        if (!area.isEmpty()) {
            const Image picture = renderImage(area.size, deviceScale(context), orientationOf(context),
                [&](GraphicsContext& aside) {
                    aside.translate(-area.origin.x, -area.origin.y);
                    paintInPlace(layer, state, aside, 1);
                });
            context.setAlpha(opacity);
            context.drawImage(picture, area, state.opacity);
        }
        context.restore();
        return;
    }
    context.setAlpha(alpha);
    paintInPlace(layer, state, context, alpha);
    context.restore();
}

void LayerCompositor::paintInPlace(Layer& layer, const LayerState& state, GraphicsContext& context, double alpha)
{
    if (!layer.mask()) {
        drawLayerBackdrop(layer, context);
        context.save();
        clipToLayer(layer, context);
        drawLayerContent(layer, context);
        for (const auto& sublayer : layer.sublayers())
            composite(*sublayer, context, alpha);
        context.restore();
        drawBorder(layer, context);
        return;
    }
    // Masked: the layer and its sublayers aside, then through the mask's
    // alpha.
    const Rect bounds = state.bounds;
    const double scale = deviceScale(context);
    const auto orientation = orientationOf(context);
    Image content = renderImage(bounds.size, scale, orientation, [&](GraphicsContext& c) {
        c.translate(-bounds.origin.x, -bounds.origin.y);
        drawLayerBackdrop(layer, c);
        clipToLayer(layer, c);
        drawLayerContent(layer, c);
        for (const auto& sublayer : layer.sublayers())
            composite(*sublayer, c, 1);
        drawBorder(layer, c);
    });
    const Image maskImage = renderImage(bounds.size, scale, orientation, [&](GraphicsContext& c) {
        c.translate(-bounds.origin.x, -bounds.origin.y);
        composite(*layer.mask(), c, 1);
    });
    if (content.isEmpty())
        return;
    QImage pixels = content.qImage();
    {
        QPainter painter(&pixels);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        if (maskImage.isEmpty())
            painter.fillRect(pixels.rect(), Qt::transparent);
        else
            painter.drawImage(0, 0, maskImage.qImage());
    }
    context.drawImage(Image(pixels, scale), bounds);
}

Image renderLayerToImage(Layer& layer, double scale)
{
    const Rect bounds = layer.bounds().standardized();
    return renderImage(bounds.size, scale,
        layer.isGeometryFlipped() ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped,
        [&](GraphicsContext& context) {
            // The layer's own placement is undone: its bounds fill the image.
            context.translate(-bounds.origin.x, -bounds.origin.y);
            context.concat(layer.transformToSuperlayer(true).inverted().value_or(AffineTransform {}));
            LayerCompositor::composite(layer, context, 1);
        });
}

std::uint64_t ShadowCache::blurCount()
{
    return shadowStore().blurs;
}

std::size_t ShadowCache::size()
{
    return shadowStore().entries.size();
}

void ShadowCache::clear()
{
    shadowStore().entries.clear();
}

} // namespace quix::app
