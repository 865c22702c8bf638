// Settings views measure text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/SettingsCard.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace QuixKit;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

// A view of a fixed intrinsic size.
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

class Observing : public View, public SizeObserver {
public:
    using View::View;
    void descendantSizeDidChange() override { ++heard; }
    int heard { 0 };
};

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitSettingsKitTest : public testing::Test, private TextApplication {
protected:
    const double title = Font::systemFont(10.5, FontWeight::Medium).lineHeight();
    const double note = Font::systemFont(11.5).lineHeight();
};

TEST_F(KitSettingsKitTest, AnEmptyCardIsItsCaption)
{
    SettingsCard card("Webhook", std::nullopt, {});
    EXPECT_DOUBLE_EQ(card.heightForWidth(400), title + 8);
    card.setFrame({ 0, 0, 400, title + 8 });
    card.layout();
    EXPECT_DOUBLE_EQ(card.card().frame().height(), 0);
    EXPECT_TRUE(card.footerView().isHidden());
    EXPECT_EQ(card.card().fillColor->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
    EXPECT_EQ(card.card().strokeColor->resolved(Appearance::darkAqua()), rgba(0xFFFFFF, 0.09));
    EXPECT_DOUBLE_EQ(*card.card().cornerRadius, 12);
    EXPECT_TRUE(card.titleView().line().uppercased);
}

TEST_F(KitSettingsKitTest, TheFooterComesAndGoes)
{
    const auto row = std::make_shared<Sized>(100, 30);
    const auto hidden = std::make_shared<Sized>(100, 12);
    hidden->setHidden(true);
    SettingsCard card("Chat briefs", std::string("Briefs are sent once a day."), { row, hidden });
    const double footer = card.footerView().heightForWidth(392);
    EXPECT_DOUBLE_EQ(card.heightForWidth(400), title + 8 + 30 + 12 + 8 + footer);
    card.setFrame({ 0, 0, 400, card.heightForWidth(400) });
    card.layout();
    EXPECT_EQ(card.card().frame(), Rect(0, title + 8, 400, 42));
    EXPECT_EQ(hidden->frame(), Rect(0, 30, 400, 12)) << "hidden rows still take their height";
    EXPECT_EQ(card.footerView().frame(), Rect(4, title + 8 + 42 + 8, 392, footer));
    EXPECT_EQ(card.footerView().text(), "Briefs are sent once a day.");

    card.setFooter(std::nullopt);
    EXPECT_TRUE(card.footerView().isHidden());
    EXPECT_DOUBLE_EQ(card.heightForWidth(400), title + 8 + 42);
    card.setFooter(std::string("Again."));
    EXPECT_FALSE(card.footerView().isHidden());
    EXPECT_EQ(card.footerView().text(), "Again.");
}

TEST_F(KitSettingsKitTest, NewRowsTellTheSizeChain)
{
    const auto page = std::make_shared<Observing>(Rect {});
    const auto card = std::make_shared<SettingsCard>("Cost limits", std::nullopt, std::vector<std::shared_ptr<View>> {});
    page->addSubview(card);
    const auto old = std::make_shared<Sized>(10, 10);
    card->setRows({ old });
    card->setRows({ std::make_shared<Sized>(10, 20) });
    EXPECT_EQ(old->superview(), nullptr);
    EXPECT_EQ(card->stack().subviews().size(), 1U);
    EXPECT_EQ(page->heard, 2);
}

TEST_F(KitSettingsKitTest, ALongTitleIsCutToTheCard)
{
    SettingsCard card("A very long caption for a narrow card", std::nullopt, {});
    card.setFrame({ 0, 0, 60, 40 });
    card.layout();
    EXPECT_EQ(card.titleView().frame(), Rect(4, 0, 56, title));
}

TEST_F(KitSettingsKitTest, StatusNotesShowTheirTone)
{
    struct Case {
        QuixTone tone;
        const char* symbol;
        ColorComponents symbolColor;
        ColorComponents textColor;
    };
    const Case cases[] = {
        { QuixTone::warning, "exclamationmark.circle", rgba(0xA8781C, 1), rgba(0x6F675E, 1) },
        { QuixTone::danger, "exclamationmark.triangle.fill", rgba(0xC03A3A, 1), rgba(0xC03A3A, 1) },
        { QuixTone::success, "info.circle", rgba(0x3D8A57, 1), rgba(0x6F675E, 1) },
        { QuixTone::neutral, "info.circle", rgba(0x9E958A, 1), rgba(0x6F675E, 1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        StatusNote status("Saved.", c.tone);
        EXPECT_EQ(status.icon().symbol, (Symbol { c.symbol, 11, FontWeight::Regular }));
        EXPECT_EQ(status.icon().color.resolved(Appearance::aqua()), c.symbolColor);
        EXPECT_EQ(status.label().textColor().resolved(Appearance::aqua()), c.textColor);
        EXPECT_EQ(status.accessibilityIfSet()->isElement, false);
        EXPECT_EQ(status.icon().accessibilityIfSet()->isElement, false);
    }
}

TEST_F(KitSettingsKitTest, AStatusNoteIsAtMostTwoLines)
{
    StatusNote status("The gateway refused the key: it was revoked yesterday afternoon, so ask for a new one and paste it",
        QuixTone::danger);
    const auto image = SymbolImage::named("exclamationmark.triangle.fill", { 11, FontWeight::Regular });
    ASSERT_TRUE(image.has_value());
    const double iconWidth = image->alignmentRect().width();
    EXPECT_DOUBLE_EQ(status.heightForWidth(120), 2 * note);
    status.setFrame({ 0, 0, 120, 2 * note });
    status.layout();
    EXPECT_EQ(status.label().frame(), Rect(iconWidth + 6 - 2, 0, 120 - iconWidth - 6 + 4, 2 * note));
    EXPECT_NE(status.label().stringValue().find("\u2026"), std::string::npos);

    StatusNote shortNote("Saved.", QuixTone::success);
    const auto info = SymbolImage::named("info.circle", { 11, FontWeight::Regular });
    const double infoHeight = info->size().height - (info->size().width - info->alignmentRect().width());
    EXPECT_DOUBLE_EQ(shortNote.heightForWidth(300), std::max(note, infoHeight + 1));
    EXPECT_GT(shortNote.naturalWidth(), info->alignmentRect().width() + 6);
}

TEST_F(KitSettingsKitTest, RowTextTakesItsOwnWidth)
{
    RowText empty("", Font::systemFont(12), ink());
    EXPECT_DOUBLE_EQ(empty.widthForProposal(300), 0);
    EXPECT_DOUBLE_EQ(empty.heightForWidth(300), 0);
    RowText text("Short", Font::systemFont(12), ink());
    const double natural = text.widthForProposal(300);
    EXPECT_GT(natural, 0);
    EXPECT_LT(natural, 300);
    // A proposal of 0 wraps at 1 point: the widest of the narrow lines.
    EXPECT_GT(text.widthForProposal(0), 0);
    EXPECT_LT(text.widthForProposal(0), natural);
    EXPECT_DOUBLE_EQ(text.heightForWidth(300), Font::systemFont(12).lineHeight());
}

TEST_F(KitSettingsKitTest, AnInsetViewWithAFixedHeight)
{
    InsetView inset(std::make_shared<Sized>(50, 80), { 0, 16, 10, 16 }, 20);
    EXPECT_DOUBLE_EQ(inset.heightForWidth(100), 30);
    EXPECT_DOUBLE_EQ(inset.heightForWidth(900), 30);
    inset.setFrame({ 0, 0, 100, 30 });
    inset.layout();
    EXPECT_EQ(inset.content().frame(), Rect(16, 0, 68, 20));
    InsetView measured(std::make_shared<Sized>(50, 80), { 4, 4, 4, 4 });
    EXPECT_DOUBLE_EQ(measured.heightForWidth(100), 88);
}

TEST_F(KitSettingsKitTest, AVerticalStackSkipsHiddenItems)
{
    VerticalStack stack(10, { 5, 6, 7, 8 });
    const auto a = std::make_shared<Sized>(20, 30);
    const auto b = std::make_shared<Sized>(20, 40);
    const auto c = std::make_shared<Sized>(20, 50);
    b->setHidden(true);
    b->setFrame({ 1, 1, 1, 1 });
    stack.setItems({ a, b, c });
    EXPECT_DOUBLE_EQ(stack.heightForWidth(200), 30 + 50 + 10 + 5 + 7);
    stack.setFrame({ 0, 0, 200, 102 });
    stack.layout();
    EXPECT_EQ(a->frame(), Rect(6, 5, 186, 30));
    EXPECT_EQ(c->frame(), Rect(6, 45, 186, 50));
    EXPECT_EQ(b->frame(), Rect(1, 1, 1, 1));
    EXPECT_DOUBLE_EQ(stack.intrinsicContentSize().width, noIntrinsicMetric);
    EXPECT_DOUBLE_EQ(stack.intrinsicContentSize().height, 102);
    stack.setItems({ c });
    EXPECT_EQ(a->superview(), nullptr);
}

} // namespace
} // namespace quix::app
