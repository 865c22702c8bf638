// Wrapping measures text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/Wrap.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"
#include "QuixKit/TextRows.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::Line;

class Observing : public View, public QuixKit::SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++heard; }
    int heard { 0 };
};

// The rows of an image holding ink.
int inkedRows(const Image& image)
{
    int rows = 0;
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = 0; x < image.pixelsWide(); ++x) {
            if (image.pixelAt(x, y).alpha != 0) {
                ++rows;
                break;
            }
        }
    }
    return rows;
}

class KitWrapTest : public testing::Test {
protected:
    KitWrapTest() { ensureTextApplication(); }
    const Font font = Font::systemFont(11.5);
};

TEST_F(KitWrapTest, EmptyTextIsOneEmptyLine)
{
    EXPECT_TRUE(QuixKit::wrapText("", font, 100).empty());
    EXPECT_EQ(QuixKit::wrappedLines("", font, 100), (std::vector<std::string> { "" }));
    QuixKit::WrappedText view("", font, QuixKit::ink());
    EXPECT_DOUBLE_EQ(view.heightForWidth(100), font.lineHeight());
}

TEST_F(KitWrapTest, ATrailingLineFeedAddsAnEmptyLine)
{
    const auto ranges = QuixKit::wrapText("abc\n", font, 200);
    ASSERT_EQ(ranges.size(), 2U);
    EXPECT_EQ(ranges[0], (TextRange { 0, 4 }));
    EXPECT_EQ(ranges[1], (TextRange { 4, 0 }));
    EXPECT_EQ(QuixKit::wrappedLines("abc\n", font, 200), (std::vector<std::string> { "abc", "" }));
    EXPECT_DOUBLE_EQ(QuixKit::WrappedText("abc\n", font, QuixKit::ink()).heightForWidth(200), 2 * font.lineHeight());
}

TEST_F(KitWrapTest, WrapsAtWordsWithoutTrailingSpaces)
{
    const std::string text = "Refactor the parser   module";
    const double word = Line { "Refactor the parser", font, QuixKit::ink() }.width();
    const auto lines = QuixKit::wrappedLines(text, font, word + 4);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "Refactor the parser");
    EXPECT_EQ(lines[1], "module");
    // No room at all is laid out at one point: a character a line.
    EXPECT_EQ(QuixKit::wrappedLines("abc", font, 0).size(), 3U);
    EXPECT_EQ(QuixKit::wrappedLines("abc", font, -5), QuixKit::wrappedLines("abc", font, 1));
}

TEST_F(KitWrapTest, TheCacheIsEmptiedWholeWhenFull)
{
    (void)QuixKit::wrapText("warm", font, 10);
    // Fill past the limit with distinct widths.
    for (int i = 0; QuixKit::wrapCacheSize() <= 512; ++i)
        (void)QuixKit::wrapText("fill", font, 1000 + i);
    EXPECT_EQ(QuixKit::wrapCacheSize(), 513U);
    (void)QuixKit::wrapText("fill", font, 1000); // a hit changes nothing
    EXPECT_EQ(QuixKit::wrapCacheSize(), 513U);
    (void)QuixKit::wrapText("one more", font, 10);
    EXPECT_EQ(QuixKit::wrapCacheSize(), 1U);
}

TEST_F(KitWrapTest, FittedLinesShrinkInQuarterPointsDownToTheMinimum)
{
    const Line line { "1,234,567 tokens", Font::systemFont(20, FontWeight::Semibold), QuixKit::ink() };
    EXPECT_EQ(QuixKit::fittedLine(line, line.width() + 1, 0.6), line);
    const Line fitted = QuixKit::fittedLine(line, line.width() * 0.8, 0.6);
    EXPECT_LT(fitted.font.pointSize(), 20);
    EXPECT_GE(fitted.font.pointSize(), 12);
    EXPECT_DOUBLE_EQ(fitted.font.pointSize() * 4, std::floor(fitted.font.pointSize() * 4));
    EXPECT_LE(fitted.width(), line.width() * 0.8 + 0.01);
    EXPECT_EQ(fitted.text, line.text);
    EXPECT_EQ(fitted.font.weight(), FontWeight::Semibold);
    // Far too narrow: the minimum scale and no less.
    EXPECT_DOUBLE_EQ(QuixKit::fittedLine(line, 10, 0.6).font.pointSize(), 12);
}

TEST_F(KitWrapTest, ALineLimitCutsTheLastLineAtItsParagraph)
{
    const std::string text = "First paragraph\nSecond paragraph";
    QuixKit::WrappedText view(text, font, QuixKit::ink());
    view.setFrame({ 0, 0, 300, 100 });
    EXPECT_DOUBLE_EQ(view.heightForWidth(300), 2 * font.lineHeight());
    const Image all = renderToImage(view, 2, Appearance::aqua());
    const Image one = renderImage({ 300, 100 }, 2, GraphicsContext::Orientation::Flipped,
        [&](GraphicsContext& context) {
            const double height = QuixKit::drawWrappedText(context, text, font, QuixKit::ink(), 1, { 0, 0, 300, 100 });
            EXPECT_DOUBLE_EQ(height, font.lineHeight());
        },
        Appearance::aqua());
    EXPECT_GT(inkedRows(all), inkedRows(one));
    EXPECT_GT(inkedRows(one), 0);
}

