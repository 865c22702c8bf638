// Tabs measure their titles: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/Tabs.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;
using Scope = QuixKit::Tabs<std::string>;

class FlippedView : public View {
public:
    using View::View;
    [[nodiscard]] bool isFlipped() const override { return true; }
};

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

class KitTabsTest : public testing::Test {
protected:
    KitTabsTest()
    {
        ensureTextApplication();
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
    }
    ~KitTabsTest() override
    {
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    static double titleWidth(const std::string& title, double scale)
    {
        TextAttributes attributes;
        attributes.font = Font::systemFont(12, FontWeight::Medium);
        return std::ceil(TextLine(AttributedString(title, attributes)).width() * scale) / scale;
    }

    // Sized to fit and laid out.
    static void fit(View& view)
    {
        const Size size = view.intrinsicContentSize();
        view.setFrame({ view.frame().origin, size });
        view.layoutSubtreeIfNeeded();
        view.layout();
    }

    static std::vector<Scope::Item> scopes()
    {
        return { { "chats", "Chats" }, { "files", "Files" }, { "messages", "Messages" } };
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
};

TEST_F(KitTabsTest, WithoutItemsIsAnEmptyWell)
{
    const auto tabs = Scope::make("none", {});
    EXPECT_EQ(tabs->intrinsicContentSize(), (Size { 6, 6 }));
    fit(*tabs);
    EXPECT_EQ(tabs->well().frame(), (Rect { 0, 0, 6, 6 }));
    EXPECT_DOUBLE_EQ(tabs->well().cornerRadius(), 3);
    EXPECT_TRUE(tabs->highlight().isHidden());
    EXPECT_TRUE(tabs->isFlipped());
    // The well and highlight sit under every tab.
    ASSERT_FALSE(tabs->subviews().empty());
    EXPECT_EQ(tabs->subviews().front().get(), &tabs->backdrop());
}

TEST_F(KitTabsTest, MeasuresTitlesPlusPaddingAndPlacesTabsLeftToRight)
{
    const auto one = Scope::make("chats", { { "chats", "Chats" } }, false, std::nullopt, {}, 11);
    const double scale = one->buttons()[0]->backingScaleFactor();
    const double lineHeight = Font::systemFont(12, FontWeight::Medium).lineHeight();
    const Size tab { titleWidth("Chats", scale) + 22, lineHeight + 10 };
    ASSERT_GT(tab.width, 40);
    EXPECT_EQ(one->buttons()[0]->intrinsicContentSize(), tab);
    EXPECT_EQ(one->intrinsicContentSize(), (Size { tab.width + 6, tab.height + 6 }));

    const auto three = Scope::make("files", scopes(), true, std::nullopt, {}, 6);
    const double widths[] = { titleWidth("Chats", scale) + 12, titleWidth("Files", scale) + 12,
        titleWidth("Messages", scale) + 12 };
    EXPECT_DOUBLE_EQ(three->intrinsicContentSize().width, widths[0] + widths[1] + widths[2] + 4 + 6);
    three->setFrame({ 0, 0, 400, 40 });
    three->layout();
    double x = 3;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(three->buttons()[i]->frame(), (Rect { x, 3, widths[i], lineHeight + 10 }));
        x += widths[i] + 2;
    }
    // The well fills the wider control; the tabs keep their sizes.
    EXPECT_EQ(three->well().frame(), (Rect { 0, 0, 400, 40 }));
    EXPECT_DOUBLE_EQ(three->well().cornerRadius(), 20);
    EXPECT_FALSE(three->highlight().isHidden());
    EXPECT_EQ(three->highlight().frame(), three->buttons()[1]->frame());
    EXPECT_DOUBLE_EQ(three->highlight().cornerRadius(), (lineHeight + 10) / 2);
}

TEST_F(KitTabsTest, MeasuresEachTitleOncePerScale)
{
    const auto tabs = Scope::make("chats", scopes());
    const QuixKit::Tab& tab = *tabs->buttons()[0];
    const int before = tab.textMeasurements();
    (void)tab.intrinsicContentSize();
    (void)tab.intrinsicContentSize();
    fit(*tabs);
    EXPECT_EQ(tab.textMeasurements(), std::max(before, 1));
    tabs->buttons()[0]->setTitle("Chats");
    (void)tab.intrinsicContentSize();
    EXPECT_EQ(tab.textMeasurements(), std::max(before, 1));
    tabs->buttons()[0]->setTitle("Conversations");
    EXPECT_TRUE(tabs->needsLayout());
    (void)tab.intrinsicContentSize();
    EXPECT_EQ(tab.textMeasurements(), std::max(before, 1) + 1);
}

TEST_F(KitTabsTest, APressSelectsAnotherTabAndReportsOnce)
{
    std::vector<std::string> reported;
    const auto tabs = Scope::make("chats", scopes(), false, std::nullopt,
        [&](const std::string& id) { reported.push_back(id); });
    const auto container = std::make_shared<View>(Rect { 0, 0, 400, 100 });
    container->addSubview(tabs);
    fit(*tabs);
    EventRouter router(*container);
    const auto press = [&](std::size_t index) {
        const Rect f = tabs->buttons()[index]->frame();
        const Point at = tabs->convertTo(Point { f.midX(), f.midY() }, container.get());
        router.send(Event::mouse(EventType::LeftMouseDown, at));
        router.send(Event::mouse(EventType::LeftMouseUp, at));
    };

    press(0);
    EXPECT_TRUE(reported.empty());
    press(2);
    EXPECT_EQ(reported, (std::vector<std::string> { "messages" }));
    EXPECT_EQ(tabs->selection(), "messages");
    EXPECT_FALSE(tabs->buttons()[0]->isChosen());
    EXPECT_TRUE(tabs->buttons()[2]->isChosen());
    EXPECT_TRUE(tabs->buttons()[2]->isAccessibilitySelected());
    // Not in a window: the highlight moves at once.
    EXPECT_EQ(tabs->highlight().frame(), tabs->buttons()[2]->frame());
    EXPECT_TRUE(tabs->highlight().animationKeys().empty());
}

TEST_F(KitTabsTest, SelectionFromCodeMovesTheHighlightAndReportsNothing)
{
    int reports = 0;
    const auto tabs = Scope::make("chats", scopes(), false, std::nullopt, [&](const std::string&) { ++reports; });
    fit(*tabs);
    tabs->setSelection("files");
    EXPECT_EQ(tabs->highlight().frame(), tabs->buttons()[1]->frame());
    tabs->setSelection("elsewhere");
    EXPECT_TRUE(tabs->highlight().isHidden());
    for (const auto& tab : tabs->buttons())
        EXPECT_FALSE(tab->isChosen());
    tabs->setSelection("messages");
    EXPECT_FALSE(tabs->highlight().isHidden());
    EXPECT_EQ(tabs->highlight().frame(), tabs->buttons()[2]->frame());
    EXPECT_TRUE(tabs->buttons()[2]->isChosen());
    EXPECT_EQ(reports, 0);
}

TEST_F(KitTabsTest, NewItemsKeepTheTabsOfIdsThatStay)
{
    const auto tabs = Scope::make("chats", scopes());
    fit(*tabs);
    const auto chats = tabs->buttons()[0];
    const auto files = tabs->buttons()[1];
    const auto messages = tabs->buttons()[2];
    const int measured = messages->textMeasurements();

    tabs->setItems({ { "chats", "Chats" }, { "messages", "Messages" } });
    ASSERT_EQ(tabs->buttons().size(), 2U);
    EXPECT_EQ(tabs->buttons()[0], chats);
    EXPECT_EQ(tabs->buttons()[1], messages);
    EXPECT_EQ(files->superview(), nullptr);
    EXPECT_EQ(messages->superview(), tabs.get());
    EXPECT_EQ(messages->textMeasurements(), measured);
    EXPECT_EQ(tabs->tab("files"), nullptr);

    // A new title for a kept id retitles its tab.
    tabs->setItems({ { "chats", "All chats" }, { "messages", "Messages" } });
    EXPECT_EQ(tabs->buttons()[0], chats);
    EXPECT_EQ(chats->title(), "All chats");
    EXPECT_EQ(chats->accessibility().label, "All chats");
}

TEST_F(KitTabsTest, SelectionGlidesInAWindowFromWhereTheHighlightIsShown)
{
    Window window { Rect(0, 0, 400, 100), Window::Titled };
    const auto content = std::make_shared<FlippedView>(Rect { 0, 0, 400, 100 });
    window.setContentView(content);
    const auto tabs = Scope::make("chats", scopes());
    content->addSubview(tabs);
    fit(*tabs);
    const Rect first = tabs->buttons()[0]->frame();
    const Rect second = tabs->buttons()[1]->frame();
    const Rect third = tabs->buttons()[2]->frame();

    tabs->setSelection("files");
    EXPECT_EQ(tabs->highlight().frame(), second);
    const auto* position = dynamic_cast<const SpringAnimation*>(tabs->highlight().animation("position"));
    const auto* size = dynamic_cast<const SpringAnimation*>(tabs->highlight().animation("bounds.size"));
    ASSERT_NE(position, nullptr);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(position->fromValue, (std::optional<AnimationValue>(Point { first.midX(), first.midY() })));
    EXPECT_EQ(position->toValue, (std::optional<AnimationValue>(Point { second.midX(), second.midY() })));
    EXPECT_EQ(size->fromValue, (std::optional<AnimationValue>(first.size)));
    EXPECT_EQ(size->toValue, (std::optional<AnimationValue>(second.size)));
    EXPECT_NEAR(position->stiffness, 438.6490844928604, 1e-9);
    EXPECT_NEAR(position->damping, 36.86135380212024, 1e-9);
    EXPECT_DOUBLE_EQ(position->duration, position->settlingDuration());

    // Midway, a new selection starts from what is on screen.
    clock.advance(60ms);
    AnimationDriver::shared().tick();
    const LayerState shown = tabs->highlight().presentation();
    EXPECT_GT(shown.position.x, first.midX());
    EXPECT_LT(shown.position.x, second.midX());
    tabs->setSelection("messages");
    position = dynamic_cast<const SpringAnimation*>(tabs->highlight().animation("position"));
    ASSERT_NE(position, nullptr);
    const Point from = std::get<Point>(*position->fromValue);
    EXPECT_NEAR(from.x, shown.position.x, 1e-6);
    EXPECT_EQ(position->toValue, (std::optional<AnimationValue>(Point { third.midX(), third.midY() })));

    // Without the glide, or with it off, the highlight jumps.
    tabs->animatesSelection = false;
    tabs->highlight().removeAnimation("position");
    tabs->highlight().removeAnimation("bounds.size");
    tabs->setSelection("chats");
    EXPECT_EQ(tabs->highlight().frame(), first);
    EXPECT_TRUE(tabs->highlight().animationKeys().empty());
    window.setContentView(nullptr);
}

TEST_F(KitTabsTest, ColoursFollowTheAppearance)
{
    const auto tabs = Scope::make("chats", scopes());
    tabs->setAppearance(Appearance::aqua());
    fit(*tabs);
    EXPECT_EQ(tabs->well().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.075));
    EXPECT_EQ(tabs->highlight().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFCF9F5, 1));
    EXPECT_EQ(tabs->highlight().shadowColor().resolved(Appearance::aqua()), rgba(0x2A2418, 0.09));
    EXPECT_DOUBLE_EQ(tabs->highlight().shadowOpacity(), 1);
    EXPECT_DOUBLE_EQ(tabs->highlight().shadowRadius(), 3);
    EXPECT_EQ(tabs->highlight().shadowOffset(), (Size { 0, 1 }));
    tabs->setAppearance(Appearance::darkAqua());
    tabs->layout();
    EXPECT_EQ(tabs->well().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 0.09));
    EXPECT_EQ(tabs->highlight().backgroundColor()->resolved(Appearance::aqua()), rgba(0x26221E, 1));
    // Tabs have no fill or outline of their own.
    EXPECT_EQ(tabs->buttons()[0]->fill().backgroundColor()->resolved(Appearance::aqua()), (ColorComponents {}));
    EXPECT_FALSE(tabs->buttons()[0]->pressScales);
}

