// The kit's labels and titles as measured and drawn with the bundled fonts.
// These tests share the text application, made by the first of them; test
// files that make an application of their own are listed before this one.
#include "QuixKit/Buttons.h"
#include "QuixKit/Checkbox.h"
#include "QuixKit/Switch.h"

#include "Platform/UI/Appearance.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace quix::app {
namespace {

using QuixKit::Switch;

class KitTextDrawingTest : public testing::Test {
protected:
    KitTextDrawingTest() { ensureTextApplication(); }

    static double labelWidth(const std::string& text)
    {
        TextAttributes attributes;
        attributes.font = Font::systemFont(13);
        return TextLine(AttributedString(text, attributes)).width();
    }

    // The columns left of the track that hold ink, and the most covered
    // pixel there (small text leaves no pixel wholly covered).
    struct Ink {
        int firstColumn { -1 };
        int lastColumn { -1 };
        Pixel solid;
    };
    static Ink inkOf(const Image& image)
    {
        Ink ink;
        // Left of the track.
        for (int x = 0; x < image.pixelsWide() - 38 * 2; ++x) {
            for (int y = 0; y < image.pixelsHigh(); ++y) {
                const Pixel p = image.pixelAt(x, y);
                if (p.alpha == 0)
                    continue;
                if (ink.firstColumn < 0)
                    ink.firstColumn = x;
                ink.lastColumn = x;
                if (p.alpha > ink.solid.alpha)
                    ink.solid = p;
            }
        }
        return ink;
    }

    static Image drawn(Switch& control, Appearance appearance)
    {
        control.setAppearance(appearance);
        control.layoutSubtreeIfNeeded();
        control.layout();
        return renderToImage(control, 2, appearance);
    }
};

TEST_F(KitTextDrawingTest, MeasuresTheTrackPlusTheRoundedLabelAndGap)
{
    const double width = labelWidth("Wrap lines");
    ASSERT_GT(width, 40); // the bundled font is there
    Switch regular(false, "Wrap lines");
    const double scale = regular.backingScaleFactor();
    const Size size = regular.intrinsicContentSize();
    EXPECT_DOUBLE_EQ(size.width, std::ceil(width * scale) / scale + 46);
    EXPECT_DOUBLE_EQ(size.height, std::max(Font::systemFont(13).lineHeight(), 22.0));

    Switch mini(false, "Wrap lines", Switch::ControlSize::mini);
    EXPECT_DOUBLE_EQ(mini.intrinsicContentSize().width, std::ceil(width * scale) / scale + 34);
    EXPECT_EQ(Switch(false, "", Switch::ControlSize::mini).intrinsicContentSize(), (Size { 26, 15 }));
    EXPECT_EQ(Switch(true, "").intrinsicContentSize(), (Size { 38, 22 }));

    // A new label is measured again.
    regular.setLabel("Wrap long lines in the diff");
    EXPECT_GT(regular.intrinsicContentSize().width, size.width);
}

TEST_F(KitTextDrawingTest, DrawsTheLabelLeftOfTheTrackInInk)
{
    struct Case {
        const char* name;
        Appearance appearance;
        Pixel ink;
    };
    const Case cases[] = {
        { "light", Appearance::aqua(), { 0x1F, 0x1B, 0x17, 255 } },
        { "dark", Appearance::darkAqua(), { 0xF1, 0xEC, 0xE5, 255 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Switch control(true, "Wrap lines");
        control.setFrame({ 0, 0, 160, 30 });
        const Image image = drawn(control, c.appearance);
        const Ink ink = inkOf(image);
        // From the left edge to the label's end, not over the track.
        ASSERT_GE(ink.firstColumn, 0);
        EXPECT_LE(ink.firstColumn, 4);
        EXPECT_LE(ink.lastColumn, std::ceil(labelWidth("Wrap lines") * 2) + 1);
        EXPECT_LT(ink.lastColumn, (160 - 38) * 2);
        EXPECT_GT(ink.solid.alpha, 200);
        EXPECT_NEAR(ink.solid.red, c.ink.red, 2);
        EXPECT_NEAR(ink.solid.green, c.ink.green, 2);
        EXPECT_NEAR(ink.solid.blue, c.ink.blue, 2);
    }
}

TEST_F(KitTextDrawingTest, AnEmptyLabelDrawsNothing)
{
    Switch control(false, "Wrap lines");
    control.setFrame({ 0, 0, 160, 30 });
    control.setLabel("");
    EXPECT_EQ(inkOf(drawn(control, Appearance::aqua())).firstColumn, -1);
}

TEST_F(KitTextDrawingTest, TheLabelIsCentredOnAPixel)
{
    // 30 points high at scale 2: the line starts at round(2 × (30 − h) / 2) / 2.
    Switch control(false, "Wrap lines");
    control.setFrame({ 0, 0, 160, 30 });
    const Image image = drawn(control, Appearance::aqua());
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.pixelsHigh() && top < 0; ++y) {
        for (int x = 0; x < image.pixelsWide() - 38 * 2; ++x) {
            if (image.pixelAt(x, y).alpha != 0) {
                top = y;
                break;
            }
        }
    }
    for (int y = image.pixelsHigh() - 1; y >= 0 && bottom < 0; --y) {
        for (int x = 0; x < image.pixelsWide() - 38 * 2; ++x) {
            if (image.pixelAt(x, y).alpha != 0) {
                bottom = y;
                break;
            }
        }
    }
    const double lineHeight = Font::systemFont(13).lineHeight();
    const double lineTop = std::round(2 * (30 - lineHeight) / 2) / 2;
    ASSERT_GE(top, 1);
    // The glyphs sit inside the line box (whole, not cut at the top),
    // roughly in its middle.
    EXPECT_GE(top, std::floor(lineTop * 2));
    EXPECT_LE(bottom, std::ceil((lineTop + lineHeight) * 2));
    EXPECT_LE(std::abs((top + bottom) / 2.0 - 30), 6);
}

// The first and last rows with ink between two columns (pixels).
std::pair<int, int> inkedRows(const Image& image, int fromColumn, int toColumn)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = fromColumn; x < toColumn; ++x) {
            if (image.pixelAt(x, y).alpha == 0)
                continue;
            if (top < 0)
                top = y;
            bottom = y;
            break;
        }
    }
    return { top, bottom };
}

