// Shell small views measure text with the bundled fonts: these tests share
// the text application (see TextDrawingTests.cpp).
#include "QuixKit/ShellViews.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace quix::app {
namespace {

using QuixKit::ShellLabel;
using QuixKit::ShellNote;
using QuixKit::ShellSelectableText;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class Observer : public View, public QuixKit::SizeObserver {
public:
    Observer()
        : View(Rect {})
    {
    }
    void descendantSizeDidChange() override { ++changes; }
    int changes { 0 };
};

class KitShellViewsTest : public testing::Test, private TextApplication {
protected:
    const Font font = Font::systemFont(13);
    const double line = QuixKit::Line::lineHeight(font);
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen";
};

TEST_F(KitShellViewsTest, SelectableTextHeightFollowsItsLinesAndLimit)
{
    const double width = 70;
    const auto wrapped = static_cast<double>(QuixKit::wrapText(words, font, width).size());
    ASSERT_GT(wrapped, 3);

    ShellSelectableText single(words, font, QuixKit::ink(), true);
    EXPECT_DOUBLE_EQ(single.heightForWidth(width), line);
    EXPECT_DOUBLE_EQ(single.heightForWidth(5000), line);
    single.setMaximumLines(3);
    EXPECT_EQ(single.maximumLines(), 0);

    ShellSelectableText wrappedText(words, font, QuixKit::ink(), false);
    EXPECT_DOUBLE_EQ(wrappedText.heightForWidth(width), wrapped * line);
    wrappedText.setMaximumLines(3);
    EXPECT_DOUBLE_EQ(wrappedText.heightForWidth(width), 3 * line);

    ShellSelectableText empty("", font, QuixKit::ink(), false);
    EXPECT_DOUBLE_EQ(empty.heightForWidth(width), line);
    EXPECT_DOUBLE_EQ(empty.naturalWidth(), 0);
    EXPECT_DOUBLE_EQ(empty.firstBaseline(), QuixKit::Line::baseline(font));
}

TEST_F(KitShellViewsTest, SelectableTextFieldReachesPastItsEdges)
{
    auto observer = std::make_shared<Observer>();
    auto text = std::make_shared<ShellSelectableText>("short\nthe longer line", font, QuixKit::ink(), false);
    observer->addSubview(text);
    EXPECT_DOUBLE_EQ(text->naturalWidth(),
        std::ceil(QuixKit::Line { "the longer line", font, Color::black() }.width() * 2) / 2);
    EXPECT_EQ(text->field().stringValue(), "short\nthe longer line");
    EXPECT_FALSE(text->field().isEditable());
    EXPECT_TRUE(text->field().isSelectable());
    text->setFrame({ 0, 0, 120, 40 });
    text->layout();
    EXPECT_EQ(text->field().frame(), Rect(-2, 0, 124, 40));

    text->setText("short\nthe longer line");
    EXPECT_EQ(observer->changes, 0);
    text->setText("changed");
    EXPECT_EQ(observer->changes, 1);
    EXPECT_EQ(text->field().stringValue(), "changed");
    text->setMaximumLines(2);
    EXPECT_EQ(observer->changes, 2);
}

TEST_F(KitShellViewsTest, NoteSymbolAndColoursFollowTheTone)
{
    struct Case {
        QuixTone tone;
        const char* symbol;
        const Color& symbolColor;
        const Color& textColor;
    };
    const Case cases[] {
        { QuixTone::neutral, "info.circle", QuixKit::tertiaryInk(), QuixKit::secondaryInk() },
        { QuixTone::accent, "info.circle", QuixKit::accentInk(), QuixKit::secondaryInk() },
        { QuixTone::success, "info.circle", QuixKit::success(), QuixKit::secondaryInk() },
        { QuixTone::warning, "exclamationmark.circle", QuixKit::warning(), QuixKit::secondaryInk() },
        { QuixTone::danger, "exclamationmark.triangle.fill", QuixKit::danger(), QuixKit::danger() },
        { QuixTone::info, "info.circle", QuixKit::info(), QuixKit::secondaryInk() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        ShellNote note("Saved", c.tone);
        EXPECT_EQ(note.icon().symbol, (QuixKit::Symbol { c.symbol, 11, FontWeight::Regular }));
        EXPECT_EQ(note.icon().color, c.symbolColor);
        EXPECT_EQ(note.label().color(), c.textColor);
        EXPECT_EQ(note.icon().accessibility().isElement, std::optional<bool>(false));
    }

    auto observer = std::make_shared<Observer>();
    auto note = std::make_shared<ShellNote>("Push failed", QuixTone::danger);
    observer->addSubview(note);
    note->setTone(QuixTone::neutral);
    EXPECT_EQ(note->icon().symbol.name, "info.circle");
    EXPECT_EQ(note->icon().color, QuixKit::tertiaryInk());
    EXPECT_EQ(note->label().color(), QuixKit::secondaryInk());
    EXPECT_EQ(observer->changes, 0);
    // The label tells the chain of its new text, then the note of itself.
    note->setText("Pushed");
    EXPECT_EQ(note->label().text(), "Pushed");
    EXPECT_EQ(observer->changes, 2);
}

TEST_F(KitShellViewsTest, NoteLaysOutItsSymbolThenItsText)
{
    ShellNote note("Branches are fetched in the background", QuixTone::warning);
    const Size icon = QuixKit::Symbol { "exclamationmark.circle", 11, FontWeight::Regular }.size();
    const double small = QuixKit::Line::lineHeight(Font::systemFont(11.5));
    EXPECT_DOUBLE_EQ(note.heightForWidth(2000), std::max(small, icon.height + 1));
    note.setFrame({ 0, 0, 300, 40 });
    note.layout();
    EXPECT_EQ(note.icon().frame(), Rect(0, 1, icon.width, icon.height));
    EXPECT_DOUBLE_EQ(note.label().frame().minX(), icon.width + 6);
    EXPECT_DOUBLE_EQ(note.label().frame().width(), 300 - icon.width - 6);

    // Narrower than its symbol: the label gets no width.
    note.setFrame({ 0, 0, 5, 40 });
    note.layout();
    EXPECT_DOUBLE_EQ(note.label().frame().width(), 0);
}

TEST_F(KitShellViewsTest, LabelCentresItsTitleAndReportsItsBaseline)
{
    ShellLabel label("Catalog", "folder", font, QuixKit::ink());
    EXPECT_EQ(label.accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(label.accessibility().label, "Catalog");
    EXPECT_EQ(label.title().accessibility().isElement, std::optional<bool>(false));
    EXPECT_EQ(label.hitTest({ 1, 1 }), nullptr);
    const std::optional<SymbolImage> image = SymbolImage::named("folder", { 13, FontWeight::Regular });
    ASSERT_TRUE(image);
    EXPECT_DOUBLE_EQ(label.iconWidth(), image->size().width + 7.5);
    ShellLabel unknown("Catalog", "no.such.symbol", font, QuixKit::ink());
    EXPECT_DOUBLE_EQ(unknown.iconWidth(), 13 + 7.5);

    label.setFrame({ 0, 0, 200, 40 });
    label.layout();
    const double top = std::round((40 - line) / 2 * 2) / 2;
    EXPECT_DOUBLE_EQ(label.titleTop(), top);
    EXPECT_EQ(label.title().frame(), Rect(label.iconWidth(), top, 200 - label.iconWidth(), line));
    EXPECT_DOUBLE_EQ(label.firstBaseline(), top + QuixKit::Line::baseline(font));
    EXPECT_GT(renderToImage(label, 2).pixelsWide(), 0);
}

TEST_F(KitShellViewsTest, SettingTheSameLabelTextRefreshesNothing)
{
    auto observer = std::make_shared<Observer>();
    auto label = std::make_shared<ShellLabel>("Tokens", "number", font, QuixKit::ink());
    observer->addSubview(label);
    label->setText("Tokens");
    label->setSymbol("number");
    EXPECT_EQ(observer->changes, 0);
    label->setText("Cost");
    EXPECT_EQ(label->title().text(), "Cost");
    EXPECT_EQ(label->accessibility().label, "Cost");
    // The title tells the chain of its new text, then the label of itself.
    EXPECT_EQ(observer->changes, 2);
    label->setSymbol("dollarsign.circle");
    EXPECT_EQ(observer->changes, 3);
}

TEST_F(KitShellViewsTest, DrawSymbolCentredLandsOnPixels)
{
    const Image image = [&] {
        class Canvas : public View {
        public:
            Canvas()
                : View(Rect(0, 0, 40, 40))
            {
            }
            [[nodiscard]] bool isFlipped() const override { return true; }
            void draw(const Rect&, GraphicsContext& context) override
            {
                QuixKit::drawSymbolCentred(context, Color::black(), "info.circle", { 0, 0, 40, 40 }, 2, 20,
                    FontWeight::Regular);
            }
        } canvas;
        return renderToImage(canvas, 2);
    }();
    // Ink only in the centre: the symbol is centred, not at the corner.
    int left = -1;
    int right = -1;
    for (int x = 0; x < image.pixelsWide(); ++x)
        for (int y = 0; y < image.pixelsHigh(); ++y)
            if (image.pixelAt(x, y).alpha > 0) {
                left = left < 0 ? x : left;
                right = x;
            }
    ASSERT_GE(left, 0);
    EXPECT_NEAR((left + right) / 2.0, 40, 3);
}

} // namespace
} // namespace quix::app
