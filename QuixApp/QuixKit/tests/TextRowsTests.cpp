// Headers, key-value rows and notes measure text: these tests share the
// text application (see TextDrawingTests.cpp).
#include "QuixKit/TextRows.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quix::app {
namespace {

using QuixKit::KeyValue;
using QuixKit::Line;
using QuixKit::Note;
using QuixKit::SectionHeader;

// A view of a fixed size.
class SizedView : public View {
public:
    SizedView(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }

private:
    Size size_;
};

class Observing : public View, public QuixKit::SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++heard; }
    int heard { 0 };
};

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

class KitTextRowsTest : public testing::Test {
protected:
    KitTextRowsTest() { ensureTextApplication(); }
    const Font noteFont = Font::systemFont(11.5);
};

TEST_F(KitTextRowsTest, CutToLinesKeepsWholeLinesThenCutsTheLast)
{
    const std::string text = "The import finished with warnings about three files that could not be read";
    const double width = Line { "The import finished with", noteFont, QuixKit::ink() }.width() + 2;
    const auto lines = QuixKit::wrappedLines(text, noteFont, width);
    ASSERT_GE(lines.size(), 3U);

    const std::string two = QuixKit::cutToLines(text, noteFont, width, 2);
    EXPECT_EQ(lineCount(two), 2U);
    EXPECT_EQ(two.substr(0, two.find('\n')), lines[0]);
    const std::string last = two.substr(two.find('\n') + 1);
    ASSERT_GE(last.size(), 3U);
    EXPECT_EQ(last.substr(last.size() - 3), "\u2026");
    EXPECT_NE(last[last.size() - 4], ' ');
    EXPECT_LE((Line { last, noteFont, QuixKit::ink() }.width()), width + 0.01);

    // Fitting, no limit or a limit of 0: the text as it is.
    EXPECT_EQ(QuixKit::cutToLines(text, noteFont, width, 10), text);
    EXPECT_EQ(QuixKit::cutToLines(text, noteFont, width, 0), text);

    // One line of a text of short paragraphs: the first paragraph and "…".
    EXPECT_EQ(QuixKit::cutToLines("Saved\nReloaded", noteFont, 300, 1), "Saved\u2026");
}

TEST_F(KitTextRowsTest, SectionHeaderLeavesTwelvePointsForItsAccessory)
{
    const Font titleFont = Font::systemFont(14, FontWeight::Semibold);
    SectionHeader bare("Workspaces", std::string("Folders the agent may read and change"));
    EXPECT_DOUBLE_EQ(bare.textWidth(300), 300);
    const double subtitle = bare.subtitle()->heightForWidth(300);
    EXPECT_DOUBLE_EQ(bare.heightForWidth(300), titleFont.lineHeight() + subtitle + 2);
    bare.setFrame({ 0, 0, 300, 60 });
    bare.layout();
    const double scale = bare.backingScaleFactor();
    // A short title is only as wide as itself.
    EXPECT_DOUBLE_EQ(bare.title().frame().width(), std::ceil(bare.title().line().width() * scale) / scale);
    EXPECT_DOUBLE_EQ(bare.subtitle()->frame().minY(), bare.title().frame().maxY() + 2);
    EXPECT_DOUBLE_EQ(bare.subtitle()->frame().width(), 300);

    const auto button = std::make_shared<SizedView>(60, 24);
    SectionHeader withAccessory("A very long title for a header that cannot show it all", std::nullopt, button);
    EXPECT_DOUBLE_EQ(withAccessory.textWidth(200), 200 - 72);
    withAccessory.setFrame({ 0, 0, 200, 40 });
    withAccessory.layout();
    EXPECT_DOUBLE_EQ(withAccessory.title().frame().width(), 128);
    // The accessory's top on the title's baseline; the header is as tall
    // as what hangs below it.
    EXPECT_EQ(button->frame(), (Rect { 140, std::round(titleFont.ascender() * scale) / scale, 60, 24 }));
    EXPECT_DOUBLE_EQ(withAccessory.heightForWidth(200), titleFont.ascender() + 24);
    EXPECT_DOUBLE_EQ(withAccessory.textWidth(50), 0);
}

TEST_F(KitTextRowsTest, SectionHeaderSubtitleChangesTellTheSizeChain)
{
    const auto observer = std::make_shared<Observing>(Rect { 0, 0, 300, 100 });
    const auto header = std::make_shared<SectionHeader>("Title", std::string("Old"));
    const auto plain = std::make_shared<SectionHeader>("Title");
    observer->addSubview(header);
    observer->addSubview(plain);
    header->setSubtitle("Old");
    EXPECT_EQ(observer->heard, 0);
    header->setSubtitle("New");
    EXPECT_GE(observer->heard, 1);
    EXPECT_EQ(header->subtitle()->text(), "New");
    const int heard = observer->heard;
    plain->setSubtitle("Ignored");
    EXPECT_EQ(plain->subtitle(), nullptr);
    EXPECT_EQ(observer->heard, heard);
}

