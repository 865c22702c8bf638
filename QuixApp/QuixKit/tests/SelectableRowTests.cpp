#include "QuixKit/SelectableRow.h"

#include "QuixKit/ActionBinding.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace quix::app {
namespace {

using namespace std::chrono_literals;
using QuixKit::SelectableRow;
using QuixKit::SelectionGlide;

// A view of a fixed intrinsic size; its height at a width is width ÷ 6.
class SizedView : public View, public QuixKit::WidthSizing {
public:
    SizedView(double width, double height)
        : View(Rect {})
        , size_ { width, height }
    {
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return size_; }
    [[nodiscard]] Size fittingSize() const override { return size_; }
    [[nodiscard]] double heightForWidth(double width) const override { return width / 6; }

private:
    Size size_;
};

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

ColorComponents fillOf(const SelectableRow& row)
{
    return row.fill().backgroundColor().value_or(Color::clear()).resolved(Appearance::aqua());
}

ColorComponents strokeOf(const SelectableRow& row)
{
    return row.stroke().borderColor().resolved(Appearance::aqua());
}

void expectNear(const ColorComponents& actual, const ColorComponents& expected)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-9);
    EXPECT_NEAR(actual.green, expected.green, 1e-9);
    EXPECT_NEAR(actual.blue, expected.blue, 1e-9);
    EXPECT_NEAR(actual.alpha, expected.alpha, 1e-9);
}

TEST(KitSelectableRow, IsMadeAsAFlatRowAroundItsContent)
{
    const auto content = std::make_shared<SizedView>(50, 30);
    int clicks = 0;
    const auto row = SelectableRow::make(content, false, false, true, nullptr, [&] { ++clicks; });
    EXPECT_EQ(content->superview(), row.get());
    EXPECT_FALSE(row->pressScales);
    EXPECT_DOUBLE_EQ(row->disabledOpacity, 0.5);
    EXPECT_TRUE(row->showsPointer);
    EXPECT_DOUBLE_EQ(row->recencyTintValue(), 0);
    EXPECT_DOUBLE_EQ(row->cornerRadius({ 300, 100 }), 8);
    EXPECT_EQ(row->accessibility().role, AccessibilityRole::Button);

    row->setFrame({ 0, 0, 200, 46 });
    row->layout();
    EXPECT_EQ(content->frame(), (Rect { 10, 8, 180, 30 }));
    EXPECT_DOUBLE_EQ(row->fill().cornerRadius(), 8);
    row->setFrame({ 0, 0, 12, 10 });
    row->layout();
    EXPECT_EQ(content->frame(), (Rect { 10, 8, 0, 0 }));

    EXPECT_EQ(row->intrinsicContentSize(), (Size { noIntrinsicMetric, 46 }));
    // 200 wide: the content is 180 ÷ 6 = 30 tall, 46 with the insets.
    EXPECT_DOUBLE_EQ(row->heightForWidth(200), 46);
    EXPECT_DOUBLE_EQ(QuixKit::fittingHeight(*row, 200), 46);
}

TEST(KitSelectableRow, RecencyTintsFallOffOverFivePositions)
{
    struct Case {
        std::optional<int> position;
        double tint;
    };
    const Case cases[] = { { 0, 1.0 }, { 1, 0.75 }, { 2, 0.5 }, { 3, 0.3 }, { 4, 0.15 }, { 5, 0 }, { 40, 0 },
        { -1, 0 }, { std::nullopt, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position.value_or(-100));
        EXPECT_DOUBLE_EQ(SelectableRow::recencyTint(c.position), c.tint);
    }
}

