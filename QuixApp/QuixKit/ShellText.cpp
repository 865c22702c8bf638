#include "QuixKit/ShellText.h"

#include "QuixKit/SizeChain.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double fittingSlack = 0.01;
constexpr const char* ellipsis = "\u2026";

double pixelCeiled(double width, double scale)
{
    return std::ceil(width * scale) / scale;
}

// A plain piece of text as a kit line: black, no tracking, not upper-cased.
double plainWidth(const std::string& text, const Font& font, double scale)
{
    if (text.empty())
        return 0;
    return pixelCeiled(Line { text, font, Color::black() }.width(), scale);
}

std::string utf8(const std::u16string& units, std::size_t start, std::size_t end)
{
    return AttributedString(units.substr(start, end - start)).string();
}

std::string trimmedLineBreaks(std::string text)
{
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    while (!text.empty() && isBreak(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && isBreak(text[first]))
        ++first;
    return text.substr(first);
}

} // namespace

ShellText::ShellText(std::string text, Font font, Color color, int maximumLines)
    : ShellText(std::vector<Run> { Run { std::move(text), std::move(color) } }, std::move(font), maximumLines)
{
}

ShellText::ShellText(std::vector<Run> runs, Font font, int maximumLines)
    : View(Rect {})
    , runs_(std::move(runs))
    , font_(std::move(font))
    , maximumLines_(std::max(maximumLines, 1))
{
    AccessibilityProperties& a11y = accessibility();
    a11y.isElement = true;
    a11y.role = AccessibilityRole::StaticText;
    a11y.label = text();
}

std::string ShellText::text() const
{
    std::string joined;
    for (const Run& run : runs_)
        joined += run.text;
    return joined;
}

void ShellText::setRuns(std::vector<Run> runs)
{
    if (runs == runs_)
        return;
    runs_ = std::move(runs);
    refresh();
}

void ShellText::setText(std::string text, Color color)
{
    setRuns({ Run { std::move(text), std::move(color) } });
}

void ShellText::setMaximumLines(int lines)
{
    lines = std::max(lines, 1);
    if (lines == maximumLines_)
        return;
    maximumLines_ = lines;
    refresh();
}

void ShellText::setTruncation(TruncationType truncation)
{
    truncation_ = truncation;
    setNeedsDisplay();
}

void ShellText::setCentred(bool centred)
{
    if (centred == centred_)
        return;
    centred_ = centred;
    setNeedsDisplay();
}

void ShellText::setLineSpacing(double spacing)
{
    if (spacing == lineSpacing_)
        return;
    lineSpacing_ = spacing;
    refresh();
}

void ShellText::refresh()
{
    accessibility().label = text();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    sizeDidChange(*this);
}

Font ShellText::fontWithWeight(FontWeight weight) const
{
    return font_.withWeight(weight);
}

AttributedString ShellText::attributedText() const
{
    AttributedString styled;
    for (const Run& run : runs_) {
        TextAttributes attributes;
        attributes.font = run.weight ? fontWithWeight(*run.weight) : font_;
        attributes.foregroundColor = run.color;
        styled.append(AttributedString(run.text, attributes));
    }
    return styled;
}

int ShellText::lineCount(double width) const
{
    const std::string joined = text();
    if (joined.empty())
        return 1;
    const auto lines = static_cast<int>(wrapText(joined, font_, width).size());
    return std::max(std::min(lines, maximumLines_), 1);
}

double ShellText::heightForWidth(double width) const
{
    const int lines = lineCount(width);
    return lines * Line::lineHeight(font_) + std::max(lines - 1, 0) * lineSpacing_;
}

double ShellText::naturalWidth() const
{
    const double scale = backingScale(*this);
    const std::string joined = text();
    double widest = 0;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t feed = joined.find('\n', start);
        const std::size_t end = feed == std::string::npos ? joined.size() : feed;
        widest = std::max(widest, plainWidth(joined.substr(start, end - start), font_, scale));
        if (feed == std::string::npos)
            break;
        start = feed + 1;
    }
    return widest;
}

double ShellText::cutWidth(double width) const
{
    const std::string joined = text();
    if (!hugsLines || joined.empty())
        return width;
    std::vector<TextRange> lines = wrapText(joined, font_, width);
    if (lines.size() > static_cast<std::size_t>(maximumLines_))
        lines.resize(static_cast<std::size_t>(maximumLines_));
    if (lines.size() < 2)
        return width;
    const double scale = backingScale(*this);
    const std::u16string units = AttributedString(joined).utf16();
    double widest = 0;
    for (const TextRange& range : lines)
        widest = std::max(widest, plainWidth(trimmedLineBreaks(utf8(units, range.location, range.end())), font_, scale));
    return std::min(widest, width);
}

