#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/GradientLayer.h"
#include "Platform/UI/ShapeLayer.h"
#include "Platform/UI/Transaction.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quix::app {
namespace {

constexpr Pixel clear { 0, 0, 0, 0 };
constexpr Pixel red { 255, 0, 0, 255 };
constexpr Pixel blue { 0, 0, 255, 255 };
constexpr Pixel white { 255, 255, 255, 255 };
constexpr Pixel black { 0, 0, 0, 255 };

// Layers on screen animate their changes; these tests want them at once.
void withoutActions(const std::function<void()>& changes)
{
    Transaction::Settings settings;
    settings.disableActions = true;
    Transaction::perform(settings, changes);
}

std::shared_ptr<Layer> makeLayer(const Rect& frame)
{
    auto layer = std::make_shared<Layer>();
    layer->setFrame(frame);
    return layer;
}

TEST(Layer, FrameFollowsPositionAnchorAndBounds)
{
    auto layer = makeLayer({ 10, 20, 30, 40 });
    EXPECT_EQ(layer->position(), Point(25, 40));
    EXPECT_EQ(layer->bounds(), Rect(0, 0, 30, 40));
    layer->setAnchorPoint({ 0, 0 });
    EXPECT_EQ(layer->frame(), Rect(25, 40, 30, 40));
    layer->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(layer->frame(), Rect(25, 40, 60, 80));
}

TEST(Layer, HitTestingGoesThroughTransformsAndMasks)
{
    auto root = makeLayer({ 0, 0, 100, 100 });
    auto scaled = makeLayer({ 40, 40, 20, 20 });   // centred at (50, 50)
    auto child = makeLayer({ 0, 0, 5, 5 });        // the scaled layer's bottom-left corner
    root->addSublayer(scaled);
    scaled->addSublayer(child);

    struct Case {
        Point point;
        Layer* expected;
    };
    EXPECT_EQ(root->hitTest({ 65, 50 }), root.get());
    EXPECT_EQ(root->hitTest({ 41, 41 }), child.get());

    // Doubled about its centre it covers 30…70 and the child 30…40.
    scaled->setTransform(AffineTransform::scale(2, 2));
    const Case doubled[] = {
        { { 65, 50 }, scaled.get() },
        { { 31, 31 }, child.get() },
        { { 41, 41 }, scaled.get() },
        { { 71, 50 }, root.get() },
        { { 101, 50 }, nullptr },
    };
    for (const Case& c : doubled) {
        SCOPED_TRACE(testing::PrintToString(c.point));
        EXPECT_EQ(root->hitTest(c.point), c.expected);
    }

    // A quarter turn about the centre moves the child to the bottom-right.
    scaled->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    EXPECT_EQ(root->hitTest({ 58, 42 }), child.get());
    EXPECT_EQ(root->hitTest({ 42, 42 }), scaled.get());

    // A sublayer sticking out is found unless the parent masks it.
    scaled->setTransform({});
    auto outside = makeLayer({ 25, 25, 10, 10 });
    scaled->addSublayer(outside);
    EXPECT_EQ(root->hitTest({ 70, 70 }), outside.get());
    scaled->setMasksToBounds(true);
    EXPECT_EQ(root->hitTest({ 70, 70 }), root.get());
    outside->setHidden(true);
    scaled->setMasksToBounds(false);
    EXPECT_EQ(root->hitTest({ 70, 70 }), root.get());
}

TEST(LayerRendering, ShadowsAndCornersAtScaleTwo)
{
    ShadowCache::clear();
    // A 40 × 40 root; a white 20 × 20 box at (10, 14) with 4-point corners
    // and a hard black shadow 4 points below it.
    auto root = makeLayer({ 0, 0, 40, 40 });
    auto box = makeLayer({ 10, 14, 20, 20 });
    box->setBackgroundColor(Color::white(1));
    box->setCornerRadius(4);
    box->setShadowOpacity(1);
    box->setShadowRadius(0);
    box->setShadowOffset({ 0, -4 });
    root->addSublayer(box);

    const Image image = renderLayerToImage(*root, 2);
    ASSERT_EQ(image.pixelsWide(), 80);
    // Rows from the top: the box spans rows 12–51, its shadow 20–59.
    EXPECT_EQ(image.pixelAt(40, 30), white);   // the box
    EXPECT_EQ(image.pixelAt(40, 55), black);   // the shadow under its bottom edge
    EXPECT_EQ(image.pixelAt(40, 60), clear);
    EXPECT_EQ(image.pixelAt(20, 12), clear);   // the box's rounded corner
    EXPECT_EQ(image.pixelAt(20, 40), white);
    EXPECT_EQ(image.pixelAt(20, 58), clear);   // the shadow's lower corner is rounded too
    EXPECT_EQ(image.pixelAt(24, 56), black);
    EXPECT_EQ(ShadowCache::blurCount() > 0, true);

    // A soft shadow: symmetric about the box, fading outwards, darkest
    // under it, and blurred once however often the frame is drawn.
    withoutActions([&] {
        box->setShadowRadius(3);
        box->setShadowOffset({ 0, 0 });
        box->setBackgroundColor(std::nullopt);
    });
    const auto blursBefore = ShadowCache::blurCount();
    const Image soft = renderLayerToImage(*root, 2);
    EXPECT_EQ(ShadowCache::blurCount(), blursBefore + 1);
    (void)renderLayerToImage(*root, 2);
    EXPECT_EQ(ShadowCache::blurCount(), blursBefore + 1);
    const Pixel centre = soft.pixelAt(40, 32);
    const Pixel edge = soft.pixelAt(20, 32);     // on the box's left edge
    const Pixel out = soft.pixelAt(14, 32);      // three points out
    const Pixel far = soft.pixelAt(4, 32);       // beyond the blur
    EXPECT_EQ(centre.alpha, 255);
    EXPECT_GT(edge.alpha, 100);
    EXPECT_LT(edge.alpha, 155);
    EXPECT_GT(out.alpha, 0);
    EXPECT_LT(out.alpha, edge.alpha);
    EXPECT_EQ(far, clear);
    EXPECT_EQ(soft.pixelAt(59, 32), edge);       // the right edge mirrors the left
    EXPECT_EQ(soft.pixelAt(65, 32), out);

    // The same shape elsewhere reuses the blur.
    auto twin = makeLayer({ 0, 0, 20, 20 });
    twin->setCornerRadius(4);
    twin->setShadowOpacity(1);
    twin->setShadowRadius(3);
    twin->setShadowOffset({ 0, 0 });
    root->addSublayer(twin);
    (void)renderLayerToImage(*root, 2);
    EXPECT_EQ(ShadowCache::blurCount(), blursBefore + 1);
}

TEST(LayerRendering, MasksOpacityBordersAndSublayerOrder)
{
    auto root = makeLayer({ 0, 0, 20, 20 });
    auto back = makeLayer({ 0, 0, 20, 20 });
    back->setBackgroundColor(Color::srgb(0, 0, 1));
    auto front = makeLayer({ 0, 0, 10, 10 });
    front->setBackgroundColor(Color::srgb(1, 0, 0));
    root->addSublayer(back);
    root->addSublayer(front);
    Image image = renderLayerToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(5, 35), red);
    EXPECT_EQ(image.pixelAt(35, 5), blue);

