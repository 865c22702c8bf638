// Shell texts wrap and measure with the bundled fonts: these tests share the
// text application (see TextDrawingTests.cpp).
#include "QuixKit/ShellText.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::ShellText;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitShellTextTest : public testing::Test, private TextApplication {
protected:
    const Font font = Font::systemFont(13);
    const double lineHeight = QuixKit::Line::lineHeight(font);

    double ceiled(const std::string& text) const
    {
        return std::ceil(QuixKit::Line { text, font, Color::black() }.width() * 2) / 2;
    }
};

// Counts the size changes reported from below.
class Observer : public View, public QuixKit::SizeObserver {
public:
    Observer()
        : View(Rect {})
    {
    }
    void descendantSizeDidChange() override { ++changes; }
    int changes { 0 };
};

// Columns (in pixels) holding ink, and rows.
struct Ink {
    int left { -1 };
    int right { -1 };
    int top { -1 };
    int bottom { -1 };
};

Ink inkOf(const Image& image)
{
    Ink ink;
    for (int y = 0; y < image.pixelsHigh(); ++y) {
        for (int x = 0; x < image.pixelsWide(); ++x) {
            if (image.pixelAt(x, y).alpha == 0)
                continue;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = ink.top < 0 ? y : ink.top;
            ink.bottom = y;
        }
    }
    return ink;
}

TEST_F(KitShellTextTest, AnEmptyTextIsOneLineHighAndDrawsNothing)
{
    ShellText text("", font, QuixKit::ink(), 3);
    EXPECT_DOUBLE_EQ(text.naturalWidth(), 0);
    EXPECT_DOUBLE_EQ(text.heightForWidth(100), lineHeight);
    EXPECT_EQ(text.lineCount(100), 1);
    text.setFrame({ 0, 0, 100, 20 });
    EXPECT_EQ(inkOf(renderToImage(text, 2)).left, -1);
    EXPECT_TRUE(text.isFlipped());
    EXPECT_EQ(text.hitTest({ 5, 5 }), nullptr);
    EXPECT_EQ(text.accessibility().role, AccessibilityRole::StaticText);
    EXPECT_EQ(text.accessibility().isElement, std::optional<bool>(true));
}

