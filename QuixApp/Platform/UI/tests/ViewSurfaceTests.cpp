#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Transaction.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewSurface.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// Every pixel of both images equal.
void expectSameImage(const Image& actual, const Image& expected)
{
    ASSERT_EQ(actual.pixelsWide(), expected.pixelsWide());
    ASSERT_EQ(actual.pixelsHigh(), expected.pixelsHigh());
    int differing = 0;
    for (int y = 0; y < actual.pixelsHigh(); ++y) {
        for (int x = 0; x < actual.pixelsWide(); ++x) {
            if (actual.pixelAt(x, y) != expected.pixelAt(x, y) && differing++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
        }
    }
    EXPECT_EQ(differing, 0);
}

// A flipped 200 × 100 content view of layer-backed cards with shadows and
// rounded corners.
class ViewSurfaceTest : public testing::Test {
protected:
    ViewSurfaceTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
        for (int i = 0; i < 4; ++i) {
            auto card = std::make_shared<View>(Rect { 10.0 + 45 * i, 20, 35, 30 });
            card->setWantsLayer(true);
            card->layer()->setBackgroundColor(Color::white(1));
            card->layer()->setCornerRadius(6);
            card->layer()->setShadowOpacity(0.3);
            card->layer()->setShadowRadius(4);
            card->layer()->setShadowOffset({ 0, -2 });
            content->addSubview(card);
            cards.push_back(card);
        }
    }
    ~ViewSurfaceTest() override
    {
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    VirtualClock clock;
    std::shared_ptr<View> content = std::make_shared<FlippedView>(Rect { 0, 0, 200, 100 });
    std::vector<std::shared_ptr<View>> cards;
    ViewSurface surface { *content, 2 };
};

TEST_F(ViewSurfaceTest, RepaintsOnlyTheDamageAndMatchesAWholeRender)
{
    EXPECT_EQ(surface.display(), std::vector<Rect> { Rect(0, 0, 200, 100) });
    expectSameImage(surface.snapshot(), renderToImage(*content, 2));
    EXPECT_TRUE(surface.display().empty());

    cards[1]->layer()->setBackgroundColor(Color::srgb(1, 0, 0));
    const auto painted = surface.display();
    ASSERT_EQ(painted.size(), 1u);
    // The card and the reach of its shadow, not the whole window.
    EXPECT_TRUE(painted[0].intersects(cards[1]->frame()));
    EXPECT_LT(painted[0].width(), 60);
    EXPECT_FALSE(painted[0].intersects(cards[0]->frame()));
    expectSameImage(surface.snapshot(), renderToImage(*content, 2));

    // Moved, hidden, removed: nothing is left behind.
    cards[2]->setFrameOrigin({ 100, 60 });
    cards[3]->setHidden(true);
    cards[0]->removeFromSuperview();
    surface.display();
    expectSameImage(surface.snapshot(), renderToImage(*content, 2));
}

TEST_F(ViewSurfaceTest, AnimatedLayersLeaveNoTrails)
{
    surface.display();
    auto dot = std::make_shared<Layer>();
    dot->setFrame({ 0, 0, 10, 10 });
    dot->setBackgroundColor(Color::srgb(0, 0, 1));
    cards[1]->layer()->addSublayer(dot);
    surface.display();   // on screen now, so its changes animate

    Transaction::begin();
    Transaction::setAnimationDuration(0.3);
    dot->setPosition({ 25, 20 });
    cards[2]->layer()->setOpacity(0.2);
    Transaction::commit();
    BasicAnimation turn("transform.rotation.z");
    turn.byValue = 1.0;
    turn.duration = 0.3;
    cards[3]->layer()->setAnchorPoint({ 0.5, 0.5 });
    cards[3]->layer()->addAnimation(turn, "turn");
    for (int frame = 0; frame < 25; ++frame) {
        clock.advance(16ms);
        AnimationDriver::shared().tick();
        surface.display();
        if (frame % 6 == 0)
            expectSameImage(surface.snapshot(), renderToImage(*content, 2));
    }
    EXPECT_FALSE(AnimationDriver::shared().isActive());
    expectSameImage(surface.snapshot(), renderToImage(*content, 2));
}

} // namespace
} // namespace quix::app