TEST(KitSelectableRow, HighlightFollowsSelectionMarkingHoverAndRecency)
{
    struct Case {
        const char* name;
        bool selected;
        bool marked;
        bool hovering;
        double tint;
        ColorComponents lightFill;
        ColorComponents darkFill;
        ColorComponents lightStroke;
    };
    const ColorComponents clear {};
    const Case cases[] = {
        { "plain", false, false, false, 0, clear, clear, clear },
        { "selected", true, false, false, 0, rgba(0xD67520, 0.12), rgba(0xF0A052, 0.18), clear },
        { "selected and marked", true, true, true, 1, rgba(0xD67520, 0.12), rgba(0xF0A052, 0.18), clear },
        { "marked", false, true, false, 0, rgba(0x000000, 0.045), rgba(0xFFFFFF, 0.05), rgba(0x984709, 0.55) },
        { "hovered", false, false, true, 0, rgba(0x000000, 0.045), rgba(0xFFFFFF, 0.05), clear },
        { "hovered over a tint", false, false, true, 0.5, rgba(0x000000, 0.045), rgba(0xFFFFFF, 0.05), clear },
        { "tint 0.5", false, false, false, 0.5, rgba(0xD67520, 0.06), rgba(0xF0A052, 0.09), clear },
        { "tint above 1", false, false, false, 3, rgba(0xD67520, 0.12), rgba(0xF0A052, 0.18), clear },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = SelectableRow::make(std::make_shared<View>(Rect {}), c.selected, c.marked);
        row->setHovering(c.hovering);
        row->setRecencyTint(c.tint);
        row->setAppearance(Appearance::aqua());
        row->updateAppearance(false);
        expectNear(fillOf(*row), c.lightFill);
        expectNear(strokeOf(*row), c.lightStroke);
        row->setAppearance(Appearance::darkAqua());
        row->updateAppearance(false);
        expectNear(fillOf(*row), c.darkFill);
    }
}

TEST(KitSelectableRow, LeavingAHoveredTintedRowShowsTheTintAgain)
{
    const auto row = SelectableRow::make(std::make_shared<View>(Rect {}));
    row->setAppearance(Appearance::aqua());
    row->setRecencyTint(SelectableRow::recencyTint(1));
    expectNear(fillOf(*row), rgba(0xD67520, 0.09));
    row->mouseEntered(Event::mouse(EventType::MouseEntered, {}));
    expectNear(fillOf(*row), rgba(0x000000, 0.045));
    row->mouseExited(Event::mouse(EventType::MouseExited, {}));
    expectNear(fillOf(*row), rgba(0xD67520, 0.09));
}

// Rows of one list in a window, on a virtual clock.
class KitSelectableRowWindowTest : public testing::Test {
protected:
    KitSelectableRowWindowTest()
    {
        AnimationDriver::shared().reset();
        setAnimationClock(&clock);
        window.setContentView(content);
        content->addSubview(list);
    }
    ~KitSelectableRowWindowTest() override
    {
        window.setContentView(nullptr);
        AnimationDriver::shared().reset();
        setAnimationClock(nullptr);
    }

    std::shared_ptr<SelectableRow> addRow(double y, bool selected = false)
    {
        auto row = SelectableRow::make(std::make_shared<View>(Rect {}), selected, false, true, glide);
        row->setFrame({ 0, y, 200, 40 });
        row->layout();
        list->addSubview(row);
        return row;
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(0, 0, 300, 300), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 300, 300));
    std::shared_ptr<View> list = std::make_shared<View>(Rect(20, 10, 200, 280));
    std::shared_ptr<SelectionGlide> glide = std::make_shared<SelectionGlide>();
};

TEST_F(KitSelectableRowWindowTest, SelectionGlidesOverFromThePreviousRow)
{
    const auto a = addRow(0, true);
    // Made selected: registered, without a glide.
    EXPECT_EQ(glide->selectedRow.lock(), a);
    EXPECT_EQ(a->fill().animation("glide"), nullptr);

    const auto b = addRow(120);
    b->setSelected(true);
    EXPECT_EQ(glide->selectedRow.lock(), b);
    const auto* animation = dynamic_cast<const SpringAnimation*>(b->fill().animation("glide"));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->keyPath, "position");
    EXPECT_DOUBLE_EQ(animation->mass, 1);
    EXPECT_NEAR(animation->stiffness, 438.6490844928604, 1e-9);
    EXPECT_NEAR(animation->damping, 36.86135380212024, 1e-9);
    EXPECT_DOUBLE_EQ(animation->duration, animation->settlingDuration());
    // From A's centre, in B's coordinates, to B's own: the list is not
    // flipped, so A, lower in y, is 140 points down from B's top.
    EXPECT_EQ(animation->fromValue, (std::optional<AnimationValue>(Point { 100, 140 })));
    EXPECT_EQ(animation->toValue, (std::optional<AnimationValue>(Point { 100, 20 })));

    // Deselecting leaves the glide alone; reuse withdraws and stops the glide.
    b->setSelected(false);
    EXPECT_EQ(glide->selectedRow.lock(), b);
    b->setSelected(true);
    b->prepareForReuse();
    EXPECT_FALSE(b->isSelected());
    EXPECT_EQ(glide->selectedRow.lock(), nullptr);
    EXPECT_EQ(b->fill().animation("glide"), nullptr);
}

