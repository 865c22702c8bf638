#include "Platform/UI/TextLine.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/QtConversions.h"
#include "Platform/UI/TextMeasurer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quix::app {

namespace {

// A hair of tolerance, so that a width computed as a sum of the same
// advances in another order still fits.
constexpr double fitTolerance = 1e-9;

QString toQString(const std::u16string& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::size_t codePoints(std::u16string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(i > 0 && QChar::isLowSurrogate(text[i]) && QChar::isHighSurrogate(text[i - 1])))
            ++count;
    return count;
}

// The boundaries of one kind in the text, from 0 to its length: between
// characters as a reader sees them (a letter with its accents, an emoji
// sequence, is one), or where a line may break.
std::vector<std::size_t> boundaries(const std::u16string& text, QTextBoundaryFinder::BoundaryType type)
{
    std::vector<std::size_t> positions { 0 };
    const QString qtext = toQString(text);
    QTextBoundaryFinder finder(type, qtext);
    for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary())
        if (static_cast<std::size_t>(p) > positions.back())
            positions.push_back(static_cast<std::size_t>(p));
    if (positions.back() != text.size())
        positions.push_back(text.size());
    return positions;
}

// The largest n in [low, high] for which `fits(n)` holds, given that it
// holds for every n up to some point and none after; low - 1 when none does.
template <typename Fits>
std::ptrdiff_t largestFitting(std::ptrdiff_t low, std::ptrdiff_t high, Fits fits)
{
    std::ptrdiff_t best = low - 1;
    while (low <= high) {
        const std::ptrdiff_t middle = low + (high - low) / 2;
        if (fits(middle)) {
            best = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return best;
}

bool isBreakingSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'
        || c == u'\u3000' || (c >= u'\u2000' && c <= u'\u200A');
}

// A run shaped with `kern` points after every character, as Qt spaces
// letters.
std::shared_ptr<const ShapedText> shapeSpaced(std::u16string_view text, const Font& font, double kern)
{
    QFont spaced = font.qFont();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, kern * Font::qtFontScale);
    return shapeOneLine(text, spaced);
}

} // namespace

Font defaultTextFont()
{
    return Font::systemFont(12);
}

double measuredWidth(const AttributedString& string, TextRange range)
{
    const TextMeasurer& measurer = currentTextMeasurer();
    const std::u16string& text = string.utf16();
    double width = 0;
    for (const AttributedString::Run& run : string.runs()) {
        const std::size_t from = std::max(run.range.location, range.location);
        const std::size_t to = std::min(run.range.end(), range.end());
        if (from >= to)
            continue;
        const std::u16string_view piece = std::u16string_view(text).substr(from, to - from);
        width += measurer.width(piece, run.attributes.font.value_or(defaultTextFont()));
        if (run.attributes.kern)
            width += *run.attributes.kern * static_cast<double>(codePoints(piece));
    }
    return width;
}

// The line shaped once: for each run its glyphs, shaped on their own as
// the run was measured, placed in the layout's space (fonts at
// qtFontScale times their size, the top of the line at 0, the runs one
// after another on one baseline),
// the run's extent along the line for its background, and where its
// strikethrough goes. Colours are not part of it: they resolve at each
// draw, under that draw's appearance. The strikethrough is drawn here rather
// than by Qt, whose decoration of a glyph run scaled by the painter lands
// away from the glyphs.
struct TextLine::Layout {
    struct Piece {
        std::size_t run { 0 };
        QList<QGlyphRun> glyphs;
        QPointF glyphOrigin;   // where the run's own shaping space starts
        double start { 0 };
        double end { 0 };
        double strikeY { 0 };          // the strikethrough's centre, from the line's top
        double strikeThickness { 0 };  // 0: none
    };
    std::vector<Piece> pieces;
    double ascent { 0 };
    double height { 0 };
};

TextLine::TextLine(AttributedString string)
    : string_(std::move(string))
{
    bounds_.width = measuredWidth(string_, { 0, string_.length() });
    for (const AttributedString::Run& run : string_.runs()) {
        const Font font = run.attributes.font.value_or(defaultTextFont());
        bounds_.ascent = std::max(bounds_.ascent, font.ascender());
        bounds_.descent = std::max(bounds_.descent, -font.descender());
        bounds_.leading = std::max(bounds_.leading, font.leading());
    }
}

TextLine::~TextLine() = default;
TextLine::TextLine(const TextLine&) = default;
TextLine& TextLine::operator=(const TextLine&) = default;
TextLine::TextLine(TextLine&&) noexcept = default;
TextLine& TextLine::operator=(TextLine&&) noexcept = default;

