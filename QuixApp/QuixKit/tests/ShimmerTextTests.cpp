#include "QuixKit/ShimmerText.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/GradientLayer.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace quix::app {
namespace {

using QuixKit::ShimmerText;

// Made first: the window below needs the application.
struct WithTextApplication {
    WithTextApplication() { ensureTextApplication(); }
};

struct KitShimmerTextTest : ::testing::Test, WithTextApplication {

    static std::shared_ptr<ShimmerText> make(std::string text = "Searching the web")
    {
        return std::make_shared<ShimmerText>(std::move(text), 12, FontWeight::Medium, Color::srgb(0.1, 0.1, 0.1),
            Color::srgb(1, 1, 1));
    }

    // Lays the text out `width` points wide in the window's content.
    void place(ShimmerText& shimmer, double width)
    {
        shimmer.setFrame(Rect(10, 10, width, 16));
        shimmer.layoutSubtreeIfNeeded();
        shimmer.layout();
    }

    Window window { Rect(0, 0, 400, 100), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 400, 100));
};

void expectValues(const std::optional<AnimationValue>& value, const std::vector<double>& expected)
{
    ASSERT_TRUE(value.has_value());
    const auto* list = std::get_if<std::vector<double>>(&*value);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR((*list)[i], expected[i], 1e-9) << "at " << i;
}

const BasicAnimation* sweepOf(const ShimmerText& shimmer)
{
    return dynamic_cast<const BasicAnimation*>(shimmer.gradient().animation(ShimmerText::sweepKey));
}