TEST_F(KitSelectableRowWindowTest, NoGlideAcrossWindowsOrOutsideOne)
{
    const auto a = addRow(0, true);
    // Not in a window.
    const auto loose = SelectableRow::make(std::make_shared<View>(Rect {}), false, false, true, glide);
    loose->setSelected(true);
    EXPECT_EQ(glide->selectedRow.lock(), loose);
    EXPECT_EQ(loose->fill().animation("glide"), nullptr);

    // In another window.
    Window other { Rect(0, 0, 100, 100), Window::Titled };
    const auto otherContent = std::make_shared<View>(Rect(0, 0, 100, 100));
    other.setContentView(otherContent);
    const auto elsewhere = SelectableRow::make(std::make_shared<View>(Rect {}), false, false, true, glide);
    otherContent->addSubview(elsewhere);
    const auto b = addRow(60);
    elsewhere->setSelected(true);
    b->setSelected(true);
    EXPECT_EQ(glide->selectedRow.lock(), b);
    EXPECT_EQ(b->fill().animation("glide"), nullptr);
    other.setContentView(nullptr);

    // A released selection leaves the glide empty.
    const auto c = addRow(200);
    b->removeFromSuperview();
    c->setSelected(true);
    EXPECT_EQ(c->fill().animation("glide"), nullptr);
}

TEST_F(KitSelectableRowWindowTest, ADisabledRowDisablesWhatIsInside)
{
    const auto rowContent = std::make_shared<View>(Rect {});
    const auto button = std::make_shared<QuixKit::ButtonBase>(Rect { 100, 0, 40, 24 });
    const auto field = std::make_shared<TextField>(Rect { 0, 0, 90, 22 });
    rowContent->addSubview(field);
    rowContent->addSubview(button);
    int buttonPresses = 0;
    button->onPress = [&] { ++buttonPresses; };
    const auto row = SelectableRow::make(rowContent);
    row->setFrame({ 0, 0, 200, 40 });
    list->addSubview(row);
    row->layoutSubtreeIfNeeded();
    ASSERT_TRUE(window.makeFirstResponder(field.get()));

    row->setEnabled(false);
    EXPECT_DOUBLE_EQ(rowContent->alphaValue(), 0.5);
    EXPECT_DOUBLE_EQ(row->face().opacity(), 0.5);
    EXPECT_TRUE(SelectableRow::disabledByEnclosingRow(*button));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(button->effectivelyEnabled());
    EXPECT_DOUBLE_EQ(button->face().opacity(), 0.4);
    EXPECT_FALSE(button->accessibility().isEnabled);
    EXPECT_FALSE(button->accessibility().press());
    EXPECT_FALSE(button->acceptsFirstResponder());
    EXPECT_EQ(buttonPresses, 0);
    // Typing cannot go on in a disabled row.
    EXPECT_NE(window.firstResponder(), field.get());

    row->setEnabled(true);
    EXPECT_DOUBLE_EQ(rowContent->alphaValue(), 1);
    EXPECT_TRUE(button->effectivelyEnabled());
    EXPECT_DOUBLE_EQ(button->face().opacity(), 1);
    EXPECT_TRUE(button->accessibility().isEnabled);
    EXPECT_TRUE(button->accessibility().press());
    EXPECT_EQ(buttonPresses, 1);
}

