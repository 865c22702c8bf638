// Sheets measure their title and subtitle with the bundled fonts: these
// tests share the text application (see TextDrawingTests.cpp).
#include "QuixKit/KitSheet.h"

#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ReducedMotion.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::Sheet;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

// A view of a fixed intrinsic size (either side may be absent).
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

// An ancestor that asks for reduced motion.
class StillHost : public View, public QuixKit::InheritsReducedMotion {
public:
    StillHost()
        : View(Rect(0, 0, 600, 500))
    {
    }
    [[nodiscard]] bool inheritedReduceMotion() const override { return true; }
};

Event escape(std::uint64_t modifiers = 0)
{
    return Event::key(EventType::KeyDown, 53, "\x1b", "\x1b", ModifierFlags { modifiers });
}

class KitSheetTest : public testing::Test, private TextApplication {
protected:
    const double titleLine = QuixKit::Line::lineHeight(Font::systemFont(17, FontWeight::Semibold));
    const double subtitleLine = QuixKit::Line::lineHeight(Font::systemFont(11.5));
    std::shared_ptr<Sized> content = std::make_shared<Sized>(300, 120);

    std::shared_ptr<Sheet> plain(bool chrome = false)
    {
        return std::make_shared<Sheet>("Rename chat", std::nullopt, std::nullopt, chrome, content,
            std::vector<std::shared_ptr<View>> {}, nullptr);
    }
};

TEST_F(KitSheetTest, APlainSheetIsHeaderHairlineAndContent)
{
    const auto sheet = plain();
    EXPECT_DOUBLE_EQ(sheet->headerHeight(), titleLine + 32);
    EXPECT_DOUBLE_EQ(sheet->footHeight(), 0);
    EXPECT_EQ(sheet->fittingSize(), (Size { 300, titleLine + 32 + 1 + 120 }));
    EXPECT_EQ(sheet->intrinsicContentSize(), sheet->fittingSize());
    EXPECT_TRUE(sheet->foot().isHidden());
    EXPECT_TRUE(sheet->bottomLine().isHidden());
    EXPECT_EQ(sheet->subtitleView(), nullptr);
    EXPECT_EQ(sheet->badge(), nullptr);

    sheet->setFrame({ 0, 0, 300, 200 });
    sheet->layout();
    const double hh = titleLine + 32;
    EXPECT_DOUBLE_EQ(sheet->titleView().frame().minX(), 24);
    EXPECT_DOUBLE_EQ(sheet->titleView().frame().minY(), 16);
    EXPECT_EQ(sheet->header().frame(), Rect(0, 0, 300, hh));
    EXPECT_EQ(sheet->body().frame(), Rect(0, hh + 1, 300, 200 - hh - 1));
    EXPECT_EQ(content->frame(), Rect(0, 0, 300, 200 - hh - 1));
    EXPECT_EQ(sheet->topLine().frame(), Rect(0, hh, 300, 1));
}

TEST_F(KitSheetTest, WindowChromeLeavesRoomForTheWindowButtonsAndIgnoresEscape)
{
    const auto sheet = plain(true);
    int cancelled = 0;
    sheet->onCancel = [&] { ++cancelled; };
    EXPECT_DOUBLE_EQ(sheet->headerHeight(), titleLine + 28);
    sheet->setFrame({ 0, 0, 400, 300 });
    sheet->layout();
    EXPECT_DOUBLE_EQ(sheet->titleView().frame().minX(), 78);
    EXPECT_DOUBLE_EQ(sheet->titleView().frame().minY(), 12);
    EXPECT_FALSE(sheet->performKeyEquivalent(escape()));
    EXPECT_TRUE(sheet->performAction("cancelOperation:", nullptr));
    EXPECT_EQ(cancelled, 0);
}

