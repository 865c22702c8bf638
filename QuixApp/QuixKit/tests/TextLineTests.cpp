// Kit text lines measure and draw text: these tests share the text
// application (see TextDrawingTests.cpp).
#include "QuixKit/TextLine.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix::app {
namespace {

using QuixKit::Line;

class Observing : public View, public QuixKit::SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++heard; }
    int heard { 0 };
};

// The last column with ink, or −1.
int lastInkedColumn(const Image& image)
{
    for (int x = image.pixelsWide() - 1; x >= 0; --x) {
        for (int y = 0; y < image.pixelsHigh(); ++y) {
            if (image.pixelAt(x, y).alpha != 0)
                return x;
        }
    }
    return -1;
}

class KitTextLineTest : public testing::Test {
protected:
    KitTextLineTest() { ensureTextApplication(); }

    static Line line(std::string text) { return Line { std::move(text), Font::systemFont(13), QuixKit::ink() }; }
};

TEST_F(KitTextLineTest, IsItsTextsPixelRoundedWidthAndOneLineHigh)
{
    QuixKit::TextLine label(line("Retention"));
    const double scale = label.backingScaleFactor();
    const double width = line("Retention").width();
    ASSERT_GT(width, 30);
    EXPECT_EQ(label.intrinsicContentSize(), (Size { std::ceil(width * scale) / scale, Font::systemFont(13).lineHeight() }));
    EXPECT_TRUE(label.isFlipped());
    EXPECT_EQ(label.truncation, TruncationType::End);
    EXPECT_EQ(label.accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(label.accessibility().value, "Retention");

    EXPECT_DOUBLE_EQ(line("").width(), 0);
    // Upper case is measured as shown; tracking adds after each character.
    Line upper = line("straße");
    upper.uppercased = true;
    EXPECT_EQ(upper.shownText(), "STRASSE");
    EXPECT_DOUBLE_EQ(upper.width(), line("STRASSE").width());
    Line tracked = line("abc");
    tracked.tracking = 2;
    EXPECT_NEAR(tracked.width(), line("abc").width() + 6, 0.01);
}

TEST_F(KitTextLineTest, OnlyAChangedLineRemeasuresAndTellsTheSizeChain)
{
    const auto observer = std::make_shared<Observing>(Rect { 0, 0, 200, 40 });
    const auto label = std::make_shared<QuixKit::TextLine>(line("Days"));
    observer->addSubview(label);
    observer->setNeedsLayout(false);

    label->setLine(line("Days"));
    EXPECT_EQ(observer->heard, 0);
    EXPECT_FALSE(observer->needsLayout());

    struct Case {
        const char* name;
        Line changed;
    };
    Line uppercased = line("Days");
    uppercased.uppercased = true;
    Line tracked = line("Days");
    tracked.tracking = 1;
    Line recoloured = line("Days");
    recoloured.color = QuixKit::secondaryInk();
    Line bigger = line("Days");
    bigger.font = Font::systemFont(15);
    const Case cases[] = { { "text", line("Weeks") }, { "uppercased", uppercased }, { "tracking", tracked },
        { "colour", recoloured }, { "font", bigger } };
    int heard = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label->setLine(line("Days"));
        heard = observer->heard;
        label->setLine(c.changed);
        EXPECT_EQ(observer->heard, heard + 1);
        EXPECT_TRUE(observer->needsLayout());
    }
    // The raw text, not as shown.
    label->setLine(uppercased);
    EXPECT_EQ(label->accessibility().value, "Days");
}

TEST_F(KitTextLineTest, ANarrowLineIsCutWhereAsked)
{
    const std::string text = "Refactor the parser module for streaming";
    QuixKit::TextLine label(line(text));
    label.setFrame({ 0, 0, 90, 20 });
    const Image end = renderToImage(label, 2, Appearance::aqua());
    const int endLast = lastInkedColumn(end);
    EXPECT_GT(endLast, 0);
    EXPECT_LT(endLast, 90 * 2);

    label.truncation = TruncationType::Middle;
    label.setNeedsDisplay();
    const Image middle = renderToImage(label, 2, Appearance::aqua());
    EXPECT_LT(lastInkedColumn(middle), 90 * 2);
    EXPECT_NE(end.pixelAt(endLast - 30, 20), middle.pixelAt(endLast - 30, 20));

    // With room, nothing is cut: the whole text is wider than the narrow cut.
    label.setFrame({ 0, 0, 400, 20 });
    EXPECT_GT(lastInkedColumn(renderToImage(label, 2, Appearance::aqua())), 90 * 2);
}

TEST_F(KitTextLineTest, ClicksReachTheViewBeneath)
{
    const auto container = std::make_shared<View>(Rect { 0, 0, 200, 40 });
    const auto label = std::make_shared<QuixKit::TextLine>(line("Days"));
    label->setFrame({ 0, 0, 100, 20 });
    container->addSubview(label);
    EXPECT_EQ(container->hitTest({ 10, 10 }), container.get());
}

} // namespace
} // namespace quix::app
