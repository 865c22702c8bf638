#include "QuixKit/TextLine.h"

#include "QuixKit/SizeChain.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"

#include <cmath>

namespace quix::app::QuixKit {

TextLine::TextLine(Line line)
    : View(Rect {})
    , line_(std::move(line))
{
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.value = line_.text;
}

void TextLine::setLine(Line line)
{
    if (line == line_)
        return;
    line_ = std::move(line);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    // The raw text, not as shown.
    accessibility().value = line_.text;
    sizeDidChange(*this);
}

Size TextLine::intrinsicContentSize() const
{
    const double scale = backingScaleFactor();
    return { std::ceil(line_.width() * scale) / scale, Line::lineHeight(line_.font) };
}

double firstBaselineOffset(const View& view)
{
    if (const auto* line = dynamic_cast<const TextLine*>(&view))
        return Line::baseline(line->line().font);
    if (const auto* wrapped = dynamic_cast<const WrappedText*>(&view))
        return Line::baseline(wrapped->font());
    return 0;
}

void TextLine::draw(const Rect&, GraphicsContext& context)
{
    line_.draw(context, { 0, 0, bounds().width(), bounds().height() }, truncation);
}

} // namespace quix::app::QuixKit
