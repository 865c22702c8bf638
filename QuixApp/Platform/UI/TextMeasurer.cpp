#include "Platform/UI/TextMeasurer.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <functional>

namespace quix::app {

namespace {

QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

thread_local const TextMeasurer* currentMeasurer = nullptr;

} // namespace

std::vector<double> TextMeasurer::caretOffsets(std::u16string_view text, const Font& font) const
{
    std::vector<double> offsets(text.size() + 1, 0);
    for (std::size_t i = 1; i <= text.size(); ++i)
        offsets[i] = width(text.substr(0, i), font);
    return offsets;
}

std::vector<double> ShapingTextMeasurer::caretOffsets(std::u16string_view text, const Font& font) const
{
    std::vector<double> offsets(text.size() + 1, 0);
    if (text.empty())
        return offsets;
    QTextLayout layout(toQString(text), font.qFont());
    // Without its cache a layout drops the glyphs it shaped when laying
    // out, and shapes the text again when asked about carets or glyphs.
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return offsets;
    // Asking for the caret at each position walks the line from its start
    // every time. Where each character is one glyph in one run, left to
    // right, with no marks to join a character before it, the glyphs'
    // own positions are those carets; anything else asks position by
    // position.
    const bool oneGlyphEach = std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u' ' && c < u'\u0300'; });
    if (oneGlyphEach) {
        const QList<QGlyphRun> runs = line.glyphRuns();
        if (runs.size() == 1 && runs.front().positions().size() == static_cast<qsizetype>(text.size())) {
            const QList<QPointF> positions = runs.front().positions();
            for (std::size_t i = 1; i < text.size(); ++i)
                offsets[i] = positions[static_cast<qsizetype>(i)].x() / Font::qtFontScale;
            offsets[text.size()] = line.cursorToX(static_cast<int>(text.size())) / Font::qtFontScale;
            return offsets;
        }
    }
    for (std::size_t i = 1; i <= text.size(); ++i)
        offsets[i] = line.cursorToX(static_cast<int>(i)) / Font::qtFontScale;
    return offsets;
}

double ShapingTextMeasurer::width(std::u16string_view text, const Font& font) const
{
    if (text.empty())
        return 0;
    return QFontMetricsF(font.qFont()).horizontalAdvance(toQString(text)) / Font::qtFontScale;
}

double FixedAdvanceTextMeasurer::width(std::u16string_view text, const Font& font) const
{
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair is part of the first's code point.
        if (i > 0 && QChar::isLowSurrogate(text[i]) && QChar::isHighSurrogate(text[i - 1]))
            continue;
        ++codePoints;
    }
    return static_cast<double>(codePoints) * advancePerPoint_ * font.pointSize();
}

TextWidthCache::TextWidthCache(const TextMeasurer& measurer, std::size_t capacity)
    : measurer_(measurer)
    , capacity_(capacity > 0 ? capacity : 1)
{
}

std::size_t TextWidthCache::KeyHash::operator()(const Key& key) const noexcept
{
    return key.font.hash() * 31 + std::hash<std::u16string>()(key.text);
}

double TextWidthCache::width(std::u16string_view text, const Font& font) const
{
    Key key { font, std::u16string(text) };
    if (auto found = entries_.find(key); found != entries_.end()) {
        order_.splice(order_.begin(), order_, found->second.position);
        return found->second.width;
    }
    const double measured = measurer_.width(text, font);
    if (entries_.size() >= capacity_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(key);
    entries_.emplace(std::move(key), Entry { measured, order_.begin() });
    return measured;
}

std::vector<double> TextWidthCache::caretOffsets(std::u16string_view text, const Font& font) const
{
    return measurer_.caretOffsets(text, font);
}

void TextWidthCache::removeAll()
{
    entries_.clear();
    order_.clear();
}

const TextMeasurer& currentTextMeasurer()
{
    if (currentMeasurer)
        return *currentMeasurer;
    static const ShapingTextMeasurer shaping;
    thread_local const TextWidthCache cache(shaping);
    return cache;
}

TextMeasurerScope::TextMeasurerScope(const TextMeasurer& measurer)
    : previous_(currentMeasurer)
{
    currentMeasurer = &measurer;
}

TextMeasurerScope::~TextMeasurerScope()
{
    currentMeasurer = previous_;
}

} // namespace quix::app
