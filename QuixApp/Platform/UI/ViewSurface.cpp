#include "Platform/UI/ViewSurface.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewRenderer.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace quix::app {

namespace {

// So many separate rectangles that one that holds them all is cheaper.
constexpr std::size_t mergeLimit = 64;

Rect alignedOutward(const Rect& rect, double scale)
{
    return backingAlignedRect(rect, scale, BackingAlignment::Outward);
}

} // namespace

struct ViewSurface::State {
    QImage frame;
    std::vector<Rect> damage;   // in the root's bounds
    bool everything { true };
    std::function<void()> onDamage;
};

ViewSurface::ViewSurface(View& root, double scale)
    : state_(std::make_unique<State>())
    , root_(root)
    , scale_(scale)
{
    root_.setDamageListener([this](const Rect& rectInWindow) {
        if (state_->onDamage)
            state_->onDamage();
        if (state_->everything)
            return;
        const Rect r = root_.convert(rectInWindow, nullptr).intersection(root_.bounds().standardized());
        if (r.isEmpty())
            return;
        // Folds the rectangle into one it overlaps; past the limit, into
        // one that holds them all.
        for (Rect& existing : state_->damage) {
            if (existing.intersects(r)) {
                existing = existing.united(r);
                return;
            }
        }
        if (state_->damage.size() >= mergeLimit) {
            Rect all = r;
            for (const Rect& existing : state_->damage)
                all = all.united(existing);
            state_->damage = { all };
            return;
        }
        state_->damage.push_back(r);
    });
}

ViewSurface::~ViewSurface()
{
    root_.setDamageListener(nullptr);
}

void ViewSurface::setScale(double scale)
{
    if (scale == scale_)
        return;
    scale_ = scale;
    root_.setBackingScaleFactorOfTree(scale);
    setNeedsDisplay();
}

void ViewSurface::setDamageObserver(std::function<void()> observer)
{
    state_->onDamage = std::move(observer);
}

void ViewSurface::setNeedsDisplay()
{
    state_->everything = true;
    state_->damage.clear();
}

bool ViewSurface::needsDisplay() const
{
    return state_->everything || !state_->damage.empty();
}

std::vector<Rect> ViewSurface::display()
{
    root_.layoutSubtreeIfNeeded();
    ViewRenderer::prepare(root_);
    const Rect bounds = root_.bounds().standardized();
    const int wide = static_cast<int>(std::ceil(bounds.width() * scale_ - 0.001));
    const int high = static_cast<int>(std::ceil(bounds.height() * scale_ - 0.001));
    if (state_->frame.width() != wide || state_->frame.height() != high) {
        state_->frame = QImage(std::max(wide, 1), std::max(high, 1), QImage::Format_ARGB32_Premultiplied);
        state_->everything = true;
    }
    std::vector<Rect> rects;
    if (state_->everything)
        rects = { bounds };
    else
        rects = std::move(state_->damage);
    state_->damage.clear();
    state_->everything = false;
    if (rects.empty())
        return {};

    QPainter painter(&state_->frame);
    painter.scale(scale_, scale_);
    const bool flipped = root_.isFlipped();
    if (!flipped) {
        painter.translate(0, bounds.height());
        painter.scale(1, -1);
    }
    painter.translate(-bounds.origin.x, -bounds.origin.y);
    GraphicsContext context(painter, scale_,
        flipped ? GraphicsContext::Orientation::Flipped : GraphicsContext::Orientation::Unflipped);
    CurrentContextScope current(context);
    std::vector<Rect> painted;
    for (const Rect& damaged : rects) {
        // Whole device pixels, so that no edge is blended twice.
        const Rect r = alignedOutward(damaged.offsetBy(-bounds.origin.x, -bounds.origin.y), scale_)
                           .offsetBy(bounds.origin.x, bounds.origin.y)
                           .intersection(bounds);
        if (r.isEmpty())
            continue;
        context.save();
        context.clipToRect(r);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        ViewRenderer::render(root_, context, r);
        context.restore();
        painted.push_back(r);
    }
    return painted;
}

const QImage& ViewSurface::frameBuffer() const
{
    return state_->frame;
}

Image ViewSurface::snapshot() const
{
    return Image(state_->frame.copy(), scale_);
}

} // namespace quix::app
