// Figures measure their text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/Figures.h"

#include "QuixKit/Palette.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix::app {
namespace {

using QuixKit::ChartHeader;
using QuixKit::Figure;
using QuixKit::Line;
using QuixKit::StatTileContent;

// A view of a fixed size.
class SizedView : public View {
public:
    SizedView(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }
    [[nodiscard]] Size fittingSize() const override { return size_; }

private:
    Size size_;
};

bool hasInk(const Image& image)
{
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = 0; x < image.pixelsWide(); ++x) {
            if (image.pixelAt(x, y).alpha != 0)
                return true;
        }
    }
    return false;
}

class KitFiguresTest : public testing::Test {
protected:
    KitFiguresTest() { ensureTextApplication(); }
    static double lineHeight(const Font& font) { return font.lineHeight(); }
};

TEST_F(KitFiguresTest, FigureIsValueTitleAndWrappedCaption)
{
    const double value15 = lineHeight(Font::systemFont(15, FontWeight::Semibold));
    const double value21 = lineHeight(Font::systemFont(21, FontWeight::Semibold));
    const double title = lineHeight(Font::systemFont(11.5));
    const Font captionFont = Font::systemFont(10.5, FontWeight::Medium);

    Figure plain("1,204", "Requests");
    EXPECT_DOUBLE_EQ(plain.heightForWidth(120), value15 + 2 + title);
    EXPECT_EQ(plain.intrinsicContentSize(), (Size { noIntrinsicMetric, value15 + 2 + title }));
    EXPECT_EQ(plain.accessibility().role, AccessibilityRole::Group);
    EXPECT_EQ(plain.accessibility().label, "1,204, Requests");
    EXPECT_EQ(plain.valueLine().color, QuixKit::ink());

    const std::string caption = "Counted from the requests captured while the inspector was open";
    Figure large("$3.20", "Spent", caption, true, true, true);
    const std::size_t lines = QuixKit::wrappedLines(caption, captionFont, 120).size();
    ASSERT_GT(lines, 1U);
    EXPECT_DOUBLE_EQ(large.heightForWidth(120),
        value21 + 2 + title + static_cast<double>(lines) * lineHeight(captionFont) + 2);
    EXPECT_EQ(large.valueLine().color, QuixKit::warning());
    EXPECT_EQ(large.accessibility().label, "$3.20, Spent, " + caption);
    // Without a width it is measured at 200.
    EXPECT_DOUBLE_EQ(large.intrinsicContentSize().height, large.heightForWidth(200));
    large.setFrame({ 0, 0, 120, large.heightForWidth(120) });
    EXPECT_DOUBLE_EQ(large.intrinsicContentSize().height, large.heightForWidth(120));
    EXPECT_TRUE(hasInk(renderToImage(large, 2, Appearance::aqua())));
}

