// Choice lists measure text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/ChoiceList.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::Choice;
using List = QuixKit::ChoiceList<std::string>;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

double lineHeight(double pointSize)
{
    return Font::systemFont(pointSize).lineHeight();
}

std::vector<Choice<std::string>> letters(int count)
{
    std::vector<Choice<std::string>> choices;
    for (int i = 0; i < count; ++i)
        choices.push_back({ std::string(1, static_cast<char>('a' + i)), "Choice " + std::to_string(i), std::nullopt, true });
    return choices;
}

// The scroll view's own frame (its frame-step function hides the name).
Rect scrollFrame(const QuixKit::ChoiceListBase& list)
{
    return static_cast<const View&>(list.scrollView()).frame();
}

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitChoiceListTest : public testing::Test, private TextApplication {
protected:
    // Puts the list in a window, where it takes the keys.
    void show(const std::shared_ptr<View>& list)
    {
        content->addSubview(list);
        window.setContentView(content);
    }
    void key(std::uint16_t code) { window.sendEvent(Event::key(EventType::KeyDown, code, "", "", {})); }

    std::vector<std::string> chosen;
    int cancels { 0 };
    int actions { 0 };
    List::Choose choose = [this](const std::string& id) { chosen.push_back(id); };
    std::function<void()> cancel = [this] { ++cancels; };
    Window window { Rect(0, 0, 400, 700), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>();
};

TEST_F(KitChoiceListTest, LaysOutTitleRowsNoteAndActionTopDown)
{
    const std::vector<Choice<std::string>> choices {
        { "a", "Alpha", std::nullopt, true },
        { "b", "Beta", std::string("Second letter"), true },
        { "c", "Gamma", std::nullopt, false },
    };
    const auto list = List::make("Connection", std::string("b"), choices, std::string("A short note."),
        std::string("Manage Connections…"), [this] { ++actions; }, choose, cancel);
    EXPECT_EQ(list->accessibilityIfSet()->identifier, "quix-choice-list");
    EXPECT_TRUE(list->isFlipped());

    const double title = lineHeight(11.5);
    EXPECT_EQ(list->titleLine().frame(), Rect(16, 12, 278, title));
    EXPECT_EQ(list->titleLine().line().text, "Connection");
    double y = 12 + title + 8;

    const double plain = 16 + lineHeight(13);
    const double subtitled = plain + lineHeight(11.5) + 3;
    ASSERT_EQ(list->rows().size(), 3U);
    EXPECT_EQ(list->rows()[0]->frame(), Rect(0, 0, 294, plain));
    EXPECT_EQ(list->rows()[1]->frame(), Rect(0, plain + 2, 294, subtitled));
    EXPECT_EQ(list->rows()[2]->frame(), Rect(0, plain + 2 + subtitled + 2, 294, plain));
    EXPECT_EQ(list->stack().frame(), Rect(0, 0, 294, 2 * plain + subtitled + 2 * 2));
    EXPECT_EQ(list->rows()[0]->superview(), &list->stack());

    // The scrolling part is estimated from the counts.
    EXPECT_EQ(scrollFrame(*list), Rect(8, y, 294, 40 * 3 + 18));
    y += 40 * 3 + 18 + 8;
    ASSERT_NE(list->noteView(), nullptr);
    EXPECT_EQ(list->noteView()->frame(), Rect(16, y, 278, lineHeight(11.5)));
    y += lineHeight(11.5) + 8;
    EXPECT_EQ(list->divider().frame(), Rect(8, y, 294, 1));
    y += 9;
    ASSERT_NE(list->actionRow(), nullptr);
    EXPECT_EQ(list->actionRow()->frame(), Rect(8, y, 294, lineHeight(13) + 16));
    y += lineHeight(13) + 16 + 8;
    EXPECT_EQ(list->frame().size, Size(310, y));
    EXPECT_EQ(list->intrinsicContentSize(), Size(310, y));
    EXPECT_EQ(list->emptyLine(), nullptr);
}

TEST_F(KitChoiceListTest, WithoutChoicesShowsTheEmptyLineAndIgnoresKeys)
{
    const auto list = List::make("Filter", std::nullopt, {}, std::nullopt, std::nullopt, nullptr, choose, cancel);
    ASSERT_NE(list->emptyLine(), nullptr);
    EXPECT_EQ(list->emptyLine()->line().text, "No available choices");
    EXPECT_EQ(list->emptyLine()->line().color.resolved(Appearance::aqua()), rgba(0x9E958A, 1));
    EXPECT_EQ(list->emptyLine()->frame(), Rect(8, 8, 278, lineHeight(13)));
    EXPECT_DOUBLE_EQ(scrollFrame(*list).height(), 40);
    EXPECT_EQ(list->noteView(), nullptr);
    EXPECT_EQ(list->actionRow(), nullptr);
    EXPECT_EQ(list->divider().superview(), nullptr);
    show(list);
    key(KeyCode::returnKey);
    key(KeyCode::downArrow);
    EXPECT_FALSE(list->highlighted().has_value());
    key(KeyCode::upArrow);
    EXPECT_FALSE(list->highlighted().has_value());
    EXPECT_TRUE(chosen.empty());

    // Choices arriving take the empty line away.
    list->update(std::nullopt, letters(2));
    EXPECT_EQ(list->emptyLine(), nullptr);
    EXPECT_EQ(list->highlighted(), std::optional<std::string>("a"));
}

TEST_F(KitChoiceListTest, ADisabledSelectionIsCheckedButNotHighlighted)
{
    const std::vector<Choice<std::string>> choices {
        { "a", "Alpha", std::nullopt, false },
        { "b", "Beta", std::nullopt, true },
        { "c", "Gamma", std::nullopt, true },
    };
    const auto list = List::make("Source", std::string("a"), choices, std::nullopt, std::nullopt, nullptr, choose, cancel);
    EXPECT_TRUE(list->rows()[0]->isChosen());
    EXPECT_TRUE(list->rows()[0]->isAccessibilitySelected());
    EXPECT_FALSE(list->rows()[1]->isChosen());
    EXPECT_EQ(list->highlighted(), std::optional<std::string>("b"));
    // A disabled row keeps full opacity: only its text colour changes.
    EXPECT_DOUBLE_EQ(list->rows()[0]->disabledOpacity, 1);
    EXPECT_FALSE(list->rows()[0]->isEnabled());
}

TEST_F(KitChoiceListTest, ArrowsMoveOverEnabledChoicesWithoutWrapping)
{
    std::vector<Choice<std::string>> choices = letters(4);
    choices[2].enabled = false;
    const auto list = List::make("Pick", std::string("a"), choices, std::nullopt, std::nullopt, nullptr, choose, cancel);
    show(list);
    EXPECT_TRUE(list->hasKeys());
    EXPECT_EQ(window.firstResponder(), list.get());
    struct Step {
        std::uint16_t key;
        const char* highlighted;
    };
    const Step steps[] = {
        { KeyCode::upArrow, "a" },
        { KeyCode::downArrow, "b" },
        { KeyCode::downArrow, "d" },   // skips the disabled c
        { KeyCode::downArrow, "d" },   // no wrap at the end
        { KeyCode::upArrow, "b" },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.highlighted);
        key(s.key);
        EXPECT_EQ(list->highlighted(), std::optional<std::string>(s.highlighted));
        for (const auto& row : list->rows())
            EXPECT_EQ(row->isFocused(), row->choice.id == s.highlighted);
    }
    key(KeyCode::returnKey);
    key(KeyCode::keypadEnter);
    EXPECT_EQ(chosen, (std::vector<std::string> { "b", "b" }));
    // Picking does not move the check mark: the owner updates the list.
    EXPECT_TRUE(list->rows()[0]->isChosen());
    key(KeyCode::escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(list->performAction("cancelOperation:", nullptr));
    EXPECT_EQ(cancels, 2);
}

TEST_F(KitChoiceListTest, TheHighlightShowsOnlyWhileTheListHasTheKeys)
{
    const auto list = List::make("Pick", std::string("b"), letters(3), std::nullopt, std::nullopt, nullptr, choose, cancel);
    EXPECT_FALSE(list->hasKeys());
    EXPECT_FALSE(list->rows()[1]->isFocused());
    show(list);
    EXPECT_TRUE(list->rows()[1]->isFocused());
    window.makeFirstResponder(nullptr);
    EXPECT_FALSE(list->hasKeys());
    EXPECT_FALSE(list->rows()[1]->isFocused());
}

TEST_F(KitChoiceListTest, PickingGoesOnlyToEnabledKnownChoices)
{
    std::vector<Choice<std::string>> choices = letters(3);
    choices[1].enabled = false;
    const auto list = List::make("Pick", std::nullopt, choices, std::nullopt, std::nullopt, nullptr, choose, cancel);
    list->choose("b");
    list->choose("zzz");
    list->choose("c");
    list->rows()[0]->performClick();
    EXPECT_EQ(chosen, (std::vector<std::string> { "c", "a" }));
}

TEST_F(KitChoiceListTest, TwelveChoicesScrollInsideThreeHundredSixtyPoints)
{
    const auto list = List::make("Pick", std::string("l"), letters(12), std::nullopt, std::nullopt, nullptr, choose, cancel);
    EXPECT_DOUBLE_EQ(scrollFrame(*list).height(), 360);
    EXPECT_GT(list->stack().frame().height(), 360);
    // Taking the keys scrolls the highlighted last row into view.
    show(list);
    const Rect visible = list->scrollView().contentView().documentVisibleRect();
    const Rect last = list->rows().back()->frame();
    EXPECT_GE(last.minY(), visible.minY());
    EXPECT_LE(last.maxY(), visible.maxY() + 0.5);
}

TEST_F(KitChoiceListTest, UpdatingReusesRowsThatShowTheSame)
{
    const auto list = List::make("Pick", std::string("a"), letters(3), std::nullopt, std::nullopt, nullptr, choose, cancel);
    const std::vector<std::shared_ptr<List::Row>> before = list->rows();
    list->update(std::string("a"), letters(3));
    EXPECT_EQ(list->rows(), before);

    list->update(std::string("b"), letters(3));
    EXPECT_NE(list->rows()[0], before[0]);
    EXPECT_NE(list->rows()[1], before[1]);
    EXPECT_EQ(list->rows()[2], before[2]);
    EXPECT_EQ(before[0]->superview(), nullptr);
    EXPECT_TRUE(list->rows()[1]->isChosen());
    EXPECT_EQ(list->stack().subviews().size(), 3U);

    // A row whose choice is gone leaves; the highlight on it moves.
    list->update(std::string("b"), { letters(3)[1], letters(3)[2] });
    EXPECT_EQ(list->rows().size(), 2U);
    EXPECT_EQ(list->stack().subviews().size(), 2U);
    EXPECT_EQ(list->highlighted(), std::optional<std::string>("b"));
}

TEST_F(KitChoiceListTest, RowsAreStyledForTheirState)
{
    const std::vector<Choice<std::string>> choices {
        { "a", "Alpha", std::string("First"), true },
        { "b", "Beta", std::nullopt, true },
    };
    const auto list = List::make("Pick", std::string("a"), choices, std::nullopt, std::nullopt, nullptr, choose, cancel);
    list->setAppearance(Appearance::aqua());
    show(list);
    const auto& chosenRow = *list->rows()[0];
    const auto& other = *list->rows()[1];
    EXPECT_EQ(chosenRow.accessibilityIfSet()->label, "Alpha, First");
    EXPECT_EQ(other.accessibilityIfSet()->label, "Beta");
    EXPECT_DOUBLE_EQ(chosenRow.cornerRadius({ 294, 40 }), 8);
    EXPECT_FALSE(chosenRow.acceptsFirstResponder());
    // Chosen and focused: the accent tint and the accent outline.
    EXPECT_EQ(chosenRow.fill().backgroundColor()->resolved(Appearance::aqua()), rgba(0xD67520, 0.12));
    EXPECT_EQ(chosenRow.stroke().borderColor().resolved(Appearance::aqua()), rgba(0x984709, 0.45));
    EXPECT_EQ(other.fill().backgroundColor()->resolved(Appearance::aqua()).alpha, 0);
    EXPECT_EQ(other.stroke().borderColor().resolved(Appearance::aqua()).alpha, 0);
    // Hovered: the recessed surface.
    list->rows()[1]->setHovering(true);
    EXPECT_EQ(other.fill().backgroundColor()->resolved(Appearance::aqua()), rgba(0xF7F2EC, 1));
}

TEST_F(KitChoiceListTest, TheBackgroundFollowsTheAppearance)
{
    const auto list = List::make("Pick", std::nullopt, letters(1), std::nullopt, std::nullopt, nullptr, choose, cancel);
    list->setAppearance(Appearance::aqua());
    list->updateLayer();
    EXPECT_EQ(list->layer()->backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
    list->setAppearance(Appearance::darkAqua());
    list->updateLayer();
    EXPECT_EQ(list->layer()->backgroundColor()->resolved(Appearance::aqua()), rgba(0x2E2925, 1));
}

TEST_F(KitChoiceListTest, TheActionRowRunsItsActionAlone)
{
    const auto list = List::make("Connection", std::nullopt, letters(1), std::nullopt, std::string("Manage Connections…"),
        [this] { ++actions; }, choose, cancel);
    ASSERT_NE(list->actionRow(), nullptr);
    EXPECT_EQ(list->actionRow()->accessibilityIfSet()->label, "Manage Connections…");
    list->actionRow()->performClick();
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(chosen.empty());
    // A title without an action makes no action row.
    const auto bare = List::make("Connection", std::nullopt, letters(1), std::nullopt, std::string("Manage"), nullptr,
        choose, cancel);
    EXPECT_EQ(bare->actionRow(), nullptr);
}

} // namespace
} // namespace quix::app