TEST_F(KitTextRowsTest, KeyValueShowsTwoLinesOfItsValueAtMost)
{
    const std::string value = "claude-sonnet through the workspace gateway, with prompt caching and a long "
                              "retry policy that goes on and on past what fits in two lines";
    KeyValue row("Model", value);
    EXPECT_FALSE(row.value().isEditable());
    EXPECT_TRUE(row.value().isSelectable());
    const Font font = Font::systemFont(11.5);
    EXPECT_DOUBLE_EQ(row.valueHeight(300), 2 * font.lineHeight());
    EXPECT_DOUBLE_EQ(row.heightForWidth(300), 2 * font.lineHeight());
    row.setFrame({ 0, 0, 300, 40 });
    row.layout();
    EXPECT_EQ(row.key().frame(), (Rect { 0, 0, 120, font.lineHeight() }));
    EXPECT_EQ(row.value().frame(), (Rect { 130, 0, 156 + 4, 2 * font.lineHeight() }));
    const std::string shown = row.value().string();
    EXPECT_EQ(lineCount(shown), 2U);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");

    // Narrower than 144 points: no room for the value but its insets.
    row.setFrame({ 0, 0, 100, 40 });
    row.layout();
    EXPECT_DOUBLE_EQ(row.value().frame().width(), 4);

    KeyValue code("Path", "/tmp/a", true);
    EXPECT_TRUE(code.value().font().isFixedPitch());
    EXPECT_DOUBLE_EQ(code.valueHeight(300), Font::monospacedSystemFont(12).lineHeight());
}

TEST_F(KitTextRowsTest, NotesPickTheirIconAndInkByTone)
{
    struct Case {
        QuixTone tone;
        const char* icon;
        ColorComponents iconColor;
        ColorComponents textColor;
    };
    const auto light = [](const Color& c) { return c.resolved(Appearance::aqua()); };
    const Case cases[] = {
        { QuixTone::danger, "exclamationmark.triangle.fill", light(QuixKit::danger()), light(QuixKit::danger()) },
        { QuixTone::warning, "exclamationmark.circle", light(QuixKit::warning()), light(QuixKit::secondaryInk()) },
        { QuixTone::neutral, "info.circle", light(QuixKit::tertiaryInk()), light(QuixKit::secondaryInk()) },
        { QuixTone::accent, "info.circle", light(QuixKit::accentInk()), light(QuixKit::secondaryInk()) },
        { QuixTone::info, "info.circle", light(QuixKit::info()), light(QuixKit::secondaryInk()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        Note note("Check the key", c.tone);
        EXPECT_EQ(note.iconName(), c.icon);
        EXPECT_EQ(light(note.iconColor()), c.iconColor);
        EXPECT_EQ(light(note.label().textColor()), c.textColor);
        EXPECT_EQ(note.icon().accessibility().isElement, std::optional<bool>(false));
    }
}

TEST_F(KitTextRowsTest, NotesCutToTheirLineLimitPerWidth)
{
    const std::string text = "The import finished with warnings about three files that could not be read";
    Note note(text, QuixTone::warning, 2);
    const Size icon = note.iconSize();
    const double width = Line { "The import finished with", noteFont, QuixKit::ink() }.width() + 2 + icon.width + 6;
    EXPECT_DOUBLE_EQ(note.textHeight(width - icon.width - 6), 2 * noteFont.lineHeight());
    EXPECT_DOUBLE_EQ(note.heightForWidth(width), 2 * noteFont.lineHeight());
    note.setFrame({ 0, 0, width, 40 });
    note.layout();
    EXPECT_EQ(note.label().string(), QuixKit::cutToLines(text, noteFont, width - icon.width - 6, 2));
    EXPECT_EQ(note.icon().frame(), (Rect { 0, 1, icon.width, icon.height }));
    EXPECT_DOUBLE_EQ(note.label().frame().minX(), icon.width + 6 - 2);
    EXPECT_DOUBLE_EQ(note.label().frame().width(), width - icon.width - 6 + 4);

    // A new text shows whole until the next layout cuts it again.
    note.setText("Short");
    EXPECT_EQ(note.label().string(), "Short");
    note.layout();
    EXPECT_EQ(note.label().string(), "Short");

    // Without a limit the whole text shows; a one-line note is at least
    // its icon and a point tall.
    Note whole(text, QuixTone::neutral);
    whole.setFrame({ 0, 0, width, 80 });
    whole.layout();
    EXPECT_EQ(whole.label().string(), text);
    Note one("Ok", QuixTone::neutral);
    EXPECT_DOUBLE_EQ(one.heightForWidth(300), std::max(noteFont.lineHeight(), one.iconSize().height + 1));
    const double scale = one.backingScaleFactor();
    EXPECT_DOUBLE_EQ(one.naturalWidth(),
        one.iconSize().width + 6 + std::ceil(Line { "Ok", noteFont, QuixKit::ink() }.width() * scale) / scale);
    EXPECT_EQ(one.intrinsicContentSize().width, one.naturalWidth());
}

} // namespace
} // namespace quix::app
