#include "Platform/UI/Font.h"
#include "Platform/UI/FontLibrary.h"
#include "Platform/UI/TextMeasurer.h"
#include "Platform/UI/tests/TextTestEnvironment.h"
#include "QuixTestSupport/TempDir.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <string>

namespace quix::app {
namespace {

constexpr double metricTolerance = 1.0 / 64;   // Qt keeps metrics in 26.6 fixed point

class FontTest : public testing::Test {
protected:
    void SetUp() override { ensureTextApplication(); }
};

TEST_F(FontTest, OnlyTheBundledFamiliesExist)
{
    EXPECT_TRUE(missingFontFamilies().empty());
    // The machine's own fonts stay out of reach of the tests; the generic
    // names fontconfig always answers name bundled families here.
    const QStringList genericFamilies { "Sans Serif", "Serif", "Monospace" };
    const QStringList families = QFontDatabase::families();
    EXPECT_FALSE(families.contains("DejaVu Sans"));
    for (const QString& family : families)
        EXPECT_TRUE(family.startsWith("Inter") || family.startsWith("JetBrains Mono") || family.startsWith("Noto")
            || genericFamilies.contains(family))
            << family.toStdString();
}

TEST_F(FontTest, EachDesignDrawsFromItsFamily)
{
    struct Case {
        const char* name;
        Font font;
        const char* family;
        bool italic;
    };
    const Case cases[] = {
        { "system", Font::systemFont(13), "Inter", false },
        { "system semibold", Font::systemFont(11.5, FontWeight::Semibold), "Inter", false },
        { "monospaced digits", Font::monospacedDigitSystemFont(11.5, FontWeight::Medium), "Inter Tabular", false },
        { "monospaced", Font::monospacedSystemFont(12), "JetBrains Mono", false },
        { "serif", Font::systemFont(16).withDesign(FontDesign::Serif), "Noto Serif", false },
        { "serif italic", Font::systemFont(16).withDesign(FontDesign::Serif).withItalic(true), "Noto Serif", true },
        { "system italic", Font::systemFont(13).withItalic(true), "Inter", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.font.familyName(), c.family);
        const QFontInfo info(c.font.qFont());
        EXPECT_EQ(info.family().toStdString(), c.family);
        EXPECT_EQ(info.italic(), c.italic);
    }
}

TEST_F(FontTest, MetricsComeFromTheBundledFamiliesTables)
{
    // The families' own figures in font units, scaled to the size: Inter
    // has 2816 units to the em, ascender 2728, descender −680, capitals
    // 2048 and x 1536; JetBrains Mono and Noto Serif have 1000 units.
    struct Case {
        const char* name;
        Font font;
        double ascender, descender, leading, capHeight, xHeight;
    };
    const Case cases[] = {
        { "Inter 13", Font::systemFont(13), 13 * 2728 / 2816.0, -13 * 680 / 2816.0, 0, 13 * 2048 / 2816.0,
            13 * 1536 / 2816.0 },
        { "Inter Tabular 11.5", Font::monospacedDigitSystemFont(11.5), 11.5 * 2728 / 2816.0, -11.5 * 680 / 2816.0, 0,
            11.5 * 2048 / 2816.0, 11.5 * 1536 / 2816.0 },
        { "JetBrains Mono 12", Font::monospacedSystemFont(12), 12.24, -3.6, 0, 8.76, 6.6 },
        { "Noto Serif 16", Font::systemFont(16).withDesign(FontDesign::Serif), 17.104, -4.688, 0, 11.424, 8.576 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.font.ascender(), c.ascender, metricTolerance);
        EXPECT_NEAR(c.font.descender(), c.descender, metricTolerance);
        EXPECT_NEAR(c.font.leading(), c.leading, metricTolerance);
        EXPECT_NEAR(c.font.capHeight(), c.capHeight, metricTolerance);
        EXPECT_NEAR(c.font.xHeight(), c.xHeight, metricTolerance);
        EXPECT_NEAR(c.font.lineHeight(), c.ascender - c.descender + c.leading, 2 * metricTolerance);
    }
}

TEST_F(FontTest, TabularDigitsAllHaveOneAdvanceInEveryWeight)
{
    const ShapingTextMeasurer measurer;
    const FontWeight weights[] = { FontWeight::UltraLight, FontWeight::Thin, FontWeight::Light, FontWeight::Regular,
        FontWeight::Medium, FontWeight::Semibold, FontWeight::Bold, FontWeight::Heavy, FontWeight::Black };
    for (FontWeight weight : weights) {
        SCOPED_TRACE(static_cast<int>(weight));
        const Font font = Font::monospacedDigitSystemFont(11.5, weight);
        const double zero = measurer.width(u"0", font);
        EXPECT_GT(zero, 0);
        for (char16_t digit = u'1'; digit <= u'9'; ++digit)
            EXPECT_EQ(measurer.width(std::u16string(1, digit), font), zero) << char(digit);
        // Whatever the digits, a figure of n digits is n advances wide.
        EXPECT_DOUBLE_EQ(measurer.width(u"1111", font), measurer.width(u"8888", font));
    }
}

TEST_F(FontTest, ProportionalDigitsDifferAndLettersMatchTheSystemFont)
{
    const ShapingTextMeasurer measurer;
    const Font proportional = Font::systemFont(13);
    const Font tabular = proportional.withMonospacedDigits();
    EXPECT_TRUE(tabular.hasMonospacedDigits());
    EXPECT_NE(measurer.width(u"1", proportional), measurer.width(u"0", proportional));
    EXPECT_DOUBLE_EQ(measurer.width(u"Quix agent", tabular), measurer.width(u"Quix agent", proportional));
}

TEST_F(FontTest, DerivedFontsKeepTheRestOfTheirDescription)
{
    const Font font = Font::monospacedDigitSystemFont(11.5, FontWeight::Medium);
    EXPECT_EQ(font.withSize(10.5), Font::monospacedDigitSystemFont(10.5, FontWeight::Medium));
    EXPECT_EQ(font.withWeight(FontWeight::Bold), Font::monospacedDigitSystemFont(11.5, FontWeight::Bold));
    EXPECT_NE(font, Font::systemFont(11.5, FontWeight::Medium));
    // The monospaced design has even digits already; the serif keeps its own.
    EXPECT_FALSE(Font::monospacedSystemFont(12).withMonospacedDigits().hasMonospacedDigits());
    EXPECT_TRUE(Font::monospacedSystemFont(12).isFixedPitch());
    EXPECT_EQ(Font(), Font::systemFont(Font::systemFontSize()));
    EXPECT_EQ(std::hash<Font>()(font), std::hash<Font>()(Font::systemFont(11.5, FontWeight::Medium).withMonospacedDigits()));
}

TEST_F(FontTest, ScriptsAndEmojiTheFamilyLacksFallBackInThePinnedOrder)
{
    struct Case {
        const char* name;
        QString text;
        const char* family;
    };
    const Case cases[] = {
        { "Latin", "Quix", "Inter" },
        { "Han", QString::fromUtf8("漢字"), "Noto Sans CJK SC" },
        { "emoji", QString::fromUtf8("😀"), "Noto Color Emoji" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextLayout layout(c.text, Font::systemFont(13).qFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(runs.front().rawFont().familyName().toStdString(), c.family);
    }
}

TEST_F(FontTest, RegisteringReportsFilesThatDoNotLoad)
{
    const test::TempDir dir;
    const auto broken = dir.write("Broken-Regular.ttf", "not a font");
    dir.write("notes.txt", "not a font either, and not a font file");
    EXPECT_EQ(registerBundledFonts(dir.path()), std::vector<std::filesystem::path> { broken });
    EXPECT_EQ(registerBundledFonts(dir.path() / "missing"), std::vector<std::filesystem::path> { dir.path() / "missing" });
    // The bundled folder again: every file loaded before, nothing fails.
    EXPECT_TRUE(registerBundledFonts(QUIX_TEST_FONTS_FOLDER).empty());
}

} // namespace
} // namespace quix::app
