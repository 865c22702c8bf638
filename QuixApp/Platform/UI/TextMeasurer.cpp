#include "Platform/UI/TextMeasurer.h"

#include <QFontMetricsF>
#include <QString>
#include <QTextLayout>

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
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return offsets;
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
