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

// Lays `layout` out as one line that does not wrap; the line, invalid when
// there is none.
QTextLine layOutOneLine(QTextLayout& layout)
{
    // Without its cache a layout drops the glyphs it shaped when laying
    // out, and shapes the text again when asked about carets or glyphs.
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line;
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

std::shared_ptr<const ShapedText> TextMeasurer::shapedText(std::u16string_view, const Font&) const
{
    return nullptr;
}

std::shared_ptr<ShapedText> shapeOneLine(std::u16string_view text, const QFont& font)
{
    auto shaped = std::make_shared<ShapedText>();
    QTextLayout layout(toQString(text), font);
    const QTextLine line = layOutOneLine(layout);
    if (!line.isValid())
        return shaped;
    shaped->width = line.cursorToX(static_cast<int>(text.size())) / Font::qtFontScale;
    shaped->ascent = line.ascent();
    shaped->descent = line.descent();
    shaped->glyphs = line.glyphRuns();
    return shaped;
}

std::vector<double> ShapingTextMeasurer::caretOffsets(std::u16string_view text, const Font& font) const
{
    if (text.empty())
        return { 0 };
    const std::shared_ptr<const ShapedText> shaped = shapedText(text, font);
    if (!shaped->caretOffsets.empty())
        return shaped->caretOffsets;
    // Asking the line for the caret at each position walks it from its
    // start every time: only for text whose glyphs do not give the carets.
    std::vector<double> offsets(text.size() + 1, 0);
    QTextLayout layout(toQString(text), font.qFont());
    const QTextLine line = layOutOneLine(layout);
    if (!line.isValid())
        return offsets;
    for (std::size_t i = 1; i <= text.size(); ++i)
        offsets[i] = line.cursorToX(static_cast<int>(i)) / Font::qtFontScale;
    return offsets;
}

std::shared_ptr<const ShapedText> ShapingTextMeasurer::shapedText(std::u16string_view text, const Font& font) const
{
    if (text.empty())
        return std::make_shared<ShapedText>();
    std::shared_ptr<ShapedText> shaped = shapeOneLine(text, font.qFont());
    // Where each character is one glyph in one run, left to right, with no
    // marks to join a character before it, the glyphs' own positions are
    // the carets.
    const bool oneGlyphEach
        = std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u' ' && c < u'\u0300'; });
    if (oneGlyphEach && shaped->glyphs.size() == 1
        && shaped->glyphs.front().positions().size() == static_cast<qsizetype>(text.size())) {
        const QList<QPointF> positions = shaped->glyphs.front().positions();
        shaped->caretOffsets.assign(text.size() + 1, 0);
        for (std::size_t i = 1; i < text.size(); ++i)
            shaped->caretOffsets[i] = positions[static_cast<qsizetype>(i)].x() / Font::qtFontScale;
        shaped->caretOffsets[text.size()] = shaped->width;
    }
    return shaped;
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

TextWidthCache::Entry& TextWidthCache::entry(std::u16string_view text, const Font& font) const
{
    Key key { font, std::u16string(text) };
    if (auto found = entries_.find(key); found != entries_.end()) {
        order_.splice(order_.begin(), order_, found->second.position);
        return found->second;
    }
    Entry made;
    made.shaped = measurer_.shapedText(text, font);
    made.width = made.shaped ? made.shaped->width : measurer_.width(text, font);
    if (entries_.size() >= capacity_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(key);
    made.position = order_.begin();
    return entries_.emplace(std::move(key), std::move(made)).first->second;
}

double TextWidthCache::width(std::u16string_view text, const Font& font) const
{
    return entry(text, font).width;
}

std::vector<double> TextWidthCache::caretOffsets(std::u16string_view text, const Font& font) const
{
    if (const std::shared_ptr<const ShapedText>& shaped = entry(text, font).shaped; shaped && !shaped->caretOffsets.empty())
        return shaped->caretOffsets;
    return measurer_.caretOffsets(text, font);
}

std::shared_ptr<const ShapedText> TextWidthCache::shapedText(std::u16string_view text, const Font& font) const
{
    return entry(text, font).shaped;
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
