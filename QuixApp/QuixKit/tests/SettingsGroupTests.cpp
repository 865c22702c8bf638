// Settings rows measure text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/SettingsGroup.h"

#include "QuixKit/Palette.h"
#include "QuixKit/ProposedWidthSizing.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::SettingsGroup;
using QuixKit::SettingsRow;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

// A control of a fixed intrinsic size.
class Sized : public View {
public:
    Sized(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }

private:
    Size size_;
};

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

// The application comes first: the line heights below need its fonts.
class KitSettingsTest : public testing::Test, private TextApplication {
protected:
    const double label = Font::systemFont(13).lineHeight();
    const double small = Font::systemFont(11.5).lineHeight();
};

TEST_F(KitSettingsTest, ARowOfOnlyALabelIsItsLineAndInsets)
{
    struct Case {
        const char* name;
        bool last;
        bool lastInGroup;
        double extra;
    };
    const Case cases[] = {
        { "a middle row", false, false, 21 },
        { "made as the last", true, false, 20 },
        { "the bottom of its group", false, true, 20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRow row("Launch at login", std::nullopt, nullptr, c.last);
        row.setLastInGroup(c.lastInGroup);
        EXPECT_DOUBLE_EQ(row.heightForWidth(600), label + c.extra);
        row.setFrame({ 0, 0, 600, row.heightForWidth(600) });
        row.layout();
        EXPECT_EQ(row.rule().isHidden(), c.last || c.lastInGroup);
        EXPECT_EQ(row.rule().frame(), Rect(16, row.frame().height() - 1, 584, 1));
    }
}

TEST_F(KitSettingsTest, TheLabelColumnIsNeverNarrowerThanItsMinimum)
{
    SettingsRow shortRow("Name");
    shortRow.setFrame({ 0, 0, 600, shortRow.heightForWidth(600) });
    shortRow.layout();
    EXPECT_EQ(shortRow.labelView().frame(), Rect(16, 10, 180, label));
    EXPECT_DOUBLE_EQ(shortRow.labelColumnWidth(0), 180);

    const std::string longText = "Send the workspace's anonymous crash reports to help us fix problems sooner";
    SettingsRow longRow(longText, std::string("Reports hold no code, prompts or keys."), std::make_shared<Sized>(40, 20));
    const double width = 280;
    longRow.setFrame({ 0, 0, width, longRow.heightForWidth(width) });
    longRow.layout();
    EXPECT_DOUBLE_EQ(longRow.labelView().frame().width(), 180);
    const auto lines = static_cast<double>(QuixKit::wrappedLines(longText, Font::systemFont(13), 180).size());
    EXPECT_GT(lines, 1);
    EXPECT_DOUBLE_EQ(longRow.labelView().frame().height(), lines * label);
    ASSERT_NE(longRow.detailView(), nullptr);
    EXPECT_DOUBLE_EQ(longRow.detailView()->frame().minY(), 10 + lines * label + 2);
    EXPECT_DOUBLE_EQ(longRow.detailView()->frame().width(), 180);
}

TEST_F(KitSettingsTest, TheControlSitsRightAlignedAndCentred)
{
    SettingsRow row("Theme", std::nullopt, std::make_shared<Sized>(60, 22));
    row.setFrame({ 0, 0, 600, row.heightForWidth(600) });
    row.layout();
    const Rect control = row.control()->frame();
    EXPECT_DOUBLE_EQ(control.width(), 60);
    EXPECT_DOUBLE_EQ(control.maxX(), 600 - 16);
    EXPECT_DOUBLE_EQ(row.heightForWidth(600), std::max(label, 22.0) + 21);

    // A 20-point switch in a 44-point row without a rule.
    SettingsRow last("Sounds", std::nullopt, std::make_shared<Sized>(32, 20), true);
    last.setFrame({ 0, 0, 600, 44 });
    last.layout();
    EXPECT_DOUBLE_EQ(last.control()->frame().minY(), 12);
    EXPECT_DOUBLE_EQ(last.control()->frame().height(), 20);
}

TEST_F(KitSettingsTest, TheControlColumnIsCappedAndGivesWayFirst)
{
    SettingsRow row("Endpoint", std::nullopt, std::make_shared<Sized>(noIntrinsicMetric, 24));
    EXPECT_DOUBLE_EQ(row.controlColumnWidth(1000), 380);
    EXPECT_DOUBLE_EQ(row.controlColumnWidth(200), 200);
    row.setFrame({ 0, 0, 900, row.heightForWidth(900) });
    row.layout();
    // A control without a width of its own fills its column.
    EXPECT_DOUBLE_EQ(row.control()->frame().width(), 380);
    EXPECT_DOUBLE_EQ(row.control()->frame().maxX(), 900 - 16);
    // Narrower: the label keeps 180, the control takes the rest.
    row.setFrame({ 0, 0, 400, row.heightForWidth(400) });
    row.layout();
    EXPECT_DOUBLE_EQ(row.labelView().frame().width(), 180);
    EXPECT_DOUBLE_EQ(row.control()->frame().width(), 400 - 32 - 180 - 32);
}

TEST_F(KitSettingsTest, ColumnsAreSharedByTheStackLayout)
{
    // A label wider than its minimum beside a control that fills its
    // column: short of room, the least stretchable column is served first
    // and each takes its share, as the stack layout divides a row.
    const std::string text = "Use a longer explanation of this option than fits";
    SettingsRow row(text, std::nullopt, std::make_shared<Sized>(noIntrinsicMetric, 24));
    const double natural = row.labelColumnWidth(std::numeric_limits<double>::infinity());
    ASSERT_GT(natural, 180);
    const double width = 32 + 32 + natural + 100;
    row.setFrame({ 0, 0, width, row.heightForWidth(width) });
    row.layout();
    const double shared = (natural + 100) / 2;
    EXPECT_DOUBLE_EQ(row.labelView().frame().width(), row.labelColumnWidth(shared));
    EXPECT_DOUBLE_EQ(row.control()->frame().width(), natural + 100 - row.labelColumnWidth(shared));
    EXPECT_DOUBLE_EQ(row.control()->frame().maxX(), width - 16);
}

TEST_F(KitSettingsTest, ALabelBesideATallerControlIsCentredInTheRow)
{
    SettingsRow row("Theme", std::nullopt, std::make_shared<Sized>(60, 40), true);
    row.setFrame({ 0, 0, 600, row.heightForWidth(600) });
    row.layout();
    EXPECT_DOUBLE_EQ(row.frame().height(), 60);
    EXPECT_DOUBLE_EQ(row.labelView().frame().minY(), std::round((10 + (40 - label) / 2) * 2) / 2);
    EXPECT_DOUBLE_EQ(row.control()->frame().minY(), 10);
}

TEST_F(KitSettingsTest, RowsAreStyledAndReadAsStaticText)
{
    SettingsRow row("Launch at login", std::string("Opens the workspace when you sign in."));
    EXPECT_EQ(row.labelView().font(), Font::systemFont(13));
    ASSERT_NE(row.detailView(), nullptr);
    EXPECT_EQ(row.detailView()->font(), Font::systemFont(11.5));
    const AccessibilityProperties* a11y = row.labelView().accessibilityIfSet();
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role, AccessibilityRole::StaticText);
    EXPECT_EQ(a11y->value, "Launch at login");
    EXPECT_TRUE(a11y->label.empty());
    // Subviews in order: label, detail, control, rule.
    EXPECT_EQ(row.subviews().size(), 3U);
    EXPECT_EQ(row.subviews().back().get(), &row.rule());
    EXPECT_TRUE(row.rule().wantsLayer());
}

