// Shell stacks measure texts with the bundled fonts: these tests share the
// text application (see TextDrawingTests.cpp).
#include "QuixKit/ShellStack.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ShellText.h"
#include "QuixKit/TextLine.h"

#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::ShellItem;
using QuixKit::ShellStack;
using Axis = ShellStack::Axis;
using Alignment = ShellStack::Alignment;
using ItemSize = ShellItem::Size;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

// A view of a fixed intrinsic size.
class Sized : public View {
public:
    Sized(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }

private:
    Size size_;
};

// Counts the size changes reported from below.
class Observer : public View, public QuixKit::SizeObserver {
public:
    Observer()
        : View(Rect {})
    {
    }
    void descendantSizeDidChange() override { ++changes; }
    int changes { 0 };
};

class KitShellStackTest : public testing::Test, private TextApplication {
protected:
    static std::shared_ptr<Sized> sized(double width, double height = 10)
    {
        return std::make_shared<Sized>(width, height);
    }
    static ShellStack row(std::vector<ShellItem> items, double spacing = 0)
    {
        return ShellStack(Axis::horizontal, std::nullopt, std::move(items), spacing);
    }
};

TEST_F(KitShellStackTest, FlexibleItemsOfOnePriorityAreServedCheapestFirst)
{
    const auto small = sized(50);
    const auto large = sized(400);
    for (const bool smallFirst : { true, false }) {
        SCOPED_TRACE(smallFirst ? "small first" : "large first");
        std::vector<ShellItem> items { { small, ItemSize::flexible() }, { large, ItemSize::flexible() } };
        if (!smallFirst)
            std::swap(items[0], items[1]);
        const std::vector<double> lengths = row(items).mainLengths(300);
        EXPECT_EQ(lengths, (smallFirst ? std::vector<double> { 50, 250 } : std::vector<double> { 250, 50 }));
    }
}

TEST_F(KitShellStackTest, AHigherPriorityIsServedFirst)
{
    const ShellStack stack = row({ { sized(200), ItemSize::flexible(), 0 }, { sized(200), ItemSize::flexible(), 1 } });
    EXPECT_EQ(stack.mainLengths(300), (std::vector<double> { 100, 200 }));
}

TEST_F(KitShellStackTest, AFlexibleTextLineTakesItsTruncatedWidth)
{
    const Font font = Font::systemFont(13);
    std::string text = "A status line";
    while (QuixKit::Line { text, font, QuixKit::ink() }.width() < 250)
        text += " that goes on";
    const auto line = std::make_shared<QuixKit::TextLine>(QuixKit::Line { text, font, QuixKit::ink() });
    const ShellStack stack = row(
        { { sized(100), ItemSize::fixed(100) }, { line, ItemSize::flexible() }, { nullptr, ItemSize::fill() } }, 8);
    const std::vector<double> lengths = stack.mainLengths(300);
    ASSERT_EQ(lengths.size(), 3U);
    EXPECT_DOUBLE_EQ(lengths[0], 100);
    const double cut = QuixKit::truncatedLineWidth(line->line(), TruncationType::End, 184, 2);
    EXPECT_DOUBLE_EQ(lengths[1], std::min(cut, 184.0));
    EXPECT_DOUBLE_EQ(lengths[2], 184 - lengths[1]);
}

TEST_F(KitShellStackTest, SpacersAndFillsShareTheLeftover)
{
    const ShellStack stack = row({ { sized(40), ItemSize::natural() }, ShellItem::spacer(8),
        { sized(60), ItemSize::natural() }, { nullptr, ItemSize::fill() } });
    // 200 − 40 − 60 − 8 = 92, halved.
    EXPECT_EQ(stack.mainLengths(200), (std::vector<double> { 40, 54, 60, 46 }));
    // Fixed and natural items overflow; the others get nothing.
    EXPECT_EQ(stack.mainLengths(50), (std::vector<double> { 40, 8, 60, 0 }));
    EXPECT_DOUBLE_EQ(stack.naturalWidth(), 108);
}