const std::vector<double>& TextLine::caretOffsets() const
{
    if (offsets_)
        return *offsets_;
    auto offsets = std::make_shared<std::vector<double>>(string_.length() + 1, 0.0);
    const TextMeasurer& measurer = currentTextMeasurer();
    const std::u16string_view text = string_.utf16();
    double origin = 0;
    for (const AttributedString::Run& run : string_.runs()) {
        const std::u16string_view piece = text.substr(run.range.location, run.range.length);
        const std::vector<double> pieceOffsets
            = measurer.caretOffsets(piece, run.attributes.font.value_or(defaultTextFont()));
        const double kern = run.attributes.kern.value_or(0);
        std::size_t started = 0;   // code points begun before the position
        for (std::size_t j = 0; j < piece.size(); ++j) {
            if (!(j > 0 && QChar::isLowSurrogate(piece[j]) && QChar::isHighSurrogate(piece[j - 1])))
                ++started;
            (*offsets)[run.range.location + j + 1] = origin + pieceOffsets[j + 1] + kern * static_cast<double>(started);
        }
        origin = (*offsets)[run.range.end()];
    }
    offsets_ = std::move(offsets);
    return *offsets_;
}

double TextLine::rangeWidth(TextRange range) const
{
    const std::vector<double>& offsets = caretOffsets();
    return offsets[range.end()] - offsets[range.location];
}

double TextLine::offsetForStringIndex(std::size_t index) const
{
    if (index >= string_.length())
        return bounds_.width;
    return caretOffsets()[index];
}

std::optional<TextLine> TextLine::truncated(double width, TruncationType type, const AttributedString& token) const
{
    if (bounds_.width <= width + fitTolerance)
        return *this;
    const double tokenWidth = measuredWidth(token, { 0, token.length() });
    if (tokenWidth > width + fitTolerance)
        return std::nullopt;

    const std::vector<std::size_t> clusters = boundaries(string_.utf16(), QTextBoundaryFinder::Grapheme);
    const auto count = static_cast<std::ptrdiff_t>(clusters.size()) - 1;
    const std::size_t length = string_.length();
    auto head = [&](std::ptrdiff_t n) { return TextRange { 0, clusters[static_cast<std::size_t>(n)] }; };
    auto tail = [&](std::ptrdiff_t n) {
        const std::size_t from = clusters[static_cast<std::size_t>(count - n)];
        return TextRange { from, length - from };
    };
    // Kept clusters before and after the token when `kept` of them remain.
    auto split = [&](std::ptrdiff_t kept) -> std::pair<TextRange, TextRange> {
        switch (type) {
        case TruncationType::End:
            return { head(kept), tail(0) };
        case TruncationType::Start:
            return { head(0), tail(kept) };
        case TruncationType::Middle:
            break;
        }
        return { head((kept + 1) / 2), tail(kept / 2) };
    };
    // Candidates are judged by the line's own caret offsets, which need no
    // shaping; the chosen line is then measured whole, and where the token's
    // kerning against its new neighbours makes it a hair too wide, one
    // character fewer is kept.
    std::ptrdiff_t kept = largestFitting(0, count - 1, [&](std::ptrdiff_t n) {
        const auto [before, after] = split(n);
        return rangeWidth(before) + tokenWidth + rangeWidth(after) <= width + fitTolerance;
    });
    kept = std::max<std::ptrdiff_t>(kept, 0);
    for (;; --kept) {
        const auto [before, after] = split(kept);
        AttributedString result = string_.substring(before);
        result.append(token);
        result.append(string_.substring(after));
        TextLine line(std::move(result));
        if (line.width() <= width + fitTolerance || kept == 0)
            return line;
    }
}