TEST_F(KitTextDrawingTest, CheckboxLabelStartsAfterTheBoxInsideItsLine)
{
    QuixKit::Checkbox box(true, "Show hidden files");
    const Size size = box.intrinsicContentSize();
    const double scale = box.backingScaleFactor();
    EXPECT_DOUBLE_EQ(size.width, std::ceil(labelWidth("Show hidden files") * scale) / scale + 19);
    box.setFrame({ 0, 0, size.width, 30 });
    box.setAppearance(Appearance::aqua());
    box.layoutSubtreeIfNeeded();
    box.layout();
    const Image image = renderToImage(box, 2, Appearance::aqua());
    // The label's columns: from 19 points on.
    const auto [top, bottom] = inkedRows(image, 19 * 2, image.pixelsWide());
    const double lineHeight = Font::systemFont(13).lineHeight();
    const double lineTop = std::round(2 * (30 - lineHeight) / 2) / 2;
    ASSERT_GE(top, 1);
    EXPECT_GE(top, std::floor(lineTop * 2));
    EXPECT_LE(bottom, std::ceil((lineTop + lineHeight) * 2));
}

TEST_F(KitTextDrawingTest, ButtonTitleSitsInsideItsContentLine)
{
    struct Case {
        const char* name;
        std::optional<std::string> symbol;
    };
    const Case cases[] = { { "title only", std::nullopt }, { "with a symbol", std::string("plus") } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuixKit::Button button("Send", QuixKit::Button::Style::ghost, false, c.symbol);
        const Size size = button.intrinsicContentSize();
        button.setFrame({ 0, 0, size.width, size.height });
        button.setAppearance(Appearance::aqua());
        button.layoutSubtreeIfNeeded();
        button.layout();
        const Image image = renderToImage(button, 2, Appearance::aqua());
        // The title's rows, right of any symbol: the last third of the width.
        const auto [top, bottom] = inkedRows(image, image.pixelsWide() * 2 / 3, image.pixelsWide());
        ASSERT_GE(top, 1);
        // Centred: as much room above the glyphs as below, give or take the
        // descender's share.
        const int above = top;
        const int below = image.pixelsHigh() - 1 - bottom;
        EXPECT_LE(std::abs(above - below), 10) << above << " above, " << below << " below";
    }
}

} // namespace
} // namespace quix::app