// Text fields need the application the window fixture makes.
TEST_F(KitSelectableRowWindowTest, AccessibilityTextJoinsTheTextsInside)
{
    const auto content = std::make_shared<View>(Rect {});
    const auto title = std::make_shared<TextField>(Rect {});
    title->setString("Refactor the parser");
    const auto group = std::make_shared<View>(Rect {});
    const auto empty = std::make_shared<TextField>(Rect {});
    const auto detail = std::make_shared<TextField>(Rect {});
    detail->setString("2 minutes ago");
    content->addSubview(title);
    group->addSubview(empty);
    group->addSubview(detail);
    content->addSubview(group);
    EXPECT_EQ(SelectableRow::accessibilityText(*content), "Refactor the parser, 2 minutes ago");
    EXPECT_EQ(SelectableRow::accessibilityText(*title), "Refactor the parser");
    EXPECT_EQ(SelectableRow::accessibilityText(View(Rect {})), "");

    const auto row = SelectableRow::make(content, true);
    EXPECT_EQ(row->accessibility().label, "Refactor the parser, 2 minutes ago");
    EXPECT_TRUE(row->isAccessibilitySelected());
    row->setSelected(false);
    EXPECT_FALSE(row->isAccessibilitySelected());
}

// A row at (0, 0, 200, 40) in a plain view with a kit button inside.
class KitSelectableRowClickTest : public testing::Test {
protected:
    KitSelectableRowClickTest()
    {
        rowContent->addSubview(button);
        button->onPress = [this] { log.push_back("button"); };
        row->setFrame({ 0, 0, 200, 40 });
        container->addSubview(row);
        row->layoutSubtreeIfNeeded();
        button->layout();
    }

    void click(Point at, int count)
    {
        router.send(Event::mouse(EventType::LeftMouseDown, at, {}, count));
        router.send(Event::mouse(EventType::LeftMouseUp, at, {}, count));
    }

    std::vector<std::string> log;
    std::shared_ptr<View> container = std::make_shared<View>(Rect { 0, 0, 300, 100 });
    std::shared_ptr<View> rowContent = std::make_shared<View>(Rect {});
    // At (10 + 100, 8) in the row: (110, 8) to (150, 32).
    std::shared_ptr<QuixKit::ButtonBase> button = std::make_shared<QuixKit::ButtonBase>(Rect { 100, 0, 40, 24 });
    std::shared_ptr<SelectableRow> row = SelectableRow::make(
        rowContent, false, false, true, nullptr, [this] { log.push_back("click"); },
        [this] { log.push_back("double"); });
    EventRouter router { *container };
};

TEST_F(KitSelectableRowClickTest, ControlsInsideKeepTheirClicksWhileEnabled)
{
    EXPECT_EQ(container->hitTest({ 130, 20 }), button.get());
    EXPECT_EQ(container->hitTest({ 50, 20 }), row.get());
    // The rounded-off corner lets the click through.
    EXPECT_EQ(container->hitTest({ 0.5, 0.5 }), container.get());
    click({ 130, 20 }, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "button" }));

    row->setEnabled(false);
    EXPECT_EQ(container->hitTest({ 130, 20 }), row.get());
    // A disabled inner control does not take the click either.
    row->setEnabled(true);
    button->setEnabled(false);
    EXPECT_EQ(container->hitTest({ 130, 20 }), row.get());
}

TEST_F(KitSelectableRowClickTest, ADoubleClickClicksTwiceThenDoubleClicks)
{
    click({ 50, 20 }, 1);
    click({ 50, 20 }, 2);
    EXPECT_EQ(log, (std::vector<std::string> { "click", "click", "double" }));
}

TEST_F(KitSelectableRowClickTest, StaleRowPressesAreDropped)
{
    const auto binding = QuixKit::ActionBinding::make();
    binding->rebind("chat-1");
    binding->adoptButtons(*row);
    router.send(Event::mouse(EventType::LeftMouseDown, { 50, 20 }));
    binding->rebind("chat-2");
    router.send(Event::mouse(EventType::LeftMouseUp, { 50, 20 }));
    EXPECT_TRUE(log.empty());
    click({ 50, 20 }, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "click" }));
}

} // namespace
} // namespace quix::app