    // A circular mask on the back layer leaves its corners out.
    auto mask = std::make_shared<ShapeLayer>();
    mask->setFrame({ 0, 0, 20, 20 });
    mask->setPath(Path::ellipse({ 0, 0, 20, 20 }));
    withoutActions([&] {
        back->setMask(mask);
        front->setOpacity(0.5);
    });
    image = renderLayerToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(39, 0), clear);
    EXPECT_EQ(image.pixelAt(20, 20), blue);
    EXPECT_NEAR(image.pixelAt(0, 39).alpha, 128, 1);   // half a red over nothing
    EXPECT_EQ(image.pixelAt(0, 39).red, 255);
}

TEST(LayerRendering, ShapeStrokeEndsAndGradients)
{
    auto root = makeLayer({ 0, 0, 40, 10 });
    auto line = std::make_shared<ShapeLayer>();
    line->setFrame({ 0, 0, 40, 10 });
    Path path;
    path.moveTo({ 0, 5 });
    path.lineTo({ 40, 5 });
    line->setPath(path);
    line->setFillColor(std::nullopt);
    line->setStrokeColor(Color::srgb(1, 0, 0));
    line->setLineWidth(4);
    line->setStrokeStart(0.25);
    line->setStrokeEnd(0.5);
    root->addSublayer(line);
    const Image image = renderLayerToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(10, 10), clear);
    EXPECT_EQ(image.pixelAt(21, 10), red);
    EXPECT_EQ(image.pixelAt(38, 10), red);
    EXPECT_EQ(image.pixelAt(41, 10), clear);

    auto gradient = std::make_shared<GradientLayer>();
    gradient->setFrame({ 0, 0, 40, 10 });
    gradient->setColors({ Color::srgb(1, 0, 0), Color::srgb(0, 0, 1) });
    gradient->setStartPoint({ 0, 0.5 });
    gradient->setEndPoint({ 1, 0.5 });
    gradient->setLocations({ 0.25, 0.75 });
    const Image fill = renderLayerToImage(*gradient, 2);
    EXPECT_EQ(fill.pixelAt(5, 10), red);
    EXPECT_EQ(fill.pixelAt(75, 10), blue);
    // Pixel 40's centre is 20.25 points in: 0.5125 of the way from red to blue.
    EXPECT_NEAR(fill.pixelAt(40, 10).red, 124, 1);
    EXPECT_NEAR(fill.pixelAt(40, 10).blue, 131, 1);
}