TEST_F(KitSettingsTest, AGroupIsTitleCardAndFooter)
{
    const auto first = std::make_shared<SettingsRow>("One");
    const auto second = std::make_shared<SettingsRow>("Two", std::nullopt, std::make_shared<Sized>(40, 20));
    SettingsGroup group("General", std::string("Changes apply to new chats."), { first, second });
    EXPECT_FALSE(first->isLastInGroup());
    EXPECT_TRUE(second->isLastInGroup());
    EXPECT_EQ(first->superview(), &group.stack());
    EXPECT_EQ(group.card().content().get(), &group.stack());

    const QuixKit::Line& title = group.titleView().line();
    EXPECT_EQ(title.text, "General");
    EXPECT_TRUE(title.uppercased);
    EXPECT_DOUBLE_EQ(title.tracking, 0.5);
    EXPECT_EQ(title.font, Font::systemFont(10.5, FontWeight::Medium));
    EXPECT_EQ(title.color.resolved(Appearance::aqua()), rgba(0x6F675E, 1));
    EXPECT_EQ(group.card().fillColor->resolved(Appearance::darkAqua()), rgba(0x2E2925, 1));
    EXPECT_EQ(group.card().strokeColor->resolved(Appearance::aqua()), rgba(0x000000, 0.07));
    EXPECT_DOUBLE_EQ(*group.card().cornerRadius, 12);
    EXPECT_EQ(group.card().padding, EdgeInsets {});
    EXPECT_FALSE(group.footerView().isHidden());

    const double width = 500;
    const double titleHeight = Font::systemFont(10.5, FontWeight::Medium).lineHeight();
    const double rows = first->heightForWidth(width) + second->heightForWidth(width);
    EXPECT_DOUBLE_EQ(second->heightForWidth(width), std::max(label, 20.0) + 20);
    const double footer = group.footerView().heightForWidth(width - 8);
    EXPECT_DOUBLE_EQ(group.heightForWidth(width), titleHeight + 8 + rows + 8 + footer);

    group.setFrame({ 0, 0, width, group.heightForWidth(width) });
    group.layout();
    EXPECT_DOUBLE_EQ(group.titleView().frame().minX(), 4);
    EXPECT_DOUBLE_EQ(group.titleView().frame().height(), titleHeight);
    EXPECT_EQ(group.card().frame(), Rect(0, titleHeight + 8, width, rows));
    EXPECT_EQ(first->frame(), Rect(0, 0, width, first->heightForWidth(width)));
    EXPECT_EQ(second->frame().minY(), first->frame().maxY());
    EXPECT_EQ(group.footerView().frame(), Rect(4, titleHeight + 8 + rows + 8, width - 8, footer));
}