TEST_F(KitShimmerTextTest, IsStaticTextThatPassesThePointerThroughAndSizesToItsLine)
{
    const auto shimmer = make();
    EXPECT_TRUE(shimmer->isFlipped());
    EXPECT_EQ(shimmer->frame(), Rect());
    EXPECT_EQ(shimmer->sweptWidth(), -1);
    EXPECT_EQ(shimmer->hitTest({ 1, 1 }), nullptr);
    EXPECT_EQ(shimmer->accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(shimmer->accessibility().label, "Searching the web");
    EXPECT_TRUE(shimmer->accessibility().isElement.value_or(false));

    // Outside a window the backing scale is 2: the width rounds up to a half
    // point; the height is the font's line height.
    const QuixKit::Line line = shimmer->line();
    const Size natural = shimmer->intrinsicContentSize();
    EXPECT_EQ(natural.width, std::ceil(line.width() * 2) / 2);
    EXPECT_EQ(natural.height, QuixKit::Line::lineHeight(line.font));
    EXPECT_GT(natural.width, 0);

    // The band lies over the words, shown only inside the glyphs.
    ASSERT_NE(shimmer->layer(), nullptr);
    const auto& sublayers = shimmer->layer()->sublayers();
    ASSERT_EQ(sublayers.size(), 2u);
    EXPECT_EQ(sublayers[0].get(), &shimmer->words());
    EXPECT_EQ(sublayers[1].get(), &shimmer->gradient());
    EXPECT_EQ(shimmer->gradient().mask().get(), &shimmer->mask());
    EXPECT_EQ(shimmer->gradient().startPoint(), (Point { 0, 0.5 }));
    EXPECT_EQ(shimmer->gradient().endPoint(), (Point { 1, 0.5 }));
}

TEST_F(KitShimmerTextTest, OutsideAWindowTheTextIsLaidOutWithoutASweep)
{
    const auto shimmer = make();
    shimmer->setFrame(Rect(0, 0, 120, 16));
    shimmer->layout();
    EXPECT_EQ(sweepOf(*shimmer), nullptr);
    EXPECT_EQ(shimmer->sweptWidth(), -1);
    EXPECT_EQ(shimmer->words().frame(), Rect(0, 0, 120, 16));
    EXPECT_EQ(shimmer->mask().frame(), Rect(0, 0, 120, 16));
    EXPECT_EQ(shimmer->gradient().frame(), Rect(0, 0, 120, 16));
    EXPECT_FALSE(shimmer->gradient().isHidden());
    // The band sits at the left edge: 45% of 120 is 54 points.
    const auto& locations = shimmer->gradient().locations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_NEAR(locations[1], 27.0 / 120, 1e-9);
    EXPECT_NEAR(locations[2], 54.0 / 120, 1e-9);
    // Clear, the glow at 90%, clear.
    ASSERT_EQ(shimmer->gradient().colors().size(), 3u);
    EXPECT_EQ(shimmer->gradient().colors()[0].resolved(Appearance::aqua()).alpha, 0);
    EXPECT_NEAR(shimmer->gradient().colors()[1].resolved(Appearance::aqua()).alpha, 0.9, 1e-9);
    EXPECT_EQ(shimmer->gradient().colors()[2].resolved(Appearance::aqua()).alpha, 0);
}

TEST_F(KitShimmerTextTest, ANarrowTextSweepsItsMinimumBandFromBeyondEitherEdge)
{
    window.setContentView(content);
    const auto shimmer = make("Hi");
    content->addSubview(shimmer);
    place(*shimmer, 20);
    EXPECT_EQ(ShimmerText::bandWidth(20), 24);
    EXPECT_EQ(shimmer->sweptWidth(), 20);
    const BasicAnimation* sweep = sweepOf(*shimmer);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->keyPath, "locations");
    // x = 24 / 20 = 1.2.
    expectValues(sweep->fromValue, { -1.2, -0.6, 0 });
    expectValues(sweep->toValue, { 1, 1.6, 2.2 });
    EXPECT_EQ(sweep->duration, 1.9);
    EXPECT_EQ(sweep->repeatCount, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(sweep->timingFunction.has_value());
    const auto& locations = shimmer->gradient().locations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_NEAR(locations[1], 0.6, 1e-9);
    EXPECT_NEAR(locations[2], 1.2, 1e-9);
}

TEST_F(KitShimmerTextTest, ALayoutAtTheSameWidthKeepsTheSweepAndANewWidthRestartsIt)
{
    window.setContentView(content);
    const auto shimmer = make();
    content->addSubview(shimmer);
    place(*shimmer, 200);
    const BasicAnimation* first = sweepOf(*shimmer);
    ASSERT_NE(first, nullptr);
    const double firstBegin = first->beginTime;

    place(*shimmer, 200);
    EXPECT_EQ(sweepOf(*shimmer), first);
    EXPECT_EQ(sweepOf(*shimmer)->beginTime, firstBegin);

    place(*shimmer, 100);
    const BasicAnimation* second = sweepOf(*shimmer);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(shimmer->sweptWidth(), 100);
    // max(45, 24) = 45 points: x = 0.45.
    expectValues(second->fromValue, { -0.45, -0.225, 0 });
    expectValues(second->toValue, { 1, 1.225, 1.45 });

    // Out of the window the sweep stops and the width it was made for stays.
    shimmer->removeFromSuperview();
    shimmer->setFrame(Rect(0, 0, 150, 16));
    shimmer->layout();
    EXPECT_EQ(sweepOf(*shimmer), nullptr);
    EXPECT_EQ(shimmer->sweptWidth(), 100);
    window.setContentView(nullptr);
}

TEST_F(KitShimmerTextTest, DrawsItsTextInItsInk)
{
    const auto shimmer = make("Working");
    const Size natural = shimmer->intrinsicContentSize();
    shimmer->setFrame(Rect(0, 0, natural.width, natural.height));
    shimmer->layout();
    const Image image = renderToImage(*shimmer, 2, Appearance::aqua());
    int inked = 0;
    for (int y = 0; y < image.pixelsHigh(); ++y)
        for (int x = 0; x < image.pixelsWide(); ++x) {
            const Pixel p = image.pixelAt(x, y);
            if (p.alpha > 200 && p.red < 60 && p.green < 60 && p.blue < 60)
                ++inked;
        }
    EXPECT_GT(inked, 20);
}

} // namespace
} // namespace quix::app