TEST(LayerRendering, ALayerBackedViewIsDrawnThroughItsLayer)
{
    auto root = std::make_shared<View>(Rect { 0, 0, 20, 20 });
    auto card = std::make_shared<View>(Rect { 5, 5, 10, 10 });
    card->setWantsLayer(true);
    card->layer()->setBackgroundColor(Color::srgb(1, 0, 0));
    card->layer()->setShadowOpacity(1);
    card->layer()->setShadowRadius(0);
    card->layer()->setShadowOffset({ 2, -2 });
    // Sublayers of its own sit over its content.
    auto badge = makeLayer({ 0, 0, 2, 2 });
    badge->setBackgroundColor(Color::srgb(0, 0, 1));
    card->layer()->addSublayer(badge);
    root->addSubview(card);
    const Image image = renderToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(20, 20), red);
    EXPECT_EQ(image.pixelAt(31, 27), black);   // the shadow, right of and below the card
    EXPECT_EQ(image.pixelAt(11, 27), blue);    // the badge at the card's bottom-left

    // A transform on the backing layer turns the view about its anchor.
    withoutActions([&] {
        card->layer()->setShadowOpacity(0);
        card->layer()->setAnchorPoint({ 0.5, 0.5 });
        card->layer()->setTransform(AffineTransform::scale(0.5, 0.5));
    });
    const Image small = renderToImage(*root, 2);
    EXPECT_EQ(small.pixelAt(12, 20), clear);
    EXPECT_EQ(small.pixelAt(20, 20), red);
}

TEST(LayerRendering, ATranslucentViewFadesAsOnePicture)
{
    // A white card with a black shadow right under it, at half opacity:
    // the card is half-transparent white, not grey from the shadow below.
    auto root = std::make_shared<View>(Rect { 0, 0, 20, 20 });
    auto card = std::make_shared<View>(Rect { 5, 5, 10, 10 });
    card->setWantsLayer(true);
    card->layer()->setBackgroundColor(Color::white(1));
    card->layer()->setShadowOpacity(1);
    card->layer()->setShadowRadius(0);
    card->layer()->setShadowOffset({ 0, 0 });
    auto dot = std::make_shared<View>(Rect { 0, 0, 5, 5 });
    dot->setWantsLayer(true);
    dot->layer()->setBackgroundColor(Color::srgb(0, 0, 1));
    card->addSubview(dot);
    root->addSubview(card);
    card->setAlphaValue(0.5);
    const Image image = renderToImage(*root, 2);
    const Pixel middle = image.pixelAt(25, 15);
    EXPECT_NEAR(middle.alpha, 128, 1);
    EXPECT_EQ(middle.red, 255);
    EXPECT_EQ(middle.green, 255);
    const Pixel corner = image.pixelAt(12, 28);   // the blue dot over the white
    EXPECT_NEAR(corner.alpha, 128, 1);
    EXPECT_EQ(corner.red, 0);
    EXPECT_EQ(corner.blue, 255);
    EXPECT_EQ(image.pixelAt(2, 2), clear);
}

