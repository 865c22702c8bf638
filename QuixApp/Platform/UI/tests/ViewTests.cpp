#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/OffscreenRendering.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/PrintValues.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// Fills its bounds with one colour.
class SwatchView : public View {
public:
    SwatchView(const Rect& frame, Color color)
        : View(frame)
        , color_(std::move(color))
    {
    }
    void draw(const Rect&, GraphicsContext& context) override
    {
        context.setFillColor(color_);
        context.fillRect(bounds());
    }

private:
    Color color_;
};

constexpr Pixel clear { 0, 0, 0, 0 };
constexpr Pixel red { 255, 0, 0, 255 };
constexpr Pixel blue { 0, 0, 255, 255 };
constexpr Pixel green { 0, 255, 0, 255 };

TEST(View, ConvertsPointsAndRectsBetweenFlippedAndUnflippedViews)
{
    // Window content 200 × 100, unflipped. A flipped panel sits 10 from the
    // left and bottom; an unflipped child of it 5 from its top.
    auto root = std::make_shared<View>(Rect { 0, 0, 200, 100 });
    auto panel = std::make_shared<FlippedView>(Rect { 10, 10, 100, 50 });
    auto child = std::make_shared<View>(Rect { 20, 5, 30, 20 });
    root->addSubview(panel);
    panel->addSubview(child);

    struct Case {
        const View* view;
        Point local;
        Point inWindow;
    };
    const Case cases[] = {
        { panel.get(), { 0, 0 }, { 10, 60 } },      // the panel's top-left corner
        { panel.get(), { 0, 50 }, { 10, 10 } },
        { child.get(), { 0, 0 }, { 30, 35 } },      // the child's bottom-left: 25 below the panel's top
        { child.get(), { 30, 20 }, { 60, 55 } },
        { root.get(), { 7, 8 }, { 7, 8 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.local));
        EXPECT_EQ(c.view->convertTo(c.local, nullptr), c.inWindow);
        EXPECT_EQ(c.view->convert(c.inWindow, nullptr), c.local);
    }
    EXPECT_EQ(child->convertTo(Point { 0, 0 }, panel.get()), Point(20, 25));
    EXPECT_EQ(panel->convert(Point { 0, 0 }, child.get()), Point(20, 25));
    EXPECT_EQ(child->convert(Point { 20, 25 }, panel.get()), Point(0, 0));
    EXPECT_EQ(child->convertTo(Rect { 0, 0, 30, 20 }, nullptr), Rect(30, 35, 30, 20));
    EXPECT_EQ(root->convert(Rect { 0, 0, 100, 50 }, panel.get()), Rect(10, 10, 100, 50));

    // Moving the bounds origin scrolls the content.
    panel->setBoundsOrigin({ 0, 10 });
    EXPECT_EQ(child->convertTo(Point { 0, 0 }, nullptr), Point(30, 45));
}

TEST(View, HitTestFindsTheTopmostVisibleDeepestView)
{
    auto root = std::make_shared<View>(Rect { 0, 0, 200, 100 });
    auto back = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    auto front = std::make_shared<FlippedView>(Rect { 50, 0, 100, 50 });
    auto inner = std::make_shared<View>(Rect { 0, 0, 10, 10 });   // top-left of `front`
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);

    struct Case {
        Point point;
        View* expected;
    };
    const Case cases[] = {
        { { 10, 10 }, back.get() },
        { { 60, 10 }, front.get() },
        { { 55, 45 }, inner.get() },
        { { 150, 20 }, root.get() },   // maxX of `front` is outside it
        { { 199, 99 }, root.get() },
        { { 200, 50 }, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.point));
        EXPECT_EQ(root->hitTest(c.point), c.expected);
    }
    front->setHidden(true);
    EXPECT_EQ(root->hitTest({ 55, 45 }), back.get());
}

TEST(View, SubviewOrderingAndRemoval)
{
    auto root = std::make_shared<View>();
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    root->addSubview(a);
    root->addSubview(b);
    root->addSubview(c, View::Ordering::Below, b.get());
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> { a, c, b }));
    root->addSubview(a, View::Ordering::Above, nullptr);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> { c, b, a }));
    b->addSubview(c);
    EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>> { b, a }));
    EXPECT_EQ(c->superview(), b.get());
    EXPECT_TRUE(c->isDescendantOf(*root));
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_TRUE(b->subviews().empty());
}

