// Widths are measured from text: these tests share the text application
// (see TextDrawingTests.cpp).
#include "QuixKit/TextWidth.h"

#include "QuixKit/Line.h"

#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quix::app {
namespace {

namespace TextWidth = QuixKit::TextWidth;

class KitTextWidthTest : public testing::Test {
protected:
    KitTextWidthTest() { ensureTextApplication(); }
};

TEST_F(KitTextWidthTest, MeasuresTextsDigitsAndSymbols)
{
    const double plain = TextWidth::text("Send", 13, FontWeight::Medium);
    EXPECT_DOUBLE_EQ(plain, (QuixKit::Line { "Send", Font::systemFont(13, FontWeight::Medium), Color::black() }.width()));
    const double digits = TextWidth::monospacedDigits("1,234");
    EXPECT_EQ(digits, std::ceil(digits));
    EXPECT_DOUBLE_EQ(digits,
        std::ceil(QuixKit::Line { "1,234", Font::monospacedDigitSystemFont(11.5), Color::black() }.width()));
    const auto image = SymbolImage::named("magnifyingglass", { 12, FontWeight::Regular });
    ASSERT_TRUE(image.has_value());
    EXPECT_DOUBLE_EQ(TextWidth::symbol("magnifyingglass", 12), image->size().width);
    EXPECT_DOUBLE_EQ(TextWidth::symbol("no.such.symbol", 12), 12);
}

TEST_F(KitTextWidthTest, KindsAreRememberedApart)
{
    const std::size_t before = TextWidth::cachedCount();
    static_cast<void>(TextWidth::text("42 kinds", 11.5));
    static_cast<void>(TextWidth::monospacedDigits("42 kinds"));
    static_cast<void>(TextWidth::symbol("42 kinds", 11.5));
    EXPECT_EQ(TextWidth::cachedCount(), before + 3);
    static_cast<void>(TextWidth::text("42 kinds", 11.5));
    static_cast<void>(TextWidth::symbol("42 kinds", 11.5));
    EXPECT_EQ(TextWidth::cachedCount(), before + 3);
}

TEST_F(KitTextWidthTest, NegativeZeroIsZero)
{
    const std::size_t before = TextWidth::cachedCount();
    static_cast<void>(TextWidth::symbol("zero size", 0.0));
    static_cast<void>(TextWidth::symbol("zero size", -0.0));
    EXPECT_EQ(TextWidth::cachedCount(), before + 1);
}

TEST_F(KitTextWidthTest, TheMemoryIsEmptiedWholeWhenFull)
{
    // Fill it to the limit with distinct symbol names (no shaping needed).
    for (std::size_t i = TextWidth::cachedCount(); i < TextWidth::cacheLimit; ++i)
        static_cast<void>(TextWidth::symbol("filler " + std::to_string(i), 9));
    ASSERT_EQ(TextWidth::cachedCount(), TextWidth::cacheLimit);
    static_cast<void>(TextWidth::symbol("one more", 9));
    EXPECT_EQ(TextWidth::cachedCount(), 1U);
}

} // namespace
} // namespace quix::app