TEST(LayerRendering, ATranslucentLayerFadesAsOnePictureAndMasksAtTheScreensScale)
{
    auto root = makeLayer({ 0, 0, 20, 20 });
    auto card = makeLayer({ 0, 0, 20, 20 });
    card->setBackgroundColor(Color::white(1));
    auto inner = makeLayer({ 0, 0, 10, 10 });
    inner->setBackgroundColor(Color::srgb(0, 0, 1));
    card->addSublayer(inner);
    card->setOpacity(0.5);
    root->addSublayer(card);
    const Image image = renderLayerToImage(*root, 2);
    EXPECT_NEAR(image.pixelAt(5, 35).alpha, 128, 1);   // blue over white, not over blue-tinted white
    EXPECT_EQ(image.pixelAt(5, 35).red, 0);
    EXPECT_EQ(image.pixelAt(35, 5).red, 255);

    // A mask's edge is as sharp as the screen's pixels: at scale 2 a
    // half-point step is whole.
    auto mask = makeLayer({ 0, 0, 20, 20 });
    auto shape = makeLayer({ 0, 0, 10.5, 20 });
    shape->setBackgroundColor(Color::black());
    mask->addSublayer(shape);
    withoutActions([&] {
        card->setOpacity(1);
        card->setMask(mask);
    });
    const Image masked = renderLayerToImage(*root, 2);
    EXPECT_EQ(masked.pixelAt(20, 5), white);
    EXPECT_EQ(masked.pixelAt(21, 5), clear);
}

TEST(LayerRendering, DrawnContentIsCachedUntilItNeedsDisplay)
{
    auto root = makeLayer({ 0, 0, 10, 10 });
    auto drawn = makeLayer({ 0, 0, 10, 10 });
    int draws = 0;
    Color fill = Color::srgb(1, 0, 0);
    drawn->setDrawer([&](Layer& layer, GraphicsContext& context) {
        ++draws;
        context.setFillColor(fill);
        context.fillRect(layer.bounds());
    });
    root->addSublayer(drawn);
    EXPECT_EQ(renderLayerToImage(*root, 2).pixelAt(10, 10), red);
    EXPECT_EQ(renderLayerToImage(*root, 2).pixelAt(10, 10), red);
    EXPECT_EQ(draws, 1);
    fill = Color::srgb(0, 0, 1);
    EXPECT_EQ(renderLayerToImage(*root, 2).pixelAt(10, 10), red);   // the cache
    drawn->setNeedsDisplay();
    EXPECT_EQ(renderLayerToImage(*root, 2).pixelAt(10, 10), blue);
    EXPECT_EQ(draws, 2);

    // Resizing redraws only when the layer asks for it.
    withoutActions([&] { drawn->setBounds({ 0, 0, 5, 5 }); });
    (void)renderLayerToImage(*root, 2);
    EXPECT_EQ(draws, 2);
    drawn->setNeedsDisplayOnBoundsChange(true);
    withoutActions([&] { drawn->setBounds({ 0, 0, 10, 10 }); });
    (void)renderLayerToImage(*root, 2);
    EXPECT_EQ(draws, 3);

    // A contents image fills the bounds instead.
    const Image picture = renderLayerToImage(*root, 2);
    auto shown = makeLayer({ 0, 0, 5, 10 });
    shown->setContents(picture);
    auto holder = makeLayer({ 0, 0, 5, 10 });
    holder->addSublayer(shown);
    const Image squeezed = renderLayerToImage(*holder, 2);
    EXPECT_EQ(squeezed.pixelsWide(), 10);
    EXPECT_EQ(squeezed.pixelAt(5, 10), blue);
}

} // namespace
} // namespace quix::app