TEST(View, LayoutRunsTopDownForViewsThatNeedIt)
{
    std::vector<std::string> log;
    class Logging : public View {
    public:
        Logging(std::string name, std::vector<std::string>* log)
            : name_(std::move(name))
            , log_(log)
        {
        }
        void layout() override { log_->push_back(name_); }

    private:
        std::string name_;
        std::vector<std::string>* log_;
    };
    auto root = std::make_shared<Logging>("root", &log);
    auto child = std::make_shared<Logging>("child", &log);
    auto other = std::make_shared<Logging>("other", &log);
    root->addSubview(child);
    root->addSubview(other);
    root->setNeedsLayout(true);
    other->setNeedsLayout(true);
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string> { "root", "other" }));
    EXPECT_FALSE(root->needsLayout());
    log.clear();
    root->layoutSubtreeIfNeeded();
    EXPECT_TRUE(log.empty());
    child->setFrameSize({ 10, 10 });
    EXPECT_TRUE(child->needsLayout());
}

TEST(View, AutoresizingFollowsTheSuperviewsSize)
{
    auto root = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    auto stretchy = std::make_shared<View>(Rect { 10, 10, 80, 20 });
    stretchy->setAutoresizingMask(AutoresizingMask::width | AutoresizingMask::minYMargin);
    auto pinned = std::make_shared<View>(Rect { 90, 0, 10, 10 });
    pinned->setAutoresizingMask(AutoresizingMask::minXMargin);
    root->addSubview(stretchy);
    root->addSubview(pinned);
    root->setFrameSize({ 150, 120 });
    EXPECT_EQ(stretchy->frame(), Rect(10, 30, 130, 20));
    EXPECT_EQ(pinned->frame(), Rect(140, 0, 10, 10));
}

TEST(View, FittingSizeUsesIntrinsicComponents)
{
    class Label : public View {
    public:
        using View::View;
        Size intrinsicContentSize() const override { return { 42, noIntrinsicMetric }; }
    };
    Label label(Rect { 0, 0, 10, 17 });
    EXPECT_EQ(label.fittingSize(), Size(42, 17));
    EXPECT_EQ(View(Rect { 0, 0, 3, 4 }).intrinsicContentSize(), Size(noIntrinsicMetric, noIntrinsicMetric));
}

TEST(RenderToImage, DrawsSubviewsInTheirPlacesAtScaleTwo)
{
    // 20 × 10 unflipped: red bottom-left 10 × 5, a flipped blue view top
    // right with a green 5 × 5 square at its top-left corner.
    auto root = std::make_shared<View>(Rect { 0, 0, 20, 10 });
    root->addSubview(std::make_shared<SwatchView>(Rect { 0, 0, 10, 5 }, Color::srgb(1, 0, 0)));
    auto flipped = std::make_shared<FlippedView>(Rect { 10, 5, 10, 5 });
    auto blueSwatch = std::make_shared<SwatchView>(Rect { 0, 0, 10, 5 }, Color::srgb(0, 0, 1));
    auto greenSwatch = std::make_shared<SwatchView>(Rect { 0, 0, 5, 2.5 }, Color::srgb(0, 1, 0));
    flipped->addSubview(blueSwatch);
    flipped->addSubview(greenSwatch);
    root->addSubview(flipped);

    const Image image = renderToImage(*root, 2);
    ASSERT_EQ(image.pixelsWide(), 40);
    ASSERT_EQ(image.pixelsHigh(), 20);
    // Rows from the top: the flipped view holds rows 0–9, columns 20–39.
    EXPECT_EQ(image.pixelAt(0, 19), red);
    EXPECT_EQ(image.pixelAt(19, 10), red);
    EXPECT_EQ(image.pixelAt(20, 10), clear);
    EXPECT_EQ(image.pixelAt(0, 9), clear);
    EXPECT_EQ(image.pixelAt(20, 0), green);
    EXPECT_EQ(image.pixelAt(29, 4), green);
    EXPECT_EQ(image.pixelAt(30, 4), blue);
    EXPECT_EQ(image.pixelAt(20, 5), blue);
    EXPECT_EQ(image.pixelAt(39, 9), blue);

    // Hidden and transparent views draw nothing.
    greenSwatch->setHidden(true);
    blueSwatch->setAlphaValue(0);
    const Image after = renderToImage(*root, 2);
    EXPECT_EQ(after.pixelAt(20, 0), clear);
    EXPECT_EQ(after.pixelAt(39, 9), clear);
}

