#include "QuixKit/Wrap.h"

#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/TextLine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>
#include <unordered_map>

namespace quix::app::QuixKit {

namespace {

constexpr std::size_t wrapCacheLimit = 512;
constexpr double fittingSlack = 0.01;
constexpr const char* ellipsis = "\u2026";

std::unordered_map<std::string, std::vector<TextRange>>& wrapCache()
{
    static std::unordered_map<std::string, std::vector<TextRange>> cache;
    return cache;
}

std::string wrapKey(const std::string& text, const Font& font, double width)
{
    std::ostringstream key;
    key.precision(17);
    key << font.familyName() << '|' << font.hash() << '|' << font.pointSize() << '|' << width << '|' << text;
    return key.str();
}

std::string utf8(const std::u16string& text, TextRange range)
{
    return AttributedString(text.substr(range.location, range.length)).string();
}

bool isLineEnd(char c)
{
    return c == ' ' || c == '\n';
}

} // namespace

std::vector<TextRange> wrapText(const std::string& text, const Font& font, double width)
{
    if (text.empty())
        return {};
    const std::string key = wrapKey(text, font, width);
    auto& cache = wrapCache();
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;

    TextAttributes attributes;
    attributes.font = font;
    const AttributedString string(text, attributes);
    const std::u16string& units = string.utf16();
    const double room = std::max(width, 1.0);
    std::vector<TextRange> ranges;
    for (std::size_t start = 0; start < units.size();) {
        const std::size_t length = Typesetter::suggestLineBreak(string, start, room);
        if (length == 0)
            break;
        ranges.push_back({ start, length });
        start += length;
    }
    // A text that ends with a line break has an empty line after it.
    const char16_t last = units.back();
    if (last == u'\n' || last == u'\r' || last == u'\u2028' || last == u'\u2029')
        ranges.push_back({ units.size(), 0 });

    if (cache.size() > wrapCacheLimit)
        cache.clear();
    cache.emplace(key, ranges);
    return ranges;
}

std::size_t wrapCacheSize()
{
    return wrapCache().size();
}

std::vector<std::string> wrappedLines(const std::string& text, const Font& font, double width)
{
    const std::vector<TextRange> ranges = wrapText(text, font, width);
    if (ranges.empty())
        return { std::string() };
    const std::u16string units = AttributedString(text).utf16();
    std::vector<std::string> lines;
    for (const TextRange& range : ranges) {
        std::string line = utf8(units, range);
        while (!line.empty() && isLineEnd(line.back()))
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

double drawWrappedText(GraphicsContext& context, const std::string& text, const Font& font, const Color& color,
    std::size_t lineLimit, const Rect& rect)
{
    const double lineHeight = Line::lineHeight(font);
    const auto drawLine = [&](std::string shown, double y) {
        Line { std::move(shown), font, color }.draw(context, { rect.minX(), y, rect.width(), lineHeight },
            TruncationType::End);
    };
    const std::vector<std::string> lines = wrappedLines(text, font, rect.width());
    const std::size_t limit = std::max<std::size_t>(lineLimit, 1);
    double y = rect.minY();
    if (lines.size() <= limit) {
        for (const std::string& line : lines) {
            drawLine(line, y);
            y += lineHeight;
        }
        return y - rect.minY();
    }
    for (std::size_t i = 0; i + 1 < limit; ++i) {
        drawLine(lines[i], y);
        y += lineHeight;
    }
    // The rest of the text from the last shown line, up to its first line
    // feed, marked as cut when that is not all of it.
    const std::vector<TextRange> ranges = wrapText(text, font, rect.width());
    const std::u16string units = AttributedString(text).utf16();
    const std::u16string rest = units.substr(ranges[limit - 1].location);
    const std::size_t feed = rest.find(u'\n');
    std::string last = AttributedString(rest.substr(0, feed)).string();
    if (feed != std::u16string::npos)
        last += ellipsis;
    drawLine(std::move(last), y);
    return y + lineHeight - rect.minY();
}

Line fittedLine(const Line& line, double width, double minimumScale)
{
    const double full = line.width();
    if (full <= width + fittingSlack || full <= 0)
        return line;
    const double size = line.font.pointSize();
    double scale = std::max(minimumScale, width / full);
    Line fitted = line;
    while (true) {
        const double pointSize = std::max(size * minimumScale, std::floor(scale * size * 4) * 0.25);
        fitted.font = line.font.withSize(pointSize);
        if (scale <= minimumScale || fitted.width() <= width + fittingSlack)
            return fitted;
        scale = std::max(scale - 0.005, minimumScale);
    }
}

void drawFittedLine(GraphicsContext& context, const Line& line, const Rect& rect, double minimumScale,
    double backingScale)
{
    const Line fitted = fittedLine(line, rect.width(), minimumScale);
    const double fittedHeight = Line::lineHeight(fitted.font);
    const double y
        = std::round((rect.minY() + (Line::lineHeight(line.font) - fittedHeight) * 0.5) * backingScale) / backingScale;
    fitted.draw(context, { rect.minX(), y, rect.width(), fittedHeight }, TruncationType::End);
}

WrappedText::WrappedText(std::string text, Font font, Color color)
    : View(Rect {})
    , text_(std::move(text))
    , font_(std::move(font))
    , color_(std::move(color))
{
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.value = text_;
}

void WrappedText::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
    accessibility().value = text_;
    sizeDidChange(*this);
}

double WrappedText::heightForWidth(double width) const
{
    return static_cast<double>(wrappedLines(text_, font_, width).size()) * Line::lineHeight(font_);
}

void WrappedText::draw(const Rect&, GraphicsContext& context)
{
    drawWrappedText(context, text_, font_, color_, std::numeric_limits<std::size_t>::max(), bounds());
}

std::unique_ptr<Popover> popoverController(std::shared_ptr<View> view)
{
    auto popover = std::make_unique<Popover>();
    const Size size = view->fittingSize();
    popover->behavior = Popover::Behavior::Transient;
    popover->setContentView(std::move(view));
    popover->contentSize = size;
    return popover;
}

// Selectable text -------------------------------------------------------------

SelectableText::SelectableText(const std::string& text, Font font, const Color& color)
    : app::TextField(Rect {})
    , textFont_(std::move(font))
{
    setEditable(false);
    setSelectable(true);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
    setSingleLine(false);
    setTextContainerInset({ horizontalInset, 0 });
    setTextColor(color);
    setFont(textFont_);
    setText(text);
}

void SelectableText::setText(const std::string& text)
{
    setFont(textFont_);
    setStringValue(text);
    invalidateIntrinsicContentSize();
}

double SelectableText::heightForWidth(double width) const
{
    return static_cast<double>(wrappedLines(stringValue(), textFont_, width).size()) * Line::lineHeight(textFont_);
}

Size SelectableText::intrinsicContentSize() const
{
    return { noIntrinsicMetric, noIntrinsicMetric };
}

} // namespace quix::app::QuixKit