TEST_F(KitShellStackTest, LaysOutARowCentredWithInsetsAndPadding)
{
    const auto a = sized(30, 10);
    const auto b = sized(20, 25);
    ShellStack stack(Axis::horizontal, std::nullopt,
        { { a, ItemSize::natural(), 0, { 1, 2, 3, 4 } }, { b, ItemSize::fixed(20) } }, 6, { 5, 7, 5, 7 });
    EXPECT_EQ(stack.alignment(), Alignment::center);
    EXPECT_DOUBLE_EQ(stack.naturalWidth(), 36 + 6 + 20 + 14);
    EXPECT_DOUBLE_EQ(stack.heightForWidth(200), 25 + 10);
    stack.setFrame({ 0, 0, 200, 45 });
    stack.layout();
    // Cross length 35; item a is 14 high with its insets: (35 − 14) / 2.
    EXPECT_EQ(a->frame(), Rect(7 + 2, 5 + 10.5 + 1, 30, 10));
    EXPECT_EQ(b->frame(), Rect(7 + 36 + 6, 5 + 5, 20, 25));
}

TEST_F(KitShellStackTest, FirstBaselinesMeet)
{
    const Font small = Font::systemFont(13);
    const Font large = Font::systemFont(20);
    const auto a = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "Cost", small, QuixKit::ink() });
    const auto b = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "$4.20", large, QuixKit::ink() });
    ShellStack stack(Axis::horizontal, Alignment::firstBaseline, { { a, ItemSize::natural() }, { b, ItemSize::natural() } }, 4);
    const double ascent = std::max(QuixKit::Line::baseline(small), QuixKit::Line::baseline(large));
    const double descent = std::max(QuixKit::Line::lineHeight(small) - QuixKit::Line::baseline(small),
        QuixKit::Line::lineHeight(large) - QuixKit::Line::baseline(large));
    EXPECT_DOUBLE_EQ(stack.heightForWidth(300), ascent + descent);
    stack.setFrame({ 0, 0, 300, 60 });
    stack.layout();
    const double baselineA = a->frame().minY() + QuixKit::Line::baseline(small);
    const double baselineB = b->frame().minY() + QuixKit::Line::baseline(large);
    EXPECT_NEAR(baselineA, baselineB, 0.5);
    // Centred in the taller stack.
    EXPECT_NEAR(std::min(a->frame().minY(), b->frame().minY()), (60 - ascent - descent) / 2, 0.5);
}

TEST_F(KitShellStackTest, AColumnSpacerTakesTheExtraHeightOnlyInLayout)
{
    const auto top = sized(50, 20);
    const auto bottom = sized(80, 30);
    ShellStack stack(Axis::vertical, std::nullopt,
        { { top, ItemSize::natural() }, ShellItem::spacer(10), { bottom, ItemSize::fixed(60) } }, 4, { 2, 3, 2, 3 });
    EXPECT_EQ(stack.alignment(), Alignment::leading);
    EXPECT_DOUBLE_EQ(stack.heightForWidth(200), 2 + 20 + 4 + 10 + 4 + 30 + 2);
    // A fixed cell counts its length, not its view.
    EXPECT_DOUBLE_EQ(stack.naturalWidth(), 60 + 6);
    stack.setFrame({ 0, 0, 200, 172 });
    stack.layout();
    EXPECT_EQ(top->frame(), Rect(3, 2, 50, 20));
    EXPECT_EQ(bottom->frame(), Rect(3, 2 + 20 + 4 + 110 + 4, 60, 30));
    EXPECT_DOUBLE_EQ(stack.heightForWidth(200), 72);
}

TEST_F(KitShellStackTest, ColumnAlignmentPlacesNarrowCells)
{
    struct Case {
        Alignment alignment;
        double x;
    };
    for (const Case& c : { Case { Alignment::leading, 0 }, Case { Alignment::center, 35 }, Case { Alignment::trailing, 70 },
             Case { Alignment::bottom, 70 }, Case { Alignment::firstBaseline, 0 } }) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        const auto view = sized(30, 10);
        ShellStack stack(Axis::vertical, c.alignment, { { view, ItemSize::natural() } });
        stack.setFrame({ 0, 0, 100, 10 });
        stack.layout();
        EXPECT_DOUBLE_EQ(view->frame().minX(), c.x);
    }
}

