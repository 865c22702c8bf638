#include "Shell/KitGallery.h"

#include "Platform/UI/Image.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <set>

namespace quix::app::shell {
namespace {

// The views the gallery promises, by name: one of each of the kit's.
const std::vector<std::string> expectedSamples = {
    "button.primary", "button.secondary", "button.ghost", "button.danger", "switch.on", "switch.off",
    "checkbox.on", "checkbox.off", "badge.neutral", "badge.success", "badge.running", "chip", "tabs", "progress",
    "stepper", "sectionHeader", "keyValue", "note", "statTile", "figure", "chartHeader", "shareBar", "ring",
    "segmentedBar", "box", "card", "textField", "numberField", "dropdown", "settingsGroup", "settingsCard",
    "spinner", "backToBottom", "legendRow", "legendRow.line", "shimmerText",
};

TEST(KitGallery, ShowsEveryKitViewInBothAppearancesWithAFrameOfItsOwn)
{
    ensureTextApplication();
    KitGalleryView gallery;
    const Size size = gallery.intrinsicContentSize();
    gallery.setFrame(Rect(0, 0, size.width, size.height));
    gallery.layoutSubtreeIfNeeded();

    struct Case {
        const char* name;
        KitGalleryPane& pane;
        Appearance appearance;
    };
    const Case cases[] = { { "light", gallery.light(), Appearance::aqua() },
        { "dark", gallery.dark(), Appearance::darkAqua() } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (const KitGallerySample& sample : c.pane.samples()) {
            SCOPED_TRACE(sample.name);
            names.push_back(sample.name);
            EXPECT_EQ(sample.view->superview(), &c.pane);
            EXPECT_EQ(sample.view->identifier(), "gallery." + sample.name);
            const Rect frame = sample.view->frame();
            EXPECT_GT(frame.size.width, 0);
            EXPECT_GT(frame.size.height, 0);
            // Inside its pane, so that it is on screen.
            EXPECT_GE(frame.origin.x, 0);
            EXPECT_GE(frame.origin.y, 0);
            EXPECT_LE(frame.origin.x + frame.size.width, c.pane.frame().size.width);
            EXPECT_LE(frame.origin.y + frame.size.height, c.pane.frame().size.height);
            EXPECT_EQ(sample.view->effectiveAppearance(), c.appearance);
        }
        EXPECT_EQ(names, expectedSamples);
    }
    // The panes lie side by side, light first.
    EXPECT_EQ(gallery.light().frame().origin.x, 0);
    EXPECT_EQ(gallery.dark().frame().origin.x, gallery.light().frame().size.width);
}

TEST(KitGallery, DrawsLightOnTheLeftAndDarkOnTheRight)
{
    ensureTextApplication();
    KitGalleryView gallery;
    const Size size = gallery.intrinsicContentSize();
    gallery.setFrame(Rect(0, 0, size.width, size.height));
    gallery.layoutSubtreeIfNeeded();
    const Image image = renderToImage(gallery, 1);
    ASSERT_EQ(image.pixelsWide(), static_cast<int>(size.width));
    // A corner pixel of each pane is its background: light and dark.
    const Pixel left = image.pixelAt(2, 2);
    const Pixel right = image.pixelAt(image.pixelsWide() - 3, 2);
    EXPECT_GT(left.red + left.green + left.blue, 600);
    EXPECT_LT(right.red + right.green + right.blue, 200);
}

} // namespace
} // namespace quix::app::shell
