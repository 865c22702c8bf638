#include "QuixKit/Box.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Appearance.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

using QuixKit::Box;

// A view of a fixed intrinsic size.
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

// A view 300 ÷ width tall at a width.
class WidthSizedView : public View, public QuixKit::WidthSizing {
public:
    WidthSizedView()
        : View(Rect {})
    {
    }
    [[nodiscard]] double heightForWidth(double width) const override { return 300 / width; }
};

// Counts what the size chain tells it.
class ObservingView : public View, public QuixKit::SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++told; }
    int told { 0 };
};

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

TEST(KitBox, IsMadeWithItsLayersAndHolder)
{
    const auto content = std::make_shared<View>(Rect {});
    Box box(content, { 1, 2, 3, 4 }, QuixKit::cardFill(), QuixKit::hairline(), 6);
    EXPECT_EQ(box.frame(), Rect {});
    EXPECT_TRUE(box.isFlipped());
    EXPECT_TRUE(box.wantsUpdateLayer());
    EXPECT_DOUBLE_EQ(box.strokeWidth, 1);
    EXPECT_FALSE(box.clipsStroke);
    EXPECT_FALSE(box.clipsContent);
    EXPECT_FALSE(box.shadowColor.has_value());
    EXPECT_EQ(box.padding, (EdgeInsets { 1, 2, 3, 4 }));
    ASSERT_NE(box.layer(), nullptr);
    EXPECT_FALSE(box.layer()->masksToBounds());
    // The fill sits behind the content, the stroke over it.
    ASSERT_EQ(box.subviews().size(), 2U);
    EXPECT_EQ(box.subviews()[0].get(), &box.surface());
    EXPECT_EQ(box.subviews()[1].get(), &box.contentHolder());
    EXPECT_EQ(box.surface().layer()->sublayers().back().get(), &box.fillLayer());
    EXPECT_EQ(box.layer()->sublayers().back().get(), &box.strokeLayer());
    EXPECT_EQ(box.fillLayer().cornerCurve(), CornerCurve::Continuous);
    EXPECT_EQ(box.strokeLayer().cornerCurve(), CornerCurve::Continuous);
    EXPECT_NE(box.contentHolder().layer(), nullptr);
    EXPECT_TRUE(box.contentHolder().isFlipped());
    EXPECT_EQ(content->superview(), &box.contentHolder());
}

TEST(KitBox, CornerRadiusIsHalfTheShorterSideUnlessGiven)
{
    Box box;
    box.setFrame({ 0, 0, 40, 24 });
    EXPECT_DOUBLE_EQ(box.effectiveCornerRadius(), 12);
    box.setFrame({ 0, 0, 40, 60 });
    EXPECT_DOUBLE_EQ(box.effectiveCornerRadius(), 20);
    box.setFrame({ 0, 0, 0, 0 });
    EXPECT_DOUBLE_EQ(box.effectiveCornerRadius(), 0);
    box.cornerRadius = 5;
    box.setFrame({ 0, 0, 40, 60 });
    EXPECT_DOUBLE_EQ(box.effectiveCornerRadius(), 5);
}

TEST(KitBox, LayoutPlacesFillStrokeHolderAndPaddedContent)
{
    const auto content = std::make_shared<View>(Rect {});
    Box box(content, { 4, 6, 8, 10 }, std::nullopt, QuixKit::hairline(), 10);
    box.setFrame({ 0, 0, 100, 40 });
    box.strokeWidth = 2;
    box.layout();
    EXPECT_EQ(box.fillLayer().frame(), (Rect { 0, 0, 100, 40 }));
    EXPECT_DOUBLE_EQ(box.fillLayer().cornerRadius(), 10);
    EXPECT_EQ(box.strokeLayer().frame(), (Rect { -1, -1, 102, 42 }));
    EXPECT_DOUBLE_EQ(box.strokeLayer().cornerRadius(), 11);
    EXPECT_DOUBLE_EQ(box.strokeLayer().borderWidth(), 2);
    EXPECT_EQ(box.contentHolder().frame(), (Rect { 0, 0, 100, 40 }));
    EXPECT_EQ(content->frame(), (Rect { 6, 4, 84, 28 }));

    box.strokeWidth = 0;
    box.layout();
    EXPECT_EQ(box.strokeLayer().frame(), (Rect { 0, 0, 100, 40 }));
    EXPECT_DOUBLE_EQ(box.strokeLayer().borderWidth(), 0);

    // Padding larger than the box leaves the content empty, not negative.
    box.padding = { 30, 60, 30, 60 };
    box.layout();
    EXPECT_EQ(content->frame(), (Rect { 60, 30, 0, 0 }));
}