TEST(RenderToImage, LayerBackgroundWithCornersAndBorder)
{
    auto root = std::make_shared<View>(Rect { 0, 0, 20, 20 });
    auto box = std::make_shared<View>(Rect { 0, 0, 20, 20 });
    box->setWantsLayer(true);
    box->layer()->setBackgroundColor(Color::srgb(0, 0, 1));
    box->layer()->setCornerRadius(8);
    box->layer()->setBorderWidth(1);
    box->layer()->setBorderColor(Color::srgb(1, 0, 0));
    root->addSubview(box);
    const Image image = renderToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(0, 0), clear);    // cut by the corner
    EXPECT_EQ(image.pixelAt(39, 39), clear);
    EXPECT_EQ(image.pixelAt(20, 20), blue);   // centre
    EXPECT_EQ(image.pixelAt(20, 0), red);     // the border's 2 pixel rows at the top
    EXPECT_EQ(image.pixelAt(20, 1), red);
    EXPECT_EQ(image.pixelAt(20, 2), blue);
    EXPECT_EQ(image.pixelAt(0, 20), red);
}

TEST(RenderToImage, FlippedViewsDrawImagesUprightAndLayOutSublayersFromTheTop)
{
    // A 2 × 2 image: red top row, blue bottom row.
    const Image picture = renderImage({ 2, 2 }, 1, GraphicsContext::Orientation::Flipped, [](GraphicsContext& c) {
        c.setFillColor(Color::srgb(1, 0, 0));
        c.fillRect({ 0, 0, 2, 1 });
        c.setFillColor(Color::srgb(0, 0, 1));
        c.fillRect({ 0, 1, 2, 1 });
    });
    class Picture : public View {
    public:
        Picture(const Rect& frame, Image image)
            : View(frame)
            , image_(std::move(image))
        {
        }
        void draw(const Rect&, GraphicsContext& context) override
        {
            EXPECT_EQ(context.isFlipped(), isFlipped());
            context.drawImage(image_, bounds());
        }

    protected:
        Image image_;
    };
    class FlippedPicture : public Picture {
    public:
        using Picture::Picture;
        bool isFlipped() const override { return true; }
    };
    auto root = std::make_shared<View>(Rect { 0, 0, 20, 10 });
    root->addSubview(std::make_shared<Picture>(Rect { 0, 0, 10, 10 }, picture));
    auto flipped = std::make_shared<FlippedPicture>(Rect { 10, 0, 10, 10 }, picture);
    flipped->setWantsLayer(true);
    auto marker = std::make_shared<Layer>();
    marker->setFrame({ 0, 0, 2, 2 });   // top-left in a flipped view
    marker->setBackgroundColor(Color::srgb(0, 1, 0));
    flipped->layer()->addSublayer(marker);
    root->addSubview(flipped);
    const Image image = renderToImage(*root, 2);
    EXPECT_EQ(image.pixelAt(10, 3), red);
    EXPECT_EQ(image.pixelAt(10, 17), blue);
    EXPECT_EQ(image.pixelAt(30, 3), red);
    EXPECT_EQ(image.pixelAt(30, 17), blue);
    EXPECT_EQ(image.pixelAt(21, 1), green);
    EXPECT_EQ(image.pixelAt(21, 18), blue);
}