TEST_F(KitShellStackTest, HiddenItemsTakeNeitherRoomNorSpacing)
{
    const auto a = sized(10, 10);
    const auto b = sized(10, 10);
    const auto c = sized(10, 10);
    ShellStack stack(Axis::vertical, std::nullopt,
        { { a, ItemSize::natural() }, { b, ItemSize::natural() }, { c, ItemSize::natural() } }, 5);
    EXPECT_DOUBLE_EQ(stack.heightForWidth(100), 40);
    b->setHidden(true);
    // Cached until told.
    EXPECT_DOUBLE_EQ(stack.heightForWidth(100), 40);
    stack.invalidateLayout();
    EXPECT_DOUBLE_EQ(stack.heightForWidth(100), 25);
    EXPECT_DOUBLE_EQ(ShellStack(Axis::vertical, std::nullopt, {}, 5, { 3, 0, 4, 0 }).heightForWidth(50), 7);
    EXPECT_DOUBLE_EQ(ShellStack(Axis::horizontal, std::nullopt, {}, 5, { 3, 0, 4, 0 }).heightForWidth(50), 7);
}

TEST_F(KitShellStackTest, TheHeightCacheHoldsAtMostNineWidths)
{
    ShellStack stack(Axis::vertical, std::nullopt, { { sized(10, 10), ItemSize::natural() } });
    for (int width = 1; width <= 9; ++width)
        (void)stack.heightForWidth(width);
    EXPECT_EQ(stack.cachedHeightCount(), 9U);
    (void)stack.heightForWidth(10);
    EXPECT_EQ(stack.cachedHeightCount(), 1U);

    // A resize keeps what was measured by width and only asks for layout.
    stack.layout();
    stack.setFrame({ 0, 0, 120, 30 });
    EXPECT_EQ(stack.cachedHeightCount(), 1U);
    EXPECT_TRUE(stack.needsLayout());
}

TEST_F(KitShellStackTest, NewItemsKeepTheViewsThatStay)
{
    const auto a = sized(10, 10);
    const auto b = sized(20, 10);
    const auto c = sized(30, 10);
    ShellStack stack = row({ { a, ItemSize::natural() }, { b, ItemSize::natural() } });
    stack.setItems({ { b, ItemSize::natural() }, { a, ItemSize::natural() }, { c, ItemSize::natural() } });
    EXPECT_EQ(stack.subviews(), (std::vector<std::shared_ptr<View>> { a, b, c }));
    stack.setFrame({ 0, 0, 60, 10 });
    stack.layout();
    EXPECT_DOUBLE_EQ(b->frame().minX(), 0);
    EXPECT_DOUBLE_EQ(a->frame().minX(), 20);
    stack.setItems({ { c, ItemSize::natural() } });
    EXPECT_EQ(stack.subviews(), (std::vector<std::shared_ptr<View>> { c }));
    EXPECT_EQ(a->superview(), nullptr);
}

TEST_F(KitShellStackTest, ATextChangeInsideEmptiesTheCachesAndGoesOnUp)
{
    auto observer = std::make_shared<Observer>();
    const Font font = Font::systemFont(13);
    const auto text = std::make_shared<QuixKit::ShellText>("Short", font, QuixKit::ink(), 1);
    auto stack = std::make_shared<ShellStack>(Axis::vertical, std::nullopt,
        std::vector<ShellItem> { { text, ItemSize::natural() } });
    observer->addSubview(stack);
    const double before = stack->naturalWidth();
    text->setText("A much longer text than before", QuixKit::ink());
    EXPECT_GT(stack->naturalWidth(), before);
    EXPECT_EQ(observer->changes, 1);
    stack->setSpacing(4);
    EXPECT_EQ(observer->changes, 2);
}

} // namespace
} // namespace quix::app
