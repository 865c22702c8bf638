// Drop-downs measure their labels and open popovers over real windows:
// these tests share the text application (see TextDrawingTests.cpp).
#include "QuixKit/Dropdown.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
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

using QuixKit::Dropdown;
using QuixKit::PillFaceButton;
using QuixKit::Symbol;
using Methods = Dropdown<std::string>;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitDropdownTest : public testing::Test, private TextApplication {
protected:
    void settle() { QCoreApplication::processEvents(); }

    std::shared_ptr<Methods> make(std::string selection)
    {
        return Methods::make(std::move(selection), { { "get", "GET" }, { "post", "POST" }, { "put", "PUT" } }, "Method",
            std::nullopt, false, std::nullopt, std::nullopt, [this](const std::string& value) { selected.push_back(value); });
    }
    void show(const std::shared_ptr<View>& face)
    {
        face->setFrame({ 20, 20, face->intrinsicContentSize().width, face->intrinsicContentSize().height });
        content->addSubview(face);
        window.setContentView(content);
        window.makeKeyAndOrderFront();
        settle();
    }

    std::vector<std::string> selected;
    Window window { Rect(0, 0, 400, 300), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>();
};

TEST_F(KitDropdownTest, TheFaceIsLabelChevronAndPadding)
{
    PillFaceButton face("", std::string("folder"), "chevron.down", false, true, 13, 12, 7);
    const Size chevron = Symbol { "chevron.down", 9, FontWeight::Semibold }.size();
    const Size icon = Symbol { "folder", 11, FontWeight::Semibold }.size();
    const double line = Font::systemFont(13, FontWeight::Medium).lineHeight();
    EXPECT_DOUBLE_EQ(face.intrinsicContentSize().width, 0 + 6 + chevron.width + icon.width + 6 + 24);
    EXPECT_DOUBLE_EQ(face.intrinsicContentSize().height, std::max({ line, chevron.height, icon.height }) + 14);
    EXPECT_FALSE(face.pressScales);

    PillFaceButton bounded("A rather long project name", std::nullopt, "chevron.down", false, false, 13, 12, 7);
    bounded.setMaxLabelWidth(60);
    EXPECT_DOUBLE_EQ(bounded.labelWidth(), 60);
    EXPECT_DOUBLE_EQ(bounded.intrinsicContentSize().width, 60 + 6 + chevron.width + 24);
}

TEST_F(KitDropdownTest, HoverFillsOnlyAnEnabledHoverFace)
{
    PillFaceButton face("Branch", std::nullopt, "chevron.down", false, true, 13, 12, 7);
    face.setAppearance(Appearance::aqua());
    face.updateAppearance(false);
    EXPECT_EQ(face.fill().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
    EXPECT_EQ(face.stroke().borderColor().resolved(Appearance::aqua()), rgba(0x000000, 0.12));
    face.setHovering(true);
    EXPECT_EQ(face.fill().backgroundColor()->resolved(Appearance::aqua()), rgba(0x000000, 0.045));
    face.setEnabled(false);
    EXPECT_EQ(face.fill().backgroundColor()->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
}

TEST_F(KitDropdownTest, ShowsTheSelectedTitleOrThePlaceholder)
{
    const auto dropdown = make("post");
    EXPECT_EQ(dropdown->label(), "POST");
    EXPECT_EQ(dropdown->chevron(), "chevron.up.chevron.down");
    EXPECT_DOUBLE_EQ(dropdown->fontSize(), 13);
    EXPECT_EQ(dropdown->padding(), Size(12, 7));
    EXPECT_DOUBLE_EQ(dropdown->disabledOpacity, 0.5);
    EXPECT_FALSE(dropdown->hoverFill());
    EXPECT_EQ(dropdown->accessibilityIfSet()->label, "Method");
    EXPECT_EQ(dropdown->accessibilityIfSet()->value, "POST");

    dropdown->setSelection("delete");
    EXPECT_EQ(dropdown->label(), "Method");
    EXPECT_EQ(dropdown->accessibilityIfSet()->value, "Method");

    const auto compact = Methods::make("get", { { "get", "GET" } }, "Method", std::nullopt, true, 80.0, std::string("HTTP method"));
    EXPECT_DOUBLE_EQ(compact->fontSize(), 12);
    EXPECT_EQ(compact->padding(), Size(10, 5));
    EXPECT_EQ(compact->maxLabelWidth(), std::optional<double>(80));
    EXPECT_EQ(compact->accessibilityIfSet()->label, "HTTP method");
}

TEST_F(KitDropdownTest, SameItemsChangeNothing)
{
    const auto dropdown = make("get");
    dropdown->setItems({ { "get", "GET" }, { "post", "POST" }, { "put", "PUT" } });
    EXPECT_EQ(dropdown->label(), "GET");
    dropdown->setItems({ { "get", "Get" }, { "post", "Post" } });
    EXPECT_EQ(dropdown->label(), "Get");
    EXPECT_EQ(dropdown->accessibilityIfSet()->value, "Get");
}

TEST_F(KitDropdownTest, APressOutsideAWindowIsIgnored)
{
    const auto dropdown = make("get");
    dropdown->toggle();
    EXPECT_EQ(dropdown->popover(), nullptr);
    EXPECT_EQ(dropdown->list(), nullptr);
}

TEST_F(KitDropdownTest, OpensAListAndPicks)
{
    const auto dropdown = make("get");
    show(dropdown);
    dropdown->toggle();
    settle();
    ASSERT_NE(dropdown->popover(), nullptr);
    ASSERT_NE(dropdown->list(), nullptr);
    EXPECT_EQ(dropdown->popover()->behavior, Popover::Behavior::Transient);
    EXPECT_EQ(dropdown->list()->title(), "Method");
    EXPECT_EQ(dropdown->list()->selection(), std::optional<std::string>("get"));
    ASSERT_EQ(dropdown->list()->choices().size(), 3U);
    EXPECT_EQ(dropdown->list()->choices()[1].title, "POST");

    // The current value only closes.
    dropdown->list()->choose("get");
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(dropdown->selection(), "get");

    dropdown->toggle();
    settle();
    dropdown->list()->choose("put");
    EXPECT_EQ(selected, (std::vector<std::string> { "put" }));
    EXPECT_EQ(dropdown->selection(), "put");
    EXPECT_EQ(dropdown->label(), "PUT");
}

TEST_F(KitDropdownTest, ASecondPressClosesWithoutOpeningAnother)
{
    const auto dropdown = make("get");
    show(dropdown);
    dropdown->toggle();
    settle();
    Popover* first = dropdown->popover();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->isShown());
    dropdown->toggle();
    settle();
    EXPECT_EQ(dropdown->popover(), first);
    EXPECT_FALSE(first->isShown());
}

} // namespace
} // namespace quix::app