TEST_F(KitSettingsTest, AGroupWithoutFooterEndsAtItsCard)
{
    SettingsGroup group("Privacy", std::nullopt, { std::make_shared<SettingsRow>("One") });
    EXPECT_TRUE(group.footerView().isHidden());
    EXPECT_EQ(group.footerView().text(), "");
    const double titleHeight = Font::systemFont(10.5, FontWeight::Medium).lineHeight();
    EXPECT_DOUBLE_EQ(group.heightForWidth(400), titleHeight + 8 + label + 20);
    // Not laid out yet: measured at 600.
    EXPECT_DOUBLE_EQ(group.intrinsicContentSize().height, group.heightForWidth(600));
    EXPECT_DOUBLE_EQ(group.intrinsicContentSize().width, noIntrinsicMetric);
}

TEST_F(KitSettingsTest, NewRowsMoveTheBottomMark)
{
    const auto a = std::make_shared<SettingsRow>("A");
    const auto b = std::make_shared<SettingsRow>("B");
    const auto c = std::make_shared<SettingsRow>("C");
    SettingsGroup group("Rows", std::nullopt, { a, b });
    EXPECT_TRUE(b->isLastInGroup());
    group.setRows({ b, c });
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_FALSE(b->isLastInGroup());
    EXPECT_TRUE(c->isLastInGroup());
    EXPECT_EQ(group.stack().subviews().size(), 2U);
    EXPECT_TRUE(b->needsLayout());
}

TEST_F(KitSettingsTest, AControlThatChoosesItsWidthTakesWhatItAsks)
{
    class Choosing : public View, public QuixKit::ProposedWidthSizing, public QuixKit::WidthSizing {
    public:
        Choosing()
            : View(Rect {})
        {
        }
        [[nodiscard]] double widthForProposal(double proposed) const override { return std::min(proposed, 90.0) + 10; }
        [[nodiscard]] double heightForWidth(double width) const override { return 1000 / width; }
    };
    SettingsRow row("Model", std::nullopt, std::make_shared<Choosing>());
    // Offered nothing, it asks for 10; the column takes at least that.
    EXPECT_DOUBLE_EQ(row.controlColumnWidth(0), 10);
    EXPECT_DOUBLE_EQ(row.controlColumnWidth(200), 200);
    EXPECT_DOUBLE_EQ(row.controlColumnWidth(1000), 380);
    row.setFrame({ 0, 0, 700, row.heightForWidth(700) });
    row.layout();
    EXPECT_DOUBLE_EQ(row.control()->frame().width(), 100);
    EXPECT_DOUBLE_EQ(row.control()->frame().height(), 10);
    EXPECT_DOUBLE_EQ(row.control()->frame().maxX(), 700 - 16);
}

} // namespace
} // namespace quix::app