TEST_F(KitFiguresTest, ChartHeaderLeavesRoomForItsAccessoryOnTheTitlesBaseline)
{
    const double title = lineHeight(Font::systemFont(11.5, FontWeight::Semibold));
    const Font subtitleFont = Font::systemFont(10.5, FontWeight::Medium);
    const std::string subtitle = "Tokens sent and received per request over the last seven days";

    ChartHeader bare("Usage");
    EXPECT_DOUBLE_EQ(bare.heightForWidth(300), title);
    EXPECT_EQ(bare.accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(bare.accessibility().label, "Usage");

    const auto accessory = std::make_shared<QuixKit::TextLine>(Line { "7 days", Font::systemFont(11), QuixKit::ink() });
    ChartHeader header("Usage", subtitle, accessory);
    EXPECT_EQ(header.accessibility().label, "Usage, " + subtitle);
    const double room = accessory->fittingSize().width + 8;
    const std::size_t lines = QuixKit::wrappedLines(subtitle, subtitleFont, 240 - room).size();
    EXPECT_DOUBLE_EQ(header.heightForWidth(240), title + static_cast<double>(lines) * lineHeight(subtitleFont) + 1);
    EXPECT_DOUBLE_EQ(header.intrinsicContentSize().height, header.heightForWidth(300));

    header.setFrame({ 0, 0, 240, 60 });
    header.layout();
    EXPECT_DOUBLE_EQ(header.textWidth(), 240 - room);
    const Size fitting = accessory->fittingSize();
    const double baselineGap
        = Font::systemFont(11.5, FontWeight::Semibold).ascender() - Font::systemFont(11).ascender();
    const double scale = header.backingScaleFactor();
    EXPECT_EQ(accessory->frame(),
        (Rect { 240 - fitting.width, std::round(baselineGap * scale) / scale, fitting.width, fitting.height }));

    // An accessory without text keeps its top on the title's baseline.
    const auto box = std::make_shared<SizedView>(30, 10);
    ChartHeader boxed("Usage", std::nullopt, box);
    boxed.setFrame({ 0, 0, 200, 30 });
    boxed.layout();
    EXPECT_DOUBLE_EQ(boxed.textWidth(), 200 - 38);
    EXPECT_DOUBLE_EQ(box->frame().minX(), 170);
}

TEST_F(KitFiguresTest, StatTileReservesTwoCaptionLines)
{
    const Font titleFont = Font::systemFont(10.5, FontWeight::Medium);
    const Font valueFont = Font::monospacedDigitSystemFont(20, FontWeight::Semibold);
    const Font captionFont = Font::systemFont(11.5);

    StatTileContent bare("Requests", "1,204");
    EXPECT_EQ(bare.titleLine().shownText(), "REQUESTS");
    EXPECT_DOUBLE_EQ(bare.titleLine().tracking, 0.5);
    EXPECT_TRUE(bare.valueLine().font.hasMonospacedDigits());
    EXPECT_DOUBLE_EQ(bare.captionHeight(200), 0);
    EXPECT_DOUBLE_EQ(bare.heightForWidth(200), lineHeight(titleFont) + 6 + lineHeight(valueFont));
    EXPECT_EQ(bare.accessibility().role, AccessibilityRole::Group);
    EXPECT_EQ(bare.accessibility().label, "Requests, 1,204");

    StatTileContent captioned("Cost", "$12.40", std::string("today"), std::string("dollarsign.circle"),
        QuixTone::accent);
    // One line of caption still keeps two.
    EXPECT_DOUBLE_EQ(captioned.captionHeight(200), 2 * lineHeight(captionFont));
    const std::string long_caption = "Across every chat of every workspace, the cached input counted at its price";
    StatTileContent wrapping("Cost", "$12.40", long_caption);
    EXPECT_DOUBLE_EQ(wrapping.captionHeight(120),
        2 * std::ceil(captionFont.ascender() - captionFont.descender() + captionFont.leading()));
    EXPECT_DOUBLE_EQ(captioned.heightForWidth(200),
        lineHeight(titleFont) + 6 + lineHeight(valueFont) + 2 * lineHeight(captionFont) + 6);
    EXPECT_EQ(captioned.accessibility().label, "Cost, $12.40, today");

    // A narrow tile shrinks its value, never below 60 %.
    const double narrow = captioned.heightForWidth(20);
    EXPECT_LT(narrow, captioned.heightForWidth(200));
    EXPECT_GE(narrow, lineHeight(titleFont) + 6 + lineHeight(valueFont.withSize(12)) + 2 * lineHeight(captionFont) + 6);

    wrapping.setFrame({ 0, 0, 120, wrapping.heightForWidth(120) });
    EXPECT_DOUBLE_EQ(wrapping.intrinsicContentSize().height, wrapping.heightForWidth(120));
    EXPECT_TRUE(hasInk(renderToImage(wrapping, 2, Appearance::aqua())));
}

TEST_F(KitFiguresTest, StatTileIsACardWithPadding)
{
    const auto tile = QuixKit::statTile("Requests", "1,204");
    EXPECT_EQ(tile->padding, (EdgeInsets { 12, 12, 12, 12 }));
    EXPECT_EQ(tile->cornerRadius, std::optional<double>(14));
    ASSERT_TRUE(tile->fillColor.has_value());
    EXPECT_EQ(*tile->fillColor, QuixKit::surface());
    EXPECT_EQ(*tile->strokeColor, QuixKit::hairline());
    ASSERT_NE(dynamic_cast<StatTileContent*>(tile->content().get()), nullptr);
    EXPECT_DOUBLE_EQ(tile->heightForWidth(224), dynamic_cast<StatTileContent&>(*tile->content()).heightForWidth(200) + 24);
}

} // namespace
} // namespace quix::app