TEST_F(KitWrapTest, WrappedTextTellsTheSizeChainOnlyOfANewText)
{
    const auto observer = std::make_shared<Observing>(Rect { 0, 0, 200, 100 });
    const auto view = std::make_shared<QuixKit::WrappedText>("Hello", font, QuixKit::ink());
    observer->addSubview(view);
    EXPECT_EQ(view->accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(view->accessibility().value, "Hello");
    view->setText("Hello");
    EXPECT_EQ(observer->heard, 0);
    view->setText("Hello again");
    EXPECT_EQ(observer->heard, 1);
    EXPECT_EQ(view->accessibility().value, "Hello again");
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(*view, 200), font.lineHeight());
}

TEST_F(KitWrapTest, SelectableTextIsAReadOnlyTransparentWrappingField)
{
    QuixKit::SelectableText text("Commit 1a2b3c", font, QuixKit::secondaryInk());
    EXPECT_FALSE(text.isEditable());
    EXPECT_TRUE(text.isSelectable());
    EXPECT_TRUE(text.acceptsFirstResponder());
    EXPECT_FALSE(text.isBordered());
    EXPECT_FALSE(text.isBezeled());
    EXPECT_FALSE(text.drawsBackground());
    EXPECT_FALSE(text.backgroundColor().has_value());
    EXPECT_EQ(text.textContainerInset(), Size(2, 0));
    EXPECT_EQ(text.font(), font);
    EXPECT_EQ(text.textFont(), font);
    EXPECT_EQ(text.textColor().resolved(Appearance::aqua()), QuixKit::secondaryInk().resolved(Appearance::aqua()));
    EXPECT_EQ(text.stringValue(), "Commit 1a2b3c");
    EXPECT_EQ(text.frame(), Rect {});
    EXPECT_DOUBLE_EQ(text.intrinsicContentSize().width, noIntrinsicMetric);
    EXPECT_DOUBLE_EQ(text.intrinsicContentSize().height, noIntrinsicMetric);

    // The reader cannot change it.
    text.selectAll();
    text.insertText("x");
    EXPECT_EQ(text.stringValue(), "Commit 1a2b3c");
}

TEST_F(KitWrapTest, SelectableTextIsAsTallAsItsWrappedLines)
{
    const std::string paragraph = "The quick brown fox jumps over the lazy dog and keeps running far away";
    struct Case {
        const char* name;
        std::string text;
        double width;
    };
    const Case cases[] = {
        { "empty", "", 100 },
        { "three letters and a line feed", "abc\n", 100 },
        { "a wrapping paragraph", paragraph, 90 },
        { "no width", "a b", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuixKit::SelectableText text(c.text, font, QuixKit::ink());
        const auto lines = static_cast<double>(QuixKit::wrappedLines(c.text, font, c.width).size());
        EXPECT_DOUBLE_EQ(text.heightForWidth(c.width), lines * font.lineHeight());
        EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(text, c.width), lines * font.lineHeight());
    }
    QuixKit::SelectableText empty("", font, QuixKit::ink());
    EXPECT_DOUBLE_EQ(empty.heightForWidth(100), font.lineHeight());
    QuixKit::SelectableText ended("abc\n", font, QuixKit::ink());
    EXPECT_DOUBLE_EQ(ended.heightForWidth(100), 2 * font.lineHeight());
}

TEST_F(KitWrapTest, SelectableTextLaysItsLinesOutAsMeasured)
{
    const std::string paragraph = "The quick brown fox jumps over the lazy dog and keeps running far away";
    QuixKit::SelectableText text(paragraph, font, QuixKit::ink());
    const double width = 90;
    // The text container is the width less the two insets.
    text.setFrame({ 0, 0, width + 4, text.heightForWidth(width) });
    EXPECT_GT(text.heightForWidth(width), font.lineHeight());
    EXPECT_EQ(text.lineFragmentRects().size(), QuixKit::wrappedLines(paragraph, font, width).size());
    EXPECT_NEAR(text.usedHeight(), text.heightForWidth(width), 0.5);
}

TEST_F(KitWrapTest, SelectableTextTakesANewTextInItsFont)
{
    QuixKit::SelectableText text("one", font, QuixKit::ink());
    text.setText("one two three four five six seven eight nine ten");
    EXPECT_EQ(text.stringValue(), "one two three four five six seven eight nine ten");
    EXPECT_EQ(text.font(), font);
    EXPECT_DOUBLE_EQ(text.heightForWidth(60),
        static_cast<double>(QuixKit::wrappedLines(text.stringValue(), font, 60).size()) * font.lineHeight());
}

TEST_F(KitWrapTest, KitTextRowsUseTheSelectableText)
{
    const auto view = QuixKit::makeSelectableText("value", font, QuixKit::ink());
    EXPECT_NE(dynamic_cast<QuixKit::SelectableText*>(view.get()), nullptr);
    EXPECT_EQ(view->string(), "value");
}

TEST_F(KitWrapTest, APopoverControllerIsTransientAndSizedToItsView)
{
    class Sized : public View {
    public:
        using View::View;
        [[nodiscard]] Size intrinsicContentSize() const override { return { 310, 148 }; }
    };
    const auto popover = QuixKit::popoverController(std::make_shared<Sized>(Rect {}));
    EXPECT_EQ(popover->behavior, Popover::Behavior::Transient);
    EXPECT_EQ(popover->contentSize, Size(310, 148));
    EXPECT_FALSE(popover->isShown());
}

} // namespace
} // namespace quix::app