TEST(View, NoticesReachTheSubtreeThatInherits)
{
    class Noting : public View {
    public:
        using View::View;
        void viewDidChangeEffectiveAppearance() override { ++appearanceChanges; }
        void viewDidChangeBackingProperties() override { ++backingChanges; }
        void viewDidMoveToSuperview() override { ++superviewMoves; }
        int appearanceChanges { 0 };
        int backingChanges { 0 };
        int superviewMoves { 0 };
    };
    auto root = std::make_shared<Noting>(Rect { 0, 0, 10, 10 });
    auto child = std::make_shared<Noting>(Rect { 0, 0, 5, 5 });
    auto own = std::make_shared<Noting>(Rect { 0, 0, 5, 5 });
    own->setAppearance(Appearance::aqua());
    root->addSubview(child);
    root->addSubview(own);
    EXPECT_EQ(child->superviewMoves, 1);
    const int childBefore = child->appearanceChanges;
    const int ownBefore = own->appearanceChanges;

    root->setWindowAppearance(Appearance::darkAqua());
    EXPECT_EQ(child->effectiveAppearance(), Appearance::darkAqua());
    EXPECT_EQ(own->effectiveAppearance(), Appearance::aqua());
    EXPECT_EQ(child->appearanceChanges, childBefore + 1);
    EXPECT_EQ(own->appearanceChanges, ownBefore);   // it keeps its own

    root->setBackingScaleFactorOfTree(2);
    EXPECT_EQ(child->backingScaleFactor(), 2);
    EXPECT_EQ(child->backingChanges, 1);
    root->setBackingScaleFactorOfTree(2);
    EXPECT_EQ(child->backingChanges, 1);
    // A view added later takes the tree's scale.
    auto late = std::make_shared<Noting>(Rect { 0, 0, 1, 1 });
    child->addSubview(late);
    EXPECT_EQ(late->backingScaleFactor(), 2);
}

TEST(View, CursorRectsAreRebuiltAndTheTopmostWins)
{
    class Link : public View {
    public:
        using View::View;
        void resetCursorRects() override
        {
            ++resets;
            addCursorRect(bounds(), Cursor::PointingHand);
        }
        int resets { 0 };
    };
    class Field : public View {
    public:
        using View::View;
        void resetCursorRects() override { addCursorRect({ 0, 0, 20, 10 }, Cursor::IBeam); }
    };
    auto root = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    auto field = std::make_shared<Field>(Rect { 0, 0, 50, 50 });
    auto link = std::make_shared<Link>(Rect { 10, 0, 10, 10 });
    root->addSubview(field);
    root->addSubview(link);
    EXPECT_EQ(root->cursorAt({ 15, 5 }), Cursor::PointingHand);
    EXPECT_EQ(root->cursorAt({ 5, 5 }), Cursor::IBeam);
    EXPECT_EQ(root->cursorAt({ 5, 30 }), std::nullopt);
    EXPECT_EQ(link->resets, 1);
    (void)root->cursorAt({ 15, 5 });
    EXPECT_EQ(link->resets, 1);   // kept until the view changes
    link->setFrameOrigin({ 60, 60 });
    EXPECT_EQ(root->cursorAt({ 15, 5 }), Cursor::IBeam);
    EXPECT_EQ(root->cursorAt({ 65, 65 }), Cursor::PointingHand);
    EXPECT_EQ(link->resets, 2);
    link->setHidden(true);
    EXPECT_EQ(root->cursorAt({ 65, 65 }), std::nullopt);
}

TEST(RenderToImage, UpdateLayerViewsSetTheirLayerBeforeTheFrame)
{
    class Badge : public View {
    public:
        using View::View;
        bool wantsUpdateLayer() const override { return true; }
        void updateLayer() override
        {
            ++updates;
            layer()->setBackgroundColor(on ? Color::srgb(0, 1, 0) : Color::srgb(1, 0, 0));
        }
        bool on { false };
        int updates { 0 };
    };
    auto root = std::make_shared<View>(Rect { 0, 0, 10, 10 });
    auto badge = std::make_shared<Badge>(Rect { 0, 0, 10, 10 });
    badge->setWantsLayer(true);
    root->addSubview(badge);
    EXPECT_EQ(renderToImage(*root, 1).pixelAt(5, 5), red);
    EXPECT_EQ(renderToImage(*root, 1).pixelAt(5, 5), red);
    EXPECT_EQ(badge->updates, 1);
    badge->on = true;
    badge->setNeedsDisplay();
    EXPECT_EQ(renderToImage(*root, 1).pixelAt(5, 5), green);
    EXPECT_EQ(badge->updates, 2);
}

} // namespace
} // namespace quix::app