Size ShellText::intrinsicContentSize() const
{
    const double width = bounds().width() > 0 ? bounds().width() : 10000;
    return { naturalWidth(), heightForWidth(width) };
}

void ShellText::draw(const Rect&, GraphicsContext& context)
{
    const std::string joined = text();
    if (joined.empty())
        return;
    const double scale = backingScale(*this);
    const AttributedString styled = attributedText();
    const std::u16string& units = styled.utf16();
    const std::vector<TextRange> lines = wrapText(joined, font_, bounds().width());
    const double baseline = Line::baseline(font_);
    const double lineHeight = Line::lineHeight(font_);
    const std::size_t limit = static_cast<std::size_t>(maximumLines_);
    const std::size_t shown = std::min(lines.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        std::size_t start = lines[i].location;
        std::size_t end = lines[i].end();
        bool cut = false;
        if (i + 1 == limit && limit < lines.size()) {
            const std::size_t feed = units.find(u'\n', start);
            end = feed == std::u16string::npos ? units.size() : feed;
            cut = true;
        }
        AttributedString piece = styled.substring({ start, end - start });
        while (!piece.isEmpty() && (piece.utf16().back() == u' ' || piece.utf16().back() == u'\n'))
            piece = piece.substring({ 0, piece.length() - 1 });
        TextAttributes last;
        if (piece.isEmpty())
            last.font = font_;
        else
            last = piece.attributes(piece.length() - 1);
        if (cut && end < units.size())
            piece.append(AttributedString(ellipsis, last));
        std::optional<app::TextLine> line { app::TextLine(piece) };
        if (line->width() > bounds().width() + fittingSlack) {
            const TruncationType type = lines.size() == 1 ? truncation_ : TruncationType::End;
            line = line->truncated(bounds().width(), type,
                AttributedString(ellipsis, piece.isEmpty() ? TextAttributes {} : last));
            if (!line)
                continue;
        }
        const double x = centred_ ? std::max(std::round((bounds().width() - line->width()) / 2 * scale) / scale, 0.0) : 0;
        line->draw(context, { x, baseline + static_cast<double>(i) * (lineHeight + lineSpacing_) });
    }
}

double truncatedLineWidth(const Line& line, TruncationType mode, double width, double scale)
{
    if (width <= 0 || line.text.empty())
        return 0;
    const TextAttributes attributes = line.attributes();
    const app::TextLine whole(AttributedString(line.shownText(), attributes));
    const std::optional<app::TextLine> cut = whole.truncated(width, mode, AttributedString(ellipsis, attributes));
    if (!cut)
        return 0;
    return std::min(width, pixelCeiled(cut->width(), scale));
}

std::string cutText(const std::string& text, const Font& font, int maximumLines, double width, double scale)
{
    const std::vector<TextRange> lines = wrapText(text, font, width);
    if (maximumLines <= 0 || lines.size() <= static_cast<std::size_t>(maximumLines))
        return text;
    const std::u16string units = AttributedString(text).utf16();
    const auto last = static_cast<std::size_t>(maximumLines - 1);
    std::string head;
    for (std::size_t i = 0; i < last; ++i)
        head += utf8(units, lines[i].location, lines[i].end());
    std::u16string rest = units.substr(lines[last].location);
    if (const std::size_t feed = rest.find(u'\n'); feed != std::u16string::npos)
        rest.resize(feed);
    // Characters, not UTF-16 units: a cut never splits one.
    const std::u32string characters = [&] {
        std::u32string out;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const char16_t unit = rest[i];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < rest.size()) {
                out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (rest[i + 1] - 0xDC00));
                ++i;
            } else {
                out.push_back(unit);
            }
        }
        return out;
    }();
    const auto prefix = [&](std::size_t count) {
        std::u16string units16;
        for (std::size_t i = 0; i < count; ++i) {
            const char32_t c = characters[i];
            if (c >= 0x10000) {
                units16.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                units16.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                units16.push_back(static_cast<char16_t>(c));
            }
        }
        static const std::regex trailingSpace("\\s+$");
        return std::regex_replace(AttributedString(units16).string(), trailingSpace, "");
    };
    const auto fits = [&](std::size_t count) { return plainWidth(prefix(count) + ellipsis, font, scale) <= width; };
    std::size_t lo = 0;
    std::size_t hi = characters.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return head + prefix(lo) + ellipsis;
}

} // namespace quix::app::QuixKit
