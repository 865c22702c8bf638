#include "QuixKit/Line.h"

#include "Platform/UI/GraphicsContext.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quix::app::QuixKit {

namespace {

// Lines that fit up to rounding are not cut.
constexpr double fittingSlack = 0.01;
constexpr const char* ellipsis = "\u2026";

} // namespace

std::string Line::shownText() const
{
    if (!uppercased)
        return text;
    icu::UnicodeString unicode
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

TextAttributes Line::attributes(const std::optional<Color>& override) const
{
    TextAttributes attributes;
    attributes.font = font;
    attributes.foregroundColor = override.value_or(color);
    if (tracking != 0)
        attributes.kern = tracking;
    return attributes;
}

double Line::width() const
{
    if (text.empty())
        return 0;
    return app::TextLine(AttributedString(shownText(), attributes())).width();
}

void Line::drawAtPoint(GraphicsContext& context, Point point, const std::optional<Color>& override) const
{
    if (text.empty())
        return;
    app::TextLine(AttributedString(shownText(), attributes(override))).draw(context, { point.x, point.y + baseline(font) });
}

void Line::draw(GraphicsContext& context, const Rect& rect, TruncationType truncation,
    const std::optional<Color>& override) const
{
    if (text.empty())
        return;
    const TextAttributes drawn = attributes(override);
    const app::TextLine line(AttributedString(shownText(), drawn));
    const Point origin { rect.minX(), rect.minY() + baseline(font) };
    if (line.width() <= rect.width() + fittingSlack) {
        line.draw(context, origin);
        return;
    }
    if (const auto cut = line.truncated(rect.width(), truncation, AttributedString(ellipsis, drawn)))
        cut->draw(context, origin);
}

} // namespace quix::app::QuixKit