TEST(KitBox, ClippingFollowsItsSwitches)
{
    Box box(std::make_shared<View>(Rect {}), {}, QuixKit::cardFill(), std::nullopt, 8);
    box.setFrame({ 0, 0, 50, 30 });
    box.layout();
    EXPECT_FALSE(box.layer()->masksToBounds());
    EXPECT_DOUBLE_EQ(box.layer()->cornerRadius(), 0);
    EXPECT_FALSE(box.contentHolder().layer()->masksToBounds());
    EXPECT_DOUBLE_EQ(box.contentHolder().layer()->cornerRadius(), 0);

    box.clipsStroke = true;
    box.clipsContent = true;
    box.layout();
    EXPECT_TRUE(box.layer()->masksToBounds());
    EXPECT_DOUBLE_EQ(box.layer()->cornerRadius(), 8);
    EXPECT_TRUE(box.contentHolder().layer()->masksToBounds());
    EXPECT_DOUBLE_EQ(box.contentHolder().layer()->cornerRadius(), 8);
}

TEST(KitBox, ColoursAndShadowFollowTheAppearanceAtLayoutOnly)
{
    Box box(nullptr, {}, QuixKit::cardFill(), QuixKit::hairline(), 12);
    box.setFrame({ 0, 0, 50, 30 });
    box.setAppearance(Appearance::aqua());
    box.layout();
    EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
    EXPECT_EQ(box.strokeLayer().borderColor().resolved(Appearance::aqua()), rgba(0x000000, 0.07));
    EXPECT_DOUBLE_EQ(box.fillLayer().shadowOpacity(), 0);

    box.setAppearance(Appearance::darkAqua());
    box.layout();
    EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), rgba(0x2E2925, 1));
    EXPECT_EQ(box.strokeLayer().borderColor().resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.09));

    // A plain field change shows nothing until the next update.
    box.fillColor.reset();
    EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), rgba(0x2E2925, 1));
    box.shadowColor = Color::black().withAlphaComponent(0.3);
    box.shadowRadius = 6;
    box.shadowOffsetY = 2;
    box.updateLayer();
    EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), (ColorComponents {}));
    EXPECT_EQ(box.fillLayer().shadowColor().resolved(Appearance::aqua()), (ColorComponents { 0, 0, 0, 0.3 }));
    EXPECT_DOUBLE_EQ(box.fillLayer().shadowOpacity(), 1);
    EXPECT_DOUBLE_EQ(box.fillLayer().shadowRadius(), 6);
    EXPECT_EQ(box.fillLayer().shadowOffset(), (Size { 0, 2 }));
    box.shadowColor.reset();
    box.updateLayer();
    EXPECT_DOUBLE_EQ(box.fillLayer().shadowOpacity(), 0);
    EXPECT_DOUBLE_EQ(box.fillLayer().shadowRadius(), 6);
}

TEST(KitBox, SizesFromItsContentAndPadding)
{
    Box empty;
    EXPECT_EQ(empty.intrinsicContentSize(), (Size { noIntrinsicMetric, noIntrinsicMetric }));
    EXPECT_DOUBLE_EQ(empty.heightForWidth(100), 0);
    empty.padding = { 3, 0, 5, 0 };
    EXPECT_DOUBLE_EQ(empty.heightForWidth(100), 8);

    Box sized(std::make_shared<SizedView>(40, 20), { 1, 2, 3, 4 });
    EXPECT_EQ(sized.intrinsicContentSize(), (Size { 46, 24 }));
    EXPECT_DOUBLE_EQ(sized.heightForWidth(100), 24);

    // Content that knows its height at a width gets the width less padding.
    Box wrapping(std::make_shared<WidthSizedView>(), { 1, 20, 3, 30 });
    EXPECT_DOUBLE_EQ(wrapping.heightForWidth(80), 300.0 / 30 + 4);
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(wrapping, 80), 14);
}

