#pragma once

// How wide a piece of text is. Text lines, the typesetter and truncation
// measure through the current measurer of their thread: normally a width
// cache over real shaping, and in tests that must not depend on a font's
// shapes, a measurer that gives every character one advance, put in place
// with a TextMeasurerScope.
//
// The cache is there because views measure the same short strings (titles,
// counts, labels) on every layout pass, and shaping is the dearest step of
// laying out a line.

#include "Platform/UI/Font.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quix::app {

// A piece of text shaped in one font, on one line: its glyphs as drawing
// places them and the measures taken from the same shaping, so that a
// piece measured once is not shaped again to be drawn.
struct ShapedText {
    double width { 0 };   // in points, trailing spaces counted
    // In the shaping's own space, whose fonts are Font::qtFontScale times
    // their size: the line's ascent and descent, and the glyphs with the
    // start of the line at x 0 and its baseline at y `ascent`.
    double ascent { 0 };
    double descent { 0 };
    QList<QGlyphRun> glyphs;
    // The caret at each UTF-16 position 0…size, in points, where the glyph
    // positions give them (each character one glyph); empty otherwise.
    std::vector<double> caretOffsets;
};

// `text` shaped with `font` (a Qt font at the shaping's scale) on one line
// that does not wrap: width, ascent, descent and glyphs, no caret offsets.
[[nodiscard]] std::shared_ptr<ShapedText> shapeOneLine(std::u16string_view text, const QFont& font);

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;

    // The typographic width, in points, of `text` (UTF-16) set on one line
    // in `font`, trailing spaces counted.
    [[nodiscard]] virtual double width(std::u16string_view text, const Font& font) const = 0;
    // The distance from the start of `text` set in `font` to the caret at
    // each of its UTF-16 positions 0…size, in one pass. By default each is
    // the width of the text before it.
    [[nodiscard]] virtual std::vector<double> caretOffsets(std::u16string_view text, const Font& font) const;
    // The text shaped in `font`, when this measurer's widths are those of
    // shaping; nothing otherwise (the default).
    [[nodiscard]] virtual std::shared_ptr<const ShapedText> shapedText(std::u16string_view text, const Font& font) const;
};

// Shapes the text with the font's family and its fallbacks, as drawing does.
class ShapingTextMeasurer final : public TextMeasurer {
public:
    [[nodiscard]] double width(std::u16string_view text, const Font& font) const override;
    // From one shaping of the whole text.
    [[nodiscard]] std::vector<double> caretOffsets(std::u16string_view text, const Font& font) const override;
    [[nodiscard]] std::shared_ptr<const ShapedText> shapedText(std::u16string_view text, const Font& font) const override;
};

// Every code point advances `advancePerPoint` × the font's size: widths
// that follow from the text alone.
class FixedAdvanceTextMeasurer final : public TextMeasurer {
public:
    explicit FixedAdvanceTextMeasurer(double advancePerPoint = 0.5)
        : advancePerPoint_(advancePerPoint)
    {
    }

    [[nodiscard]] double width(std::u16string_view text, const Font& font) const override;

private:
    double advancePerPoint_;
};

// Remembers the widths another measurer gives, by font and text, keeping
// the `capacity` most recently used. Over a measurer that shapes, it keeps
// each piece's shaping with its width, for drawing and caret offsets.
class TextWidthCache final : public TextMeasurer {
public:
    explicit TextWidthCache(const TextMeasurer& measurer, std::size_t capacity = 4096);

    [[nodiscard]] double width(std::u16string_view text, const Font& font) const override;
    // From the remembered shaping where there is one; otherwise the
    // measurer's own, not remembered.
    [[nodiscard]] std::vector<double> caretOffsets(std::u16string_view text, const Font& font) const override;
    [[nodiscard]] std::shared_ptr<const ShapedText> shapedText(std::u16string_view text, const Font& font) const override;
    [[nodiscard]] std::size_t count() const { return entries_.size(); }
    void removeAll();

private:
    struct Key {
        Font font;
        std::u16string text;

        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    using Order = std::list<Key>;
    struct Entry {
        double width { 0 };
        std::shared_ptr<const ShapedText> shaped;
        Order::iterator position;
    };
    // The entry of the text in the font, measured now when there is none.
    Entry& entry(std::u16string_view text, const Font& font) const;

    const TextMeasurer& measurer_;
    std::size_t capacity_;
    mutable Order order_;   // most recently used first
    mutable std::unordered_map<Key, Entry, KeyHash> entries_;
};

// The measurer of this thread: the innermost scope's, or a width cache over
// shaping.
[[nodiscard]] const TextMeasurer& currentTextMeasurer();

// Makes a measurer the current one of this thread while it lives. Scopes
// nest and end in the reverse order of their making; the measurer must
// outlive the scope.
class TextMeasurerScope {
public:
    explicit TextMeasurerScope(const TextMeasurer& measurer);
    ~TextMeasurerScope();

    TextMeasurerScope(const TextMeasurerScope&) = delete;
    TextMeasurerScope& operator=(const TextMeasurerScope&) = delete;

private:
    const TextMeasurer* previous_;
};

} // namespace quix::app
