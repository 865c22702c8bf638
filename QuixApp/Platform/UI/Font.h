#pragma once

// A font: a family the application bundles, a size in points, a weight and
// an italic trait. Fonts are values; equal descriptions are equal fonts.
//
// The application never takes a family from the machine, so that a layout
// measured here is the same on every desktop: the system font is Inter,
// the monospaced font JetBrains Mono, the serif design Noto Serif, and
// monospaced digits come from "Inter Tabular", a face of Inter derived at
// build time whose digits are its tabular ones. Scripts and emoji those
// families lack fall back to Noto CJK and Noto Color Emoji, in that order,
// before anything the machine has. FontLibrary loads the files.
//
// Text is shaped with hinting off, so advances and widths stay fractional
// and a width measured at one backing scale holds at another.
//
// A font is resolved against the font database on first use; like the
// rest of the drawing toolkit it is used on the main thread.

#include <cstddef>
#include <memory>
#include <string>

class QFont;

namespace quix::app {

enum class FontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

// The family a font draws from: the system design, the monospaced one or
// the serif one.
enum class FontDesign { Default, Monospaced, Serif };

// The bundled families' names, as the font database knows them.
inline constexpr const char* systemFontFamily = "Inter";
inline constexpr const char* tabularDigitsFontFamily = "Inter Tabular";
inline constexpr const char* monospacedFontFamily = "JetBrains Mono";
inline constexpr const char* serifFontFamily = "Noto Serif";
// Tried in this order for characters the family itself lacks.
inline constexpr const char* fallbackFontFamilies[] = { "Noto Sans CJK SC", "Noto Color Emoji" };

class Font {
public:
    // The system font at the system font size, regular weight.
    Font();

    // A size that is not positive gives the system font size.
    [[nodiscard]] static Font systemFont(double size, FontWeight weight = FontWeight::Regular);
    [[nodiscard]] static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }
    [[nodiscard]] static Font monospacedSystemFont(double size, FontWeight weight = FontWeight::Regular);
    // The system font whose digits all have one advance; the other
    // characters are the system font's own.
    [[nodiscard]] static Font monospacedDigitSystemFont(double size, FontWeight weight = FontWeight::Regular);
    // The size of the system font when nothing else is said: 13 points.
    [[nodiscard]] static double systemFontSize() { return 13; }

    [[nodiscard]] double pointSize() const { return pointSize_; }
    [[nodiscard]] FontWeight weight() const { return weight_; }
    [[nodiscard]] FontDesign design() const { return design_; }
    [[nodiscard]] bool isItalic() const { return italic_; }
    [[nodiscard]] bool hasMonospacedDigits() const { return monospacedDigits_; }
    // Whether every character has one advance: the monospaced design.
    [[nodiscard]] bool isFixedPitch() const { return design_ == FontDesign::Monospaced; }
    // The family the font draws its characters from.
    [[nodiscard]] std::string familyName() const;

    // The same font with one thing changed. Monospaced digits apply to the
    // system design only: the monospaced design has them already, and the
    // serif one keeps its own.
    [[nodiscard]] Font withSize(double size) const;
    [[nodiscard]] Font withWeight(FontWeight weight) const;
    [[nodiscard]] Font withDesign(FontDesign design) const;
    [[nodiscard]] Font withItalic(bool italic) const;
    [[nodiscard]] Font withMonospacedDigits() const;

    // Metrics in points, from the family's own tables at this size: the
    // ascender above the baseline, the descender below it (negative), the
    // gap between lines, and the heights of capitals and of a lower-case x.
    [[nodiscard]] double ascender() const;
    [[nodiscard]] double descender() const;
    [[nodiscard]] double leading() const;
    [[nodiscard]] double capHeight() const;
    [[nodiscard]] double xHeight() const;
    // The height of one line set in this font: ascender − descender + leading.
    [[nodiscard]] double lineHeight() const { return ascender() - descender() + leading(); }
    // The advance of the widest character the font has.
    [[nodiscard]] double maximumAdvance() const;

    // The Qt font, for the platform layer's text machinery. It is made at
    // `qtFontScale` times the font's size: Qt sizes fonts in whole pixels,
    // and ours are fractional (11.5, 10.5) points. Measures taken from it
    // are divided by the scale and drawing shrinks by it. Four keeps every
    // quarter point exact; much larger scales make Qt's shaping several
    // times slower (it stops caching glyph metrics of very large fonts).
    [[nodiscard]] const QFont& qFont() const;
    static constexpr double qtFontScale = 4;

    friend bool operator==(const Font& left, const Font& right);
    [[nodiscard]] std::size_t hash() const;

private:
    struct Resolved;

    Font(double size, FontWeight weight, FontDesign design, bool italic, bool monospacedDigits);
    [[nodiscard]] const Resolved& resolved() const;

    double pointSize_ { 13 };
    FontWeight weight_ { FontWeight::Regular };
    FontDesign design_ { FontDesign::Default };
    bool italic_ { false };
    bool monospacedDigits_ { false };
    mutable std::shared_ptr<const Resolved> resolved_;
};

} // namespace quix::app

template <>
struct std::hash<quix::app::Font> {
    std::size_t operator()(const quix::app::Font& font) const noexcept { return font.hash(); }
};