void TextLine::draw(GraphicsContext& context, Point point) const
{
    if (string_.isEmpty())
        return;
    if (!layout_) {
        auto made = std::make_shared<Layout>();
        const TextMeasurer& measurer = currentTextMeasurer();
        const std::u16string_view text = string_.utf16();
        std::vector<std::shared_ptr<const ShapedText>> shapings;
        double descent = 0;
        for (const AttributedString::Run& run : string_.runs()) {
            const std::u16string_view piece = text.substr(run.range.location, run.range.length);
            const Font font = run.attributes.font.value_or(defaultTextFont());
            std::shared_ptr<const ShapedText> shaped;
            // A kerned run is shaped with its letter spacing; the others as
            // they were measured, usually kept by the width cache.
            if (run.attributes.kern)
                shaped = shapeSpaced(piece, font, *run.attributes.kern);
            else if (!(shaped = measurer.shapedText(piece, font)))
                shaped = ShapingTextMeasurer().shapedText(piece, font);
            made->ascent = std::max(made->ascent, shaped->ascent);
            descent = std::max(descent, shaped->descent);
            shapings.push_back(std::move(shaped));
        }
        // As a laid-out line measures its height: whole units of the
        // layout's space.
        made->height = std::ceil(made->ascent + descent);
        double origin = 0;
        for (std::size_t i = 0; i < string_.runs().size(); ++i) {
            const AttributedString::Run& run = string_.runs()[i];
            const ShapedText& shaped = *shapings[i];
            const double advance = shaped.width * Font::qtFontScale;
            Layout::Piece piece { i, shaped.glyphs, { origin, made->ascent - shaped.ascent }, origin, origin + advance };
            if (run.attributes.strikethrough.value_or(false)) {
                const QFontMetricsF metrics(run.attributes.font.value_or(defaultTextFont()).qFont());
                piece.strikeY = made->ascent - metrics.strikeOutPos();
                piece.strikeThickness = std::max(metrics.lineWidth(), 1.0);
            }
            made->pieces.push_back(std::move(piece));
            origin += advance;
        }
        layout_ = std::move(made);
    }

    QPainter& painter = context.painter();
    painter.save();
    painter.translate(point.x, point.y);
    // The layout is set in fonts of qtFontScale times the size. Glyphs are
    // drawn y-down; in a y-up space the line turns about its baseline so
    // that it stands upright.
    const double shrink = 1 / Font::qtFontScale;
    painter.scale(shrink, context.isFlipped() ? shrink : -shrink);
    painter.translate(0, -layout_->ascent);
    for (const Layout::Piece& piece : layout_->pieces) {
        const TextAttributes& attributes = string_.runs()[piece.run].attributes;
        if (attributes.backgroundColor)
            painter.fillRect(QRectF(piece.start, 0, piece.end - piece.start, layout_->height),
                toQt(attributes.backgroundColor->resolved()));
        const QColor foreground
            = attributes.foregroundColor ? toQt(attributes.foregroundColor->resolved()) : QColor(Qt::black);
        painter.setPen(foreground);
        for (const QGlyphRun& glyphs : piece.glyphs)
            painter.drawGlyphRun(piece.glyphOrigin, glyphs);
        if (piece.strikeThickness > 0)
            painter.fillRect(QRectF(piece.start, piece.strikeY - piece.strikeThickness / 2, piece.end - piece.start,
                                 piece.strikeThickness),
                foreground);
    }
    painter.restore();
}

std::size_t Typesetter::suggestLineBreak(const AttributedString& string, std::size_t start, double width)
{
    const std::size_t length = string.length();
    if (start >= length)
        return 0;
    const std::u16string& text = string.utf16();
    // A hard line break ends the line whatever the width.
    std::size_t limit = length;
    for (std::size_t i = start; i < length; ++i) {
        if (text[i] == u'\n' || text[i] == u'\r' || text[i] == u'\u2028' || text[i] == u'\u2029') {
            limit = i + 1;
            if (text[i] == u'\r' && i + 1 < length && text[i + 1] == u'\n')
                limit = i + 2;
            break;
        }
    }
    const std::u16string rest = text.substr(start, limit - start);
    auto fits = [&](std::size_t end) {
        std::size_t visibleEnd = end;
        while (visibleEnd > 0 && isBreakingSpace(rest[visibleEnd - 1]))
            --visibleEnd;
        return measuredWidth(string, { start, visibleEnd }) <= width + fitTolerance;
    };

    std::vector<std::size_t> opportunities = boundaries(rest, QTextBoundaryFinder::Line);
    opportunities.erase(opportunities.begin());   // the line's start is no break
    const std::ptrdiff_t word = largestFitting(0, static_cast<std::ptrdiff_t>(opportunities.size()) - 1,
        [&](std::ptrdiff_t n) { return fits(opportunities[static_cast<std::size_t>(n)]); });
    if (word >= 0)
        return opportunities[static_cast<std::size_t>(word)];

    // Not one word fits: break inside the first, between characters.
    std::vector<std::size_t> clusters = boundaries(rest, QTextBoundaryFinder::Grapheme);
    clusters.erase(clusters.begin());
    const std::ptrdiff_t cluster = largestFitting(0, static_cast<std::ptrdiff_t>(clusters.size()) - 1,
        [&](std::ptrdiff_t n) { return fits(clusters[static_cast<std::size_t>(n)]); });
    return clusters[static_cast<std::size_t>(std::max<std::ptrdiff_t>(cluster, 0))];
}

} // namespace quix::app