TEST(KitBox, FittingHeightPrefersWidthSizingThenIntrinsicThenFitting)
{
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(WidthSizedView(), 60), 5);
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(SizedView(10, 17), 60), 17);
    // A plain view has no intrinsic height: its fitting height counts.
    const View plain(Rect { 0, 0, 10, 10 });
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(plain, 60), plain.fittingSize().height);
}

TEST(KitBox, ReplacingTheContentMovesViewsAndTellsTheSizeChain)
{
    const auto observer = std::make_shared<ObservingView>(Rect { 0, 0, 100, 100 });
    const auto first = std::make_shared<View>(Rect {});
    const auto box = std::make_shared<Box>(first);
    observer->addSubview(box);

    const auto second = std::make_shared<View>(Rect {});
    box->setContent(second);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), &box->contentHolder());
    EXPECT_TRUE(box->needsLayout());
    EXPECT_EQ(observer->told, 1);

    box->setContent(nullptr);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_TRUE(box->contentHolder().subviews().empty());
    EXPECT_EQ(observer->told, 2);
}

TEST(KitBox, TheSurfaceTakesNoClicks)
{
    const auto box = std::make_shared<Box>(nullptr, EdgeInsets {}, QuixKit::cardFill());
    box->setFrame({ 10, 10, 50, 30 });
    box->layout();
    EXPECT_EQ(box->hitTest({ 20, 20 }), &box->contentHolder());
    box->contentHolder().setHidden(true);
    EXPECT_EQ(box->hitTest({ 20, 20 }), box.get());
}

TEST(KitBox, CardsAndFloatingBoxesComeReadyMade)
{
    struct Case {
        const char* name;
        std::shared_ptr<Box> box;
        ColorComponents lightFill;
        ColorComponents darkFill;
        double radius;
        bool clipsStroke;
        bool shadow;
    };
    const Case cases[] = {
        { "card", Box::card(std::make_shared<View>(Rect {})), rgba(0xFFFFFF, 1), rgba(0x2E2925, 1), 12, true, false },
        { "recessed card", Box::card(std::make_shared<View>(Rect {}), true), rgba(0xF7F2EC, 1), rgba(0x211D1A, 1), 12,
            true, false },
        { "floating", Box::floating(std::make_shared<View>(Rect {}), 16), rgba(0xFFFFFF, 1), rgba(0x2E2925, 1), 16,
            false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Box& box = *c.box;
        EXPECT_EQ(box.padding, EdgeInsets {});
        EXPECT_DOUBLE_EQ(box.strokeWidth, 1);
        EXPECT_TRUE(box.clipsContent);
        EXPECT_EQ(box.clipsStroke, c.clipsStroke);
        EXPECT_TRUE(box.needsLayout());
        box.setFrame({ 0, 0, 120, 60 });
        box.setAppearance(Appearance::aqua());
        box.layout();
        EXPECT_DOUBLE_EQ(box.effectiveCornerRadius(), c.radius);
        EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), c.lightFill);
        EXPECT_EQ(box.strokeLayer().borderColor().resolved(Appearance::aqua()), rgba(0x000000, 0.07));
        EXPECT_TRUE(box.contentHolder().layer()->masksToBounds());
        EXPECT_DOUBLE_EQ(box.contentHolder().layer()->cornerRadius(), c.radius);
        // A clipped stroke stays inside the rounded shape.
        EXPECT_EQ(box.layer()->masksToBounds(), c.clipsStroke);
        if (c.shadow) {
            EXPECT_DOUBLE_EQ(box.fillLayer().shadowOpacity(), 1);
            EXPECT_DOUBLE_EQ(box.fillLayer().shadowRadius(), 12);
            EXPECT_EQ(box.fillLayer().shadowOffset(), (Size { 0, 4 }));
            EXPECT_EQ(box.fillLayer().shadowColor().resolved(Appearance::aqua()), rgba(0x2A2418, 0.09));
        } else {
            EXPECT_DOUBLE_EQ(box.fillLayer().shadowOpacity(), 0);
        }
        box.setAppearance(Appearance::darkAqua());
        box.layout();
        EXPECT_EQ(box.fillLayer().backgroundColor()->resolved(Appearance::aqua()), c.darkFill);
    }
}

} // namespace
} // namespace quix::app
