#pragma once

// Text with attributes on its ranges: the font, colours, kern, link,
// strikethrough and paragraph style a text line or view draws with, and
// keys of the application's own that travel with the text.
//
// Positions and lengths count UTF-16 code units, as the text system's
// ranges do everywhere: a range taken from a string's text view or found by
// a search names the same characters here. The text is kept as UTF-16 for
// that reason; `string()` gives it back as UTF-8.
//
// Attributes are stored as runs: maximal ranges of equal attributes that
// together cover the whole text, so reading them back in order is cheap.

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quix::app {

struct TextRange {
    std::size_t location { 0 };
    std::size_t length { 0 };

    [[nodiscard]] std::size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

enum class TextAlignment { Natural, Left, Right, Center, Justified };
enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };
enum class WritingDirection { Natural, LeftToRight, RightToLeft };

struct TabStop {
    double location { 0 };
    TextAlignment alignment { TextAlignment::Left };

    friend bool operator==(const TabStop&, const TabStop&) = default;
};

// How the lines of a paragraph are set. A value of 0 for a line height or
// a spacing means none; a line height multiple of 0 means the font's own.
struct ParagraphStyle {
    TextAlignment alignment { TextAlignment::Natural };
    LineBreakMode lineBreakMode { LineBreakMode::WordWrapping };
    WritingDirection baseWritingDirection { WritingDirection::Natural };
    double lineSpacing { 0 };
    double paragraphSpacing { 0 };
    double paragraphSpacingBefore { 0 };
    double firstLineHeadIndent { 0 };
    double headIndent { 0 };
    // Positive from the leading margin, zero or negative from the trailing edge.
    double tailIndent { 0 };
    double minimumLineHeight { 0 };
    double maximumLineHeight { 0 };
    double lineHeightMultiple { 0 };
    std::vector<TabStop> tabStops;
    double defaultTabInterval { 0 };

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// The value of an application-defined attribute.
using AttributeValue = std::variant<std::string, double, std::int64_t, bool>;

// The attributes of one range. An attribute that is not set takes the text
// system's default where it is drawn: the system font at 12 points, black.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    // Extra space after each character, in points; negative draws them closer.
    std::optional<double> kern;
    std::optional<Color> backgroundColor;
    // The link's target, as a URL string.
    std::optional<std::string> link;
    std::optional<bool> strikethrough;
    std::optional<ParagraphStyle> paragraphStyle;
    // The application's own keys, by name.
    std::map<std::string, AttributeValue> custom;

    // Takes each attribute `other` sets, keeping the rest.
    void merge(const TextAttributes& other);

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

class AttributedString {
public:
    struct Run {
        TextRange range;
        TextAttributes attributes;

        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedString() = default;
    // From UTF-8 text; malformed sequences read as U+FFFD.
    explicit AttributedString(std::string_view text, TextAttributes attributes = {});
    explicit AttributedString(std::u16string text, TextAttributes attributes = {});

    [[nodiscard]] std::size_t length() const { return text_.size(); }
    [[nodiscard]] bool isEmpty() const { return text_.empty(); }
    [[nodiscard]] const std::u16string& utf16() const { return text_; }
    [[nodiscard]] std::string string() const;
    [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }

    // The attributes of the character at `index`, and the run they hold on
    // when `effectiveRange` is given. Throws std::out_of_range when the
    // index is not inside the text.
    [[nodiscard]] const TextAttributes& attributes(std::size_t index, TextRange* effectiveRange = nullptr) const;

    // Replaces the attributes of a range. Throws std::out_of_range when the
    // range reaches past the end, changing nothing.
    void setAttributes(const TextAttributes& attributes, TextRange range);
    // Sets the attributes `attributes` has on a range, keeping the others.
    // Throws std::out_of_range when the range reaches past the end.
    void addAttributes(const TextAttributes& attributes, TextRange range);
    void append(const AttributedString& other);
    // Throws std::out_of_range when the range reaches past the end.
    [[nodiscard]] AttributedString substring(TextRange range) const;

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    void checkRange(TextRange range) const;
    // Splits runs so that one starts at `index`; returns that run's position.
    std::size_t splitAt(std::size_t index);
    void coalesce();

    std::u16string text_;
    std::vector<Run> runs_;
};

} // namespace quix::app
