#include "QuixKit/LegendRow.h"

#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quix::app::QuixKit {

namespace {

// Rounded up to a multiple of half a point.
double ceilHalf(double width)
{
    return std::ceil(width * 2) / 2;
}

Font titleFont()
{
    return Font::systemFont(11.5);
}

// What the row keeps clear before its trailing columns.
constexpr double trailingClearance = spaceS + LegendRow::detailGap;

} // namespace

LegendRow::LegendRow(Color color, std::string title, std::string value, std::optional<std::string> share,
    std::optional<std::string> detail, bool line)
    : View(Rect {})
    , color_(std::move(color))
    , title_(std::move(title))
    , value_(std::move(value))
    , share_(std::move(share))
    , detail_(std::move(detail))
    , line_(line)
{
    // Spoken in reading order: title, detail, value, share.
    std::string label = title_;
    if (detail_)
        label += ", " + *detail_;
    label += ", " + value_;
    if (share_)
        label += ", " + *share_;
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.label = std::move(label);
}

Line LegendRow::titleLine() const
{
    return Line { title_, titleFont(), ink() };
}

Line LegendRow::valueLine() const
{
    return Line { value_, Font::monospacedDigitSystemFont(11.5, FontWeight::Medium), ink() };
}

Line LegendRow::shareLine() const
{
    return Line { share_.value_or(""), Font::monospacedDigitSystemFont(10.5, FontWeight::Medium), tertiaryInk() };
}

Line LegendRow::detailLine() const
{
    return Line { detail_.value_or(""), Font::systemFont(10.5, FontWeight::Medium), tertiaryInk() };
}

double LegendRow::baseline()
{
    return Line::baseline(titleFont());
}

double LegendRow::trailingWidth() const
{
    const double value = ceilHalf(valueLine().width());
    return share_ ? value + shareColumn : value;
}

bool LegendRow::detailFitsInline(double width) const
{
    if (!detail_)
        return true;
    return width >= trailingWidth() + ceilHalf(titleLine().width()) + titleX + detailGap
            + ceilHalf(detailLine().width()) + trailingClearance;
}

double LegendRow::wrappedDetailWidth(double width) const
{
    return width - titleX - trailingClearance - trailingWidth();
}

double LegendRow::heightForWidth(double width) const
{
    if (detail_ && !detailFitsInline(width)) {
        const Font font = detailLine().font;
        const std::size_t lines = wrappedLines(*detail_, font, wrappedDetailWidth(width)).size();
        return Line::lineHeight(titleFont()) + 1 + static_cast<double>(lines) * Line::lineHeight(font);
    }
    return std::max(Line::lineHeight(titleFont()), Line::lineHeight(valueLine().font));
}

Size LegendRow::intrinsicContentSize() const
{
    const double width = bounds().width();
    return { noIntrinsicMetric, heightForWidth(width > 0 ? width : 300) };
}

void LegendRow::draw(const Rect&, GraphicsContext& context)
{
    const double b = baseline();
    context.setFillColor(color_);
    if (line_)
        context.fill(Path::roundedRect(Rect(0, b - 1, 10, 2), 1));
    else
        context.fill(Path::roundedRect(Rect(0.5, b - 8, 9, 9), 2));

    const Line title = titleLine();
    if (!title_.empty())
        title.drawAtPoint(context, { titleX, 0 });

    const double width = bounds().width();
    if (detail_) {
        const Line detail = detailLine();
        if (detailFitsInline(width)) {
            detail.drawAtPoint(
                context, { ceilHalf(title.width()) + titleX + detailGap, b - Line::baseline(detail.font) });
        } else {
            drawWrappedText(context, *detail_, detail.font, detail.color, std::numeric_limits<std::size_t>::max(),
                Rect(titleX, Line::lineHeight(titleFont()) + 1, wrappedDetailWidth(width), 1000));
        }
    }

    double right = width;
    if (share_) {
        const Line share = shareLine();
        share.drawAtPoint(context, { right - ceilHalf(share.width()), b - Line::baseline(share.font) });
        right -= shareColumn;
    }
    const Line value = valueLine();
    value.drawAtPoint(context, { right - ceilHalf(value.width()), b - Line::baseline(value.font) });
}

} // namespace quix::app::QuixKit
