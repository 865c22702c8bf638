#include "QuixKit/ShellMeasure.h"

#include "QuixKit/Badge.h"
#include "QuixKit/Buttons.h"
#include "QuixKit/Line.h"
#include "QuixKit/ShellText.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/TextLine.h"

#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

namespace {

// A line's text centred in `height`: its top, then the font's baseline.
double centredBaseline(const Font& font, double height)
{
    return (height - Line::lineHeight(font)) / 2 + Line::baseline(font);
}

} // namespace

Size naturalSize(const View& view)
{
    const Size intrinsic = view.intrinsicContentSize();
    const Size fitting = view.fittingSize();
    return { intrinsic.width == noIntrinsicMetric ? fitting.width : intrinsic.width,
        intrinsic.height == noIntrinsicMetric ? fitting.height : intrinsic.height };
}

double symbolBaseline(const std::string& name, double pointSize, FontWeight weight, double fallback)
{
    const std::optional<SymbolImage> image = SymbolImage::named(name, { pointSize, weight });
    if (!image)
        return fallback;
    const double imageHeight = image->size().height;
    const double drawnHeight = Symbol { name, pointSize, weight }.size().height;
    return (drawnHeight - imageHeight) / 2 + imageHeight - image->alignmentRect().minY();
}

double baselineOffset(const View& view, double height)
{
    if (const auto* line = dynamic_cast<const TextLine*>(&view))
        return Line::baseline(line->line().font);
    if (const auto* text = dynamic_cast<const ShellText*>(&view))
        return Line::baseline(text->font());
    if (const auto* symbol = dynamic_cast<const SymbolView*>(&view))
        return symbolBaseline(symbol->symbol.name, symbol->symbol.pointSize, symbol->symbol.weight, height);
    if (const auto* baselined = dynamic_cast<const ShellBaselined*>(&view))
        return baselined->firstBaseline();
    if (const auto* badge = dynamic_cast<const Badge*>(&view); badge && !badge->text().empty()) {
        const double inset = badge->compact() ? 1.5 : 3.5;
        const Font font = Font::systemFont(10.5, FontWeight::Medium);
        return inset + (height - 2 * inset - Line::lineHeight(font)) / 2 + Line::baseline(font);
    }
    if (const auto* button = dynamic_cast<const Button*>(&view))
        return centredBaseline(button->font(), height);
    return height;
}

void addSubviewsIfNeeded(const std::vector<std::shared_ptr<View>>& views, View& container)
{
    for (const std::shared_ptr<View>& view : views) {
        if (view->superview() != &container)
            container.addSubview(view);
    }
}

} // namespace quix::app::QuixKit
