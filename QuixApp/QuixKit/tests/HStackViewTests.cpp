// Baselines of texts, badges and buttons come from their fonts: these tests
// share the text application (see TextDrawingTests.cpp).
#include "QuixKit/HStackView.h"

#include "QuixKit/Badge.h"
#include "QuixKit/Buttons.h"
#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ShellMeasure.h"
#include "QuixKit/ShellText.h"
#include "QuixKit/SymbolView.h"
#include "QuixKit/TextLine.h"

#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::HStackView;
using StackLayout::Item;
using StackLayout::Sizing;

constexpr double infinity = std::numeric_limits<double>::infinity();

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitHStackViewTest : public testing::Test, private TextApplication {
protected:
    std::shared_ptr<View> a = std::make_shared<View>(Rect {});
    std::shared_ptr<View> b = std::make_shared<View>(Rect {});
};

// A view that states its own baseline.
class Baselined : public View, public QuixKit::ShellBaselined {
public:
    Baselined()
        : View(Rect {})
    {
    }
    [[nodiscard]] double firstBaseline() const override { return 7; }
};

TEST_F(KitHStackViewTest, AddsItsViewsAndHasNoItemsUntilTheyAreSet)
{
    HStackView row(false, { a, b }, 8);
    EXPECT_TRUE(row.isFlipped());
    ASSERT_EQ(row.subviews().size(), 2U);
    EXPECT_EQ(row.subviews()[0], a);
    EXPECT_EQ(row.subviews()[1], b);
    EXPECT_TRUE(row.items().empty());
    EXPECT_EQ(row.intrinsicContentSize(), (Size { 0, 0 }));
    EXPECT_DOUBLE_EQ(row.firstBaseline(), 0);
}

TEST_F(KitHStackViewTest, IntrinsicWidthIsTheNaturalRowUnlessFlexible)
{
    const auto items = [&] { return std::vector<Item> { { a, Sizing::fixed(40, 20) }, { b, Sizing::fixed(60, 30) } }; };
    HStackView fixedRow(false, { a, b }, 8);
    fixedRow.setItems(items);
    EXPECT_EQ(fixedRow.intrinsicContentSize(), (Size { 108, 30 }));
    EXPECT_DOUBLE_EQ(fixedRow.heightForWidth(200), 30);

    HStackView flexibleRow(true, {}, 8);
    flexibleRow.setItems(items);
    EXPECT_EQ(flexibleRow.intrinsicContentSize(), (Size { noIntrinsicMetric, 30 }));
}

TEST_F(KitHStackViewTest, AsksForItsItemsAtEveryMeasureAndLayout)
{
    double height = 20;
    int asked = 0;
    HStackView row(false, { a, b }, 8);
    row.setItems([&] {
        ++asked;
        return std::vector<Item> { { a, Sizing::fixed(40, height) }, { b, Sizing::fixed(60, 10) } };
    });
    EXPECT_DOUBLE_EQ(row.heightForWidth(300), 20);
    height = 26;
    EXPECT_DOUBLE_EQ(row.heightForWidth(300), 26);
    EXPECT_EQ(asked, 2);

    // Laid out 40 high: each view centred on device pixels at scale 2.
    row.setFrame({ 0, 0, 200, 41 });
    row.layout();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(a->frame(), Rect(0, 7.5, 40, 26));
    EXPECT_EQ(b->frame(), Rect(48, 15.5, 60, 10));
}

TEST_F(KitHStackViewTest, FirstBaselineIsTheFirstViewsCentredBaseline)
{
    const Font font = Font::systemFont(13);
    auto text = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "Model", font, QuixKit::ink() });
    HStackView row(false, { text, a }, 8);
    row.setItems([&] {
        return std::vector<Item> { Item::spacer(4), { text, Sizing::fixed(50, 16) }, { a, Sizing::fixed(20, 31) } };
    });
    // Row 31 high at any width; the text is 16 high, centred 7.5 down.
    EXPECT_DOUBLE_EQ(row.firstBaseline(), QuixKit::Line::baseline(font) + 7.5);

    // No item with a view: the row's height.
    HStackView empty(false, {}, 8);
    empty.setItems([] { return std::vector<Item> { Item::spacer(10), { nullptr, Sizing::fixed(10, 12) } }; });
    EXPECT_DOUBLE_EQ(empty.firstBaseline(), 12);
}

