// The pager's buttons measure their titles: these tests share the text
// application (see TextDrawingTests.cpp).
#include "QuixKit/FlowView.h"
#include "QuixKit/Pager.h"

#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <memory>

namespace quix::app {
namespace {

using QuixKit::FlowView;
using QuixKit::Pager;

constexpr double unbounded = std::numeric_limits<double>::infinity();

// A view of a fixed intrinsic size.
class Sized : public View {
public:
    Sized(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }
    [[nodiscard]] Size fittingSize() const override { return size_; }

private:
    Size size_;
};

// Text-like: wide by nature, taller when narrower (8000 ÷ width).
class Wrapping : public View, public QuixKit::WidthSizing {
public:
    explicit Wrapping(double width)
        : View(Rect {})
        , width_(width)
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return { width_, 8000 / width_ }; }
    [[nodiscard]] double heightForWidth(double width) const override { return 8000 / width; }

private:
    double width_;
};

TEST(KitFlowView, WithoutVisibleSubviewsMeasuresNothing)
{
    FlowView flow;
    EXPECT_DOUBLE_EQ(flow.spacing, 6);
    EXPECT_DOUBLE_EQ(flow.rowSpacing, 6);
    EXPECT_FALSE(flow.reportsUsedWidth);
    EXPECT_TRUE(flow.isFlipped());
    const auto hidden = std::make_shared<Sized>(50, 20);
    hidden->setHidden(true);
    hidden->setFrame({ 1, 2, 3, 4 });
    flow.addSubview(hidden);
    EXPECT_EQ(flow.layoutRows(false, unbounded), Size(0, 0));
    EXPECT_EQ(flow.layoutRows(true, 200), Size(200, 0));
    EXPECT_EQ(hidden->frame(), Rect(1, 2, 3, 4));
}

TEST(KitFlowView, WrapsLikeWords)
{
    FlowView flow(Rect(0, 0, 160, 0));
    const auto a = std::make_shared<Sized>(50, 20);
    const auto b = std::make_shared<Sized>(50, 24);
    const auto c = std::make_shared<Sized>(50, 18);
    flow.addSubview(a);
    flow.addSubview(b);
    flow.addSubview(c);
    EXPECT_TRUE(flow.needsLayout());
    flow.layout();
    EXPECT_EQ(a->frame(), Rect(0, 0, 50, 20));
    EXPECT_EQ(b->frame(), Rect(56, 0, 50, 24));
    EXPECT_EQ(c->frame(), Rect(0, 30, 50, 18));
    EXPECT_DOUBLE_EQ(flow.heightForWidth(160), 24 + 6 + 18);
    EXPECT_EQ(flow.intrinsicContentSize(), Size(160, 48));
    // Unbounded, all on one row.
    EXPECT_EQ(flow.layoutRows(false, unbounded), Size(50 * 3 + 12, 24));
}

TEST(KitFlowView, ASubviewWiderThanTheWholeWidthGetsItAlone)
{
    FlowView flow(Rect(0, 0, 200, 0));
    const auto small = std::make_shared<Sized>(40, 20);
    const auto wide = std::make_shared<Wrapping>(500);
    flow.addSubview(small);
    flow.addSubview(wide);
    flow.layout();
    EXPECT_EQ(wide->frame(), Rect(0, 26, 200, 40));
}

TEST(KitFlowView, AFillingSubviewTakesTheRestOfItsRowOrWraps)
{
    struct Case {
        const char* name;
        double before;
        Rect field;
    };
    const Case cases[] = {
        { "fits after 200", 194, Rect(200, 0, 160, 50) },
        { "wraps after 260", 254, Rect(0, 26, 360, 8000.0 / 360) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowView flow(Rect(0, 0, 360, 0));
        const auto lead = std::make_shared<Sized>(c.before, 20);
        const auto field = std::make_shared<Wrapping>(400);
        flow.addSubview(lead);
        flow.addSubview(field);
        flow.fillsRow.insert(field.get());
        flow.narrowest = [&](const View& view) { return &view == field.get() ? 120.0 : 0.0; };
        flow.layout();
        EXPECT_EQ(field->frame(), c.field);
    }
}

TEST(KitFlowView, AFillingSubviewKeepsItsNaturalWidthWhenItFits)
{
    FlowView flow(Rect(0, 0, 360, 0));
    const auto field = std::make_shared<Wrapping>(100);
    flow.addSubview(field);
    flow.fillsRow.insert(field.get());
    flow.narrowest = [](const View&) { return 60.0; };
    flow.layout();
    EXPECT_EQ(field->frame(), Rect(0, 0, 100, 80));
    // Unbounded, it counts at its narrowest.
    EXPECT_EQ(flow.layoutRows(false, unbounded), Size(60, 8000.0 / 60));
}

TEST(KitFlowView, ReportsTheUsedWidthWhenAsked)
{
    FlowView flow(Rect(0, 0, 300, 0));
    flow.addSubview(std::make_shared<Sized>(57, 20));
    flow.addSubview(std::make_shared<Sized>(57, 20));
    EXPECT_DOUBLE_EQ(flow.layoutRows(false, 300).width, 300);
    flow.reportsUsedWidth = true;
    EXPECT_DOUBLE_EQ(flow.layoutRows(false, 300).width, 120);
}

class KitPagerTest : public testing::Test {
protected:
    KitPagerTest() { ensureTextApplication(); }
};

TEST_F(KitPagerTest, PutsTheButtonsAroundTheCentre)
{
    int previous = 0;
    int next = 0;
    const auto counter = std::make_shared<Sized>(40, 14);
    Pager pager("Previous", "Next", counter, false, true, [&] { ++previous; }, [&] { ++next; });
    EXPECT_EQ(pager.previous().style(), QuixKit::Button::Style::secondary);
    EXPECT_TRUE(pager.previous().isCompact());
    EXPECT_EQ(pager.previous().symbol(), std::optional<std::string>("chevron.left"));
    EXPECT_FALSE(pager.previous().symbolTrailing());
    EXPECT_EQ(pager.next().symbol(), std::optional<std::string>("chevron.right"));
    EXPECT_TRUE(pager.next().symbolTrailing());
    EXPECT_FALSE(pager.previous().isEnabled());
    EXPECT_TRUE(pager.next().isEnabled());
    ASSERT_EQ(pager.subviews().size(), 3U);
    EXPECT_EQ(pager.subviews()[1].get(), counter.get());

    const Size before = pager.previous().intrinsicContentSize();
    const Size after = pager.next().intrinsicContentSize();
    EXPECT_DOUBLE_EQ(pager.intrinsicContentSize().width, before.width + 40 + after.width + 16);
    EXPECT_DOUBLE_EQ(pager.intrinsicContentSize().height, std::max({ before.height, 14.0, after.height }));

    pager.setFrame({ 0, 0, 400, 40 });
    pager.layout();
    EXPECT_EQ(pager.previous().frame(),
        Rect(0, std::round((40 - before.height) * 0.5 * 2) / 2, before.width, before.height));
    EXPECT_EQ(pager.center().frame(), Rect(before.width + 8, 13, 40, 14));
    EXPECT_DOUBLE_EQ(pager.next().frame().minX(), before.width + 8 + 40 + 8);

    pager.setPreviousEnabled(true);
    pager.setNextEnabled(false);
    EXPECT_TRUE(pager.previous().isEnabled());
    EXPECT_FALSE(pager.next().isEnabled());
    pager.previous().performClick();
    EXPECT_EQ(previous, 1);
    EXPECT_EQ(next, 0);
}

} // namespace
} // namespace quix::app