TEST_F(KitTabsTest, TitlesShowOverTheHighlightInTheirColours)
{
    const auto tabs = Scope::make("files", scopes());
    tabs->setAppearance(Appearance::aqua());
    fit(*tabs);
    const Image image = renderToImage(*tabs, 2, Appearance::aqua());
    // The darkest red component inside a tab's frame, over white.
    const auto darkest = [&](std::size_t index) {
        const Rect f = tabs->buttons()[index]->frame();
        int red = 255;
        for (int y = static_cast<int>(f.minY() * 2); y < static_cast<int>(f.maxY() * 2); ++y) {
            for (int x = static_cast<int>(f.minX() * 2); x < static_cast<int>(f.maxX() * 2); ++x) {
                const Pixel p = image.pixelAt(x, y);
                red = std::min(red, (p.red * p.alpha + 255 * (255 - p.alpha)) / 255);
            }
        }
        return red;
    };
    // Chosen: ink (#1F1B17) over the highlight; others: secondary ink
    // (#6F675E) over the well. Small text covers no pixel wholly.
    EXPECT_LT(darkest(1), 0x40);
    EXPECT_GT(darkest(0), 0x60);
    EXPECT_LT(darkest(0), 0x98);
}

TEST_F(KitTabsTest, AccessibilityNamesTheGroupAndTabs)
{
    const auto named = Scope::make("chats", scopes(), true, std::string("Search scope"));
    EXPECT_EQ(named->accessibility().isElement, std::optional<bool>(true));
    EXPECT_EQ(named->accessibility().role, AccessibilityRole::Group);
    EXPECT_EQ(named->accessibility().label, "Search scope");
    EXPECT_EQ(named->buttons()[1]->accessibility().role, AccessibilityRole::Button);
    EXPECT_EQ(named->buttons()[1]->accessibility().label, "Files");
    named->setAccessibilityName(std::nullopt);
    EXPECT_EQ(named->accessibility().isElement, std::optional<bool>(false));
    EXPECT_EQ(named->accessibility().role, AccessibilityRole::Unknown);
    EXPECT_EQ(named->accessibility().label, "");
}

TEST_F(KitTabsTest, FocusableTabsTakeFocusWhileEffectivelyEnabled)
{
    const auto focusable = Scope::make("chats", scopes(), true);
    const auto tab = focusable->buttons()[0];
    EXPECT_TRUE(tab->acceptsFirstResponder());
    EXPECT_TRUE(tab->canBecomeKeyView());
    tab->setEnabled(false);
    EXPECT_FALSE(tab->acceptsFirstResponder());
    EXPECT_FALSE(tab->canBecomeKeyView());
    tab->setEnabled(true);
    focusable->setHidden(true);
    EXPECT_TRUE(tab->acceptsFirstResponder());
    EXPECT_FALSE(tab->canBecomeKeyView());

    const auto plain = Scope::make("chats", scopes(), false);
    EXPECT_EQ(plain->buttons()[0]->acceptsFirstResponder(), plain->buttons()[0]->ButtonBase::acceptsFirstResponder());
}

} // namespace
} // namespace quix::app
