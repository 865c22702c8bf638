#include "QuixKit/Box.h"

#include "QuixKit/ButtonBase.h"
#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>

namespace quix::app::QuixKit {

namespace {

// Layers keep fixed colours: resolve under the view's appearance.
Color resolvedIn(const std::optional<Color>& color, const Appearance& appearance)
{
    return color ? color->fixed(appearance) : Color::clear();
}

// Holds the fill behind the content; clicks go to the box.
class SurfaceView final : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
};

} // namespace

double fittingHeight(const View& view, double width)
{
    if (const auto* sizing = dynamic_cast<const WidthSizing*>(&view))
        return sizing->heightForWidth(width);
    const double intrinsic = view.intrinsicContentSize().height;
    if (intrinsic != noIntrinsicMetric)
        return intrinsic;
    return view.fittingSize().height;
}

Box::Box(std::shared_ptr<View> content, EdgeInsets padding, std::optional<Color> fill, std::optional<Color> stroke,
    std::optional<double> cornerRadius)
    : View(Rect {})
    , fillColor(std::move(fill))
    , strokeColor(std::move(stroke))
    , cornerRadius(cornerRadius)
    , padding(padding)
    , content_(std::move(content))
    , fillLayer_(std::make_shared<Layer>())
    , strokeLayer_(std::make_shared<Layer>())
    , surface_(std::make_shared<SurfaceView>(Rect {}))
    , contentHolder_(std::make_shared<ClipView>(Rect {}))
{
    setWantsLayer(true);
    fillLayer_->setCornerCurve(CornerCurve::Continuous);
    strokeLayer_->setCornerCurve(CornerCurve::Continuous);
    if (Layer* own = layer()) {
        own->setMasksToBounds(false);
        own->addSublayer(strokeLayer_);
    }
    surface_->setWantsLayer(true);
    if (Layer* surfaceLayer = surface_->layer())
        surfaceLayer->addSublayer(fillLayer_);
    addSubview(surface_);
    contentHolder_->setWantsLayer(true);
    addSubview(contentHolder_);
    if (content_)
        contentHolder_->addSubview(content_);
}

std::shared_ptr<Box> Box::card(std::shared_ptr<View> content, bool recessed)
{
    auto box = std::make_shared<Box>(std::move(content), EdgeInsets {}, recessed ? insetFill() : cardFill(), hairline(),
        radiusM);
    box->clipsContent = true;
    box->clipsStroke = true;
    box->setNeedsLayout(true);
    return box;
}

std::shared_ptr<Box> Box::floating(std::shared_ptr<View> content, double cornerRadius)
{
    // The shadow's blur and drop, in points.
    constexpr double floatingShadowRadius = 12;
    constexpr double floatingShadowOffsetY = 4;
    auto box = std::make_shared<Box>(std::move(content), EdgeInsets {}, cardFill(), hairline(), cornerRadius);
    box->clipsContent = true;
    box->setNeedsLayout(true);
    box->shadowColor = shadow();
    box->shadowRadius = floatingShadowRadius;
    box->shadowOffsetY = floatingShadowOffsetY;
    box->setNeedsDisplay();
    return box;
}

void Box::setContent(std::shared_ptr<View> content)
{
    const std::shared_ptr<View> previous = std::exchange(content_, std::move(content));
    if (previous)
        previous->removeFromSuperview();
    if (content_)
        contentHolder_->addSubview(content_);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

double Box::effectiveCornerRadius() const
{
    if (cornerRadius)
        return *cornerRadius;
    const Rect b = bounds();
    return std::min(b.width(), b.height()) * 0.5;
}

double Box::heightForWidth(double width) const
{
    if (content_)
        return fittingHeight(*content_, width - padding.left - padding.right) + padding.top + padding.bottom;
    const double intrinsic = intrinsicContentSize().height;
    if (intrinsic != noIntrinsicMetric)
        return intrinsic;
    return padding.top + padding.bottom;
}

Size Box::intrinsicContentSize() const
{
    if (!content_)
        return { noIntrinsicMetric, noIntrinsicMetric };
    const Size fitting = content_->fittingSize();
    return { fitting.width + padding.left + padding.right, fitting.height + padding.top + padding.bottom };
}

void Box::layout()
{
    View::layout();
    const Rect b = bounds();
    const double radius = effectiveCornerRadius();
    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        surface_->setFrame(b);
        fillLayer_->setFrame({ 0, 0, b.width(), b.height() });
        fillLayer_->setCornerRadius(radius);
        if (Layer* own = layer()) {
            own->setMasksToBounds(clipsStroke);
            own->setCornerRadius(clipsStroke ? radius : 0);
            own->setCornerCurve(CornerCurve::Continuous);
        }
        const double halfStroke = strokeWidth / 2;
        strokeLayer_->setFrame(b.insetBy(-halfStroke, -halfStroke));
        strokeLayer_->setCornerRadius(radius + halfStroke);
        strokeLayer_->setBorderWidth(strokeWidth);
        contentHolder_->setFrame(b);
        if (Layer* holder = contentHolder_->layer()) {
            holder->setCornerRadius(clipsContent ? radius : 0);
            holder->setCornerCurve(CornerCurve::Continuous);
            holder->setMasksToBounds(clipsContent);
        }
    });
    if (content_) {
        content_->setFrame({ padding.left, padding.top, std::max(0.0, b.width() - padding.left - padding.right),
            std::max(0.0, b.height() - padding.top - padding.bottom) });
    }
    updateLayer();
}

void Box::updateLayer()
{
    const Appearance appearance = effectiveAppearance();
    fillLayer_->setBackgroundColor(resolvedIn(fillColor, appearance));
    strokeLayer_->setBorderColor(resolvedIn(strokeColor, appearance));
    if (shadowColor) {
        fillLayer_->setShadowColor(resolvedIn(shadowColor, appearance));
        fillLayer_->setShadowOpacity(1);
        fillLayer_->setShadowRadius(shadowRadius * shadowRadiusScale);
        fillLayer_->setShadowOffset({ 0, shadowOffsetY });
    } else {
        fillLayer_->setShadowOpacity(0);
    }
}

} // namespace quix::app::QuixKit