TEST_F(KitShellTextTest, MeasuresWrappedLinesWithinTheLimitAndSpacing)
{
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    const double width = 80;
    const auto wrapped = static_cast<int>(QuixKit::wrapText(words, font, width).size());
    ASSERT_GT(wrapped, 3);
    struct Case {
        const char* name;
        int maximumLines;
        double spacing;
        int lines;
    };
    const Case cases[] {
        { "no limit", ShellText::noLineLimit, 0, wrapped },
        { "limited", 3, 0, 3 },
        { "spaced", 2, 4, 2 },
        { "one", 1, 4, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellText text(words, font, QuixKit::ink(), c.maximumLines);
        text.setLineSpacing(c.spacing);
        EXPECT_EQ(text.lineCount(width), c.lines);
        EXPECT_DOUBLE_EQ(text.heightForWidth(width), c.lines * lineHeight + (c.lines - 1) * c.spacing);
    }
}

TEST_F(KitShellTextTest, NaturalWidthIsTheWidestParagraph)
{
    ShellText text("short\na rather longer line", font, QuixKit::ink(), 2);
    EXPECT_DOUBLE_EQ(text.naturalWidth(), ceiled("a rather longer line"));
    // Run weights are not measured.
    ShellText runs({ { "plain ", QuixKit::ink() }, { "bold", QuixKit::accent(), FontWeight::Bold } }, font, 1);
    EXPECT_EQ(runs.text(), "plain bold");
    EXPECT_DOUBLE_EQ(runs.naturalWidth(), ceiled("plain bold"));
    EXPECT_EQ(runs.attributedText().attributes(7).font->weight(), FontWeight::Bold);
    EXPECT_EQ(*runs.attributedText().attributes(0).foregroundColor, QuixKit::ink());
    EXPECT_EQ(runs.intrinsicContentSize(), (Size { ceiled("plain bold"), lineHeight }));
}

TEST_F(KitShellTextTest, HuggingEndsAtTheWidestWrappedLine)
{
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta";
    ShellText text(words, font, QuixKit::ink(), ShellText::noLineLimit);
    EXPECT_DOUBLE_EQ(text.cutWidth(90), 90);
    text.hugsLines = true;
    // Each line as wrapped, its trailing space included (only line breaks
    // are trimmed).
    const std::u16string units = AttributedString(words).utf16();
    double widest = 0;
    for (const TextRange& range : QuixKit::wrapText(words, font, 90))
        widest = std::max(widest, ceiled(AttributedString(units.substr(range.location, range.length)).string()));
    EXPECT_DOUBLE_EQ(text.cutWidth(90), std::min(widest, 90.0));
    EXPECT_LT(text.cutWidth(90), 90);
    // One line keeps what it is offered.
    EXPECT_DOUBLE_EQ(text.cutWidth(2000), 2000);
}

TEST_F(KitShellTextTest, OnlyRealChangesRefreshAndTellTheSizeChain)
{
    auto observer = std::make_shared<Observer>();
    auto text = std::make_shared<ShellText>("Ready", font, QuixKit::ink(), 1);
    observer->addSubview(text);
    text->setText("Ready", QuixKit::ink());
    text->setRuns({ { "Ready", QuixKit::ink() } });
    text->setMaximumLines(1);
    text->setLineSpacing(0);
    EXPECT_EQ(observer->changes, 0);

    text->setText("Ready", QuixKit::accent());
    EXPECT_EQ(observer->changes, 1);
    text->setText("Done", QuixKit::accent());
    EXPECT_EQ(observer->changes, 2);
    EXPECT_EQ(text->accessibility().label, "Done");
    text->setMaximumLines(2);
    text->setLineSpacing(3);
    EXPECT_EQ(observer->changes, 4);
    // Look only: a redraw, no size change.
    text->setCentred(true);
    text->setTruncation(TruncationType::Middle);
    EXPECT_EQ(observer->changes, 4);
}

TEST_F(KitShellTextTest, ALimitedTextEndsItsLastLineWithAnEllipsis)
{
    // Wide enough for its first paragraph: the line is that paragraph and
    // "…", since more text follows.
    ShellText text("First paragraph\nSecond paragraph", font, QuixKit::ink(), 1);
    text.setFrame({ 0, 0, 300, lineHeight });
    const Ink drawn = inkOf(renderToImage(text, 2));
    const double expected = ceiled("First paragraph\u2026");
    EXPECT_NEAR(drawn.right / 2.0, expected, 1.5);
    EXPECT_GT(drawn.right / 2.0, ceiled("First paragraph"));

    // Centred: the ink sits in the middle of the bounds.
    text.setCentred(true);
    const Ink centred = inkOf(renderToImage(text, 2));
    EXPECT_NEAR((centred.left + centred.right) / 4.0, 150, 2);

    // Too wide: cut at the bounds.
    ShellText narrow("A single line much wider than its view", font, QuixKit::ink(), 1);
    narrow.setFrame({ 0, 0, 60, lineHeight });
    EXPECT_LE(inkOf(renderToImage(narrow, 2)).right, 120);
}

TEST_F(KitShellTextTest, TruncatedLineWidthIsWhatTheCutLineTakes)
{
    const QuixKit::Line line { "Repository settings", font, QuixKit::ink() };
    EXPECT_DOUBLE_EQ(QuixKit::truncatedLineWidth(line, TruncationType::End, 0, 2), 0);
    EXPECT_DOUBLE_EQ(QuixKit::truncatedLineWidth({ "", font, QuixKit::ink() }, TruncationType::End, 50, 2), 0);
    EXPECT_DOUBLE_EQ(QuixKit::truncatedLineWidth(line, TruncationType::End, 1000, 2), ceiled("Repository settings"));
    const double cut = QuixKit::truncatedLineWidth(line, TruncationType::Middle, 60, 2);
    EXPECT_GT(cut, 0);
    EXPECT_LE(cut, 60);
    // Not even the "…" fits.
    EXPECT_DOUBLE_EQ(QuixKit::truncatedLineWidth(line, TruncationType::End, 1, 2), 0);
}

TEST_F(KitShellTextTest, CutTextKeepsWholeLinesThenTheLongestFittingStart)
{
    const std::string text = "one two three four five six seven eight nine ten eleven twelve thirteen";
    const double width = 70;
    const std::vector<TextRange> lines = QuixKit::wrapText(text, font, width);
    ASSERT_GE(lines.size(), 5U);
    EXPECT_EQ(QuixKit::cutText(text, font, 0, width, 2), text);
    EXPECT_EQ(QuixKit::cutText(text, font, 50, width, 2), text);

    const std::string cut = QuixKit::cutText(text, font, 2, width, 2);
    const std::u16string units = AttributedString(text).utf16();
    const std::string first = AttributedString(units.substr(lines[0].location, lines[0].length)).string();
    ASSERT_EQ(cut.rfind(first, 0), 0U);
    const std::string last = cut.substr(first.size());
    ASSERT_GE(last.size(), 3U);
    EXPECT_EQ(last.substr(last.size() - 3), "\u2026");
    EXPECT_LE(ceiled(last), width);
    // One more character of the second line would not fit.
    const std::string rest = AttributedString(units.substr(lines[1].location)).string();
    const std::string kept = last.substr(0, last.size() - 3);
    ASSERT_EQ(rest.rfind(kept, 0), 0U);
    std::string longer = rest.substr(0, kept.size() + 1);
    while (!longer.empty() && longer.back() == ' ')
        longer.pop_back();
    if (longer.size() > kept.size()) {
        EXPECT_GT(ceiled(longer + "\u2026"), width);
    }
}

} // namespace
} // namespace quix::app