TEST_F(KitHStackViewTest, BaselinesFollowEachKindOfView)
{
    const Font badgeFont = Font::systemFont(10.5, FontWeight::Medium);
    QuixKit::Badge compact("3", QuixTone::neutral);
    compact.setCompact(true);
    QuixKit::Badge regular("3", QuixTone::neutral);
    QuixKit::Badge empty("", QuixTone::neutral);
    QuixKit::Button button("Save", QuixKit::Button::Style::secondary);
    const Font line = Font::systemFont(12, FontWeight::Semibold);
    QuixKit::TextLine text(QuixKit::Line { "Title", line, QuixKit::ink() });
    Baselined baselined;
    const Font shellFont = Font::systemFont(15);
    QuixKit::ShellText shell("Usage", shellFont, QuixKit::ink(), 1);
    View plain(Rect {});
    QuixKit::SymbolView known(QuixKit::Symbol { "info.circle", 11, FontWeight::Regular }, QuixKit::ink());
    QuixKit::SymbolView unknown(QuixKit::Symbol { "no.such.symbol", 11, FontWeight::Regular }, QuixKit::ink());
    const std::optional<SymbolImage> image = SymbolImage::named("info.circle", { 11, FontWeight::Regular });
    ASSERT_TRUE(image);
    const double drawn = QuixKit::Symbol { "info.circle", 11, FontWeight::Regular }.size().height;
    const double h = image->size().height;

    struct Case {
        const char* name;
        const View& view;
        double expected;
    };
    const Case cases[] {
        { "text line", text, QuixKit::Line::baseline(line) },
        { "known symbol", known, (drawn - h) / 2 + h - image->alignmentRect().minY() },
        { "unknown symbol", unknown, 20 },
        { "shell text", shell, QuixKit::Line::baseline(shellFont) },
        { "baselined", baselined, 7 },
        { "compact badge", compact,
            1.5 + (20 - 3 - QuixKit::Line::lineHeight(badgeFont)) / 2 + QuixKit::Line::baseline(badgeFont) },
        { "badge", regular,
            3.5 + (20 - 7 - QuixKit::Line::lineHeight(badgeFont)) / 2 + QuixKit::Line::baseline(badgeFont) },
        { "empty badge", empty, 20 },
        { "button", button,
            (20 - QuixKit::Line::lineHeight(button.font())) / 2 + QuixKit::Line::baseline(button.font()) },
        { "any other view", plain, 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(QuixKit::baselineOffset(c.view, 20), c.expected);
    }
}

TEST_F(KitHStackViewTest, NaturalSizeFillsMissingDimensionsFromTheFittingSize)
{
    View plain(Rect(0, 0, 30, 12));
    EXPECT_EQ(QuixKit::naturalSize(plain), (Size { 30, 12 }));
    HStackView row(true, {}, 0);
    row.setFrame({ 0, 0, 70, 5 });
    row.setItems([] { return std::vector<Item> { { nullptr, Sizing::fixed(10, 9) } }; });
    EXPECT_EQ(QuixKit::naturalSize(row), (Size { 70, 9 }));
}

TEST_F(KitHStackViewTest, AddSubviewsIfNeededMovesOnlyOutsiders)
{
    auto container = std::make_shared<View>(Rect {});
    auto other = std::make_shared<View>(Rect {});
    container->addSubview(a);
    other->addSubview(b);
    QuixKit::addSubviewsIfNeeded({ a, b }, *container);
    EXPECT_EQ(container->subviews(), (std::vector<std::shared_ptr<View>> { a, b }));
    EXPECT_TRUE(other->subviews().empty());
}

} // namespace
} // namespace quix::app