TEST_F(KitSheetTest, EscapeCancelsThroughTheFirstCallbackSet)
{
    struct Case {
        const char* name;
        bool onCancel;
        bool dismiss;
        bool disabled;
        int cancels;
        int dismisses;
    };
    const Case cases[] {
        { "on cancel first", true, true, false, 1, 0 },
        { "dismiss without on cancel", false, true, false, 0, 1 },
        { "neither", false, false, false, 0, 0 },
        { "disabled", true, true, true, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = plain();
        int cancels = 0;
        int dismisses = 0;
        if (c.onCancel)
            sheet->onCancel = [&] { ++cancels; };
        if (c.dismiss)
            sheet->dismiss = [&] { ++dismisses; };
        sheet->cancelDisabled = c.disabled;
        // Taken even when nothing ran.
        EXPECT_TRUE(sheet->performKeyEquivalent(escape()));
        EXPECT_EQ(cancels, c.cancels);
        EXPECT_EQ(dismisses, c.dismisses);
    }
}

TEST_F(KitSheetTest, EscapeWithAModifierOrAnotherKeyIsNotTaken)
{
    const auto sheet = plain();
    int cancels = 0;
    sheet->onCancel = [&] { ++cancels; };
    for (const std::uint64_t modifier :
        { ModifierFlags::shift, ModifierFlags::control, ModifierFlags::option, ModifierFlags::command }) {
        EXPECT_FALSE(sheet->performKeyEquivalent(escape(modifier)));
    }
    EXPECT_FALSE(sheet->performKeyEquivalent(Event::key(EventType::KeyDown, 36, "\r", "\r")));
    EXPECT_EQ(cancels, 0);
    sheet->keyDown(escape());
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(sheet->performAction("cancelOperation:", nullptr));
    EXPECT_EQ(cancels, 2);
}

TEST_F(KitSheetTest, SetSizesWinOverMinimums)
{
    const auto sheet = plain();
    sheet->minWidth = 500;
    sheet->minHeight = 600;
    EXPECT_EQ(sheet->fittingSize(), (Size { 500, 600 }));
    sheet->width = 380;
    sheet->height = 90;
    EXPECT_EQ(sheet->fittingSize(), (Size { 380, 90 }));
}

TEST_F(KitSheetTest, BadgeSubtitleAndActionsShareTheHeader)
{
    const auto first = std::make_shared<Sized>(60, 24);
    const auto second = std::make_shared<Sized>(40, 30);
    std::string subtitle = "A subtitle";
    for (int i = 0; i < 40; ++i)
        subtitle += " that keeps going";
    const auto sheet = std::make_shared<Sheet>("Stop all subagents", subtitle, std::string("stop.circle"), false,
        content, std::vector<std::shared_ptr<View>> { first, second }, nullptr);
    ASSERT_NE(sheet->badge(), nullptr);
    ASSERT_NE(sheet->subtitleView(), nullptr);
    sheet->width = 500;
    const double m = 500 - 24 - 24 - 42 - 72 - 52 - 20;
    EXPECT_DOUBLE_EQ(sheet->titleWidth(500), m);
    // Cut to two lines.
    EXPECT_DOUBLE_EQ(sheet->subtitleHeight(m), 2 * subtitleLine);
    const double text = titleLine + 2 * subtitleLine + 3;
    EXPECT_DOUBLE_EQ(sheet->headerHeight(), std::max(text, 30.0) + 32);

    sheet->setFrame({ 0, 0, 500, 400 });
    sheet->layout();
    const double inner = sheet->headerHeight() - 32;
    EXPECT_EQ(sheet->badge()->frame(), Rect(24, 16 + (inner - 30) / 2, 30, 30));
    EXPECT_DOUBLE_EQ(second->frame().maxX(), 500 - 24);
    EXPECT_DOUBLE_EQ(first->frame().maxX(), 500 - 24 - 40 - 12);
    EXPECT_DOUBLE_EQ(first->frame().minY(), 16 + std::round((inner - 24) / 2 * 2) / 2);
    EXPECT_DOUBLE_EQ(sheet->titleView().frame().minX(), 24 + 42);
    const Rect sub = sheet->subtitleView()->frame();
    EXPECT_EQ(sub, Rect(24 + 42 - 2, sheet->titleView().frame().maxY() + 3, m + 4, 2 * subtitleLine));
}

TEST_F(KitSheetTest, AFooterIsCentredOrFillsTheFoot)
{
    struct Case {
        const char* name;
        double footerWidth;
        double x;
        double width;
    };
    const Case cases[] {
        { "narrow footer", 101, std::round((150 - 50.5) * 2) / 2, 101 },
        { "no intrinsic width", noIntrinsicMetric, 24, 300 - 48 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto footer = std::make_shared<Sized>(c.footerWidth, 28);
        const auto sheet = std::make_shared<Sheet>("Topic", std::nullopt, std::nullopt, false, content,
            std::vector<std::shared_ptr<View>> {}, footer);
        EXPECT_DOUBLE_EQ(sheet->footHeight(), 28 + 24 + 1);
        EXPECT_FALSE(sheet->bottomLine().isHidden());
        sheet->setFrame({ 0, 0, 300, 300 });
        sheet->layout();
        EXPECT_EQ(sheet->foot().frame(), Rect(0, 300 - 53 + 1, 300, 52));
        EXPECT_EQ(sheet->bottomLine().frame(), Rect(0, 300 - 53, 300, 1));
        EXPECT_EQ(footer->frame(), Rect(c.x, 12, c.width, 28));
    }
}

TEST_F(KitSheetTest, ColoursFollowTheAppearance)
{
    const auto sheet = plain();
    for (const Appearance& appearance : { Appearance::aqua(), Appearance::darkAqua() }) {
        sheet->setAppearance(appearance);
        sheet->setFrame({ 0, 0, 300, 200 });
        sheet->layout();
        EXPECT_EQ(sheet->layer()->backgroundColor()->resolved(appearance), QuixKit::windowBackground().resolved(appearance));
        EXPECT_EQ(sheet->header().layer()->backgroundColor()->resolved(appearance),
            QuixKit::windowBackground().resolved(appearance));
        EXPECT_EQ(sheet->body().layer()->backgroundColor()->resolved(appearance), QuixKit::surface().resolved(appearance));
        EXPECT_EQ(sheet->topLine().backgroundColor()->resolved(appearance), QuixKit::hairline().resolved(appearance));
    }
}

TEST_F(KitSheetTest, TheBadgePopsInUnlessMotionIsReduced)
{
    Window window { Rect(0, 0, 600, 500), Window::Titled };
    for (const bool still : { false, true }) {
        SCOPED_TRACE(still ? "reduced motion" : "motion");
        std::shared_ptr<View> host = still ? std::make_shared<StillHost>() : std::make_shared<View>(Rect(0, 0, 600, 500));
        window.setContentView(host);
        const auto sheet = std::make_shared<Sheet>("Side conversation", std::nullopt, std::string("bubble.left"),
            false, content, std::vector<std::shared_ptr<View>> {}, nullptr);
        sheet->badge()->setWantsLayer(true);
        host->addSubview(sheet);
        Layer& badge = *sheet->badge()->layer();
        if (still) {
            EXPECT_TRUE(badge.animationKeys().empty());
        } else {
            ASSERT_NE(badge.animation("pop"), nullptr);
            ASSERT_NE(badge.animation("fade"), nullptr);
            EXPECT_EQ(badge.animation("pop")->fillMode, FillMode::Backwards);
            EXPECT_DOUBLE_EQ(badge.animation("fade")->duration, 0.14);
        }
        window.setContentView(nullptr);
    }
}

} // namespace
} // namespace quix::app
