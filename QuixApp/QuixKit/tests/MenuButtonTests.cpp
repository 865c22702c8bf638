// Menu buttons measure their labels: these tests share the text application
// (see TextDrawingTests.cpp). Their menus pop up in MenuButtonPopUpTests.cpp.
#include "QuixKit/MenuButton.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::MenuButton;
using QuixKit::MenuControl;
using QuixKit::MenuEntry;
using QuixKit::PillFaceButton;
using QuixKit::Symbol;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

MenuEntry item(std::string title)
{
    QuixKit::MenuItem value;
    value.title = std::move(title);
    return { value };
}

class KitMenuButtonTest : public testing::Test, private TextApplication {
protected:
    // Entries counted at each time they are asked for.
    QuixKit::MenuEntries counted(std::vector<MenuEntry> entries)
    {
        return [this, entries] {
            ++asked;
            return entries;
        };
    }

    int asked { 0 };
};

TEST_F(KitMenuButtonTest, AMenuButtonIsAPillWithADownChevron)
{
    const auto button = MenuButton::make("main", std::string("arrow.triangle.branch"), std::string("git-branch-menu"),
        "", std::nullopt, counted({ item("main") }));
    EXPECT_EQ(button->chevron(), "chevron.down");
    EXPECT_FALSE(button->isCompact());
    EXPECT_TRUE(button->hoverFill());
    EXPECT_DOUBLE_EQ(button->fontSize(), 13);
    EXPECT_EQ(button->padding(), Size(12, 7));
    EXPECT_EQ(button->maxLabelWidth(), std::nullopt);
    EXPECT_FALSE(button->pressScales);
    EXPECT_DOUBLE_EQ(button->disabledOpacity, 0.35);
    EXPECT_EQ(&button->iconColor(), &QuixKit::ink());
    EXPECT_EQ(button->accessibility().role, AccessibilityRole::MenuButton);
    EXPECT_EQ(button->accessibility().label, "main");
    EXPECT_EQ(button->accessibility().identifier, "git-branch-menu");
    EXPECT_EQ(asked, 0);

    // The bound goes through its setter: the face is measured within it.
    const auto bounded = MenuButton::make("A rather long catalog name", std::nullopt, std::nullopt, "", 60.0, {});
    const Size chevron = Symbol { "chevron.down", 9, FontWeight::Semibold }.size();
    EXPECT_EQ(bounded->maxLabelWidth(), std::optional<double>(60));
    EXPECT_DOUBLE_EQ(bounded->intrinsicContentSize().width, 60 + 6 + chevron.width + 24);
    EXPECT_EQ(bounded->accessibility().identifier, "");

    // The base face keeps its quieter symbol colour and its dimming.
    const PillFaceButton face("Branch", std::string("folder"), "chevron.down", false, true, 13, 12, 7);
    EXPECT_EQ(&face.iconColor(), &QuixKit::secondaryInk());
    EXPECT_DOUBLE_EQ(face.disabledOpacity, 0.4);
}

TEST_F(KitMenuButtonTest, TheToolTipFollowsTheLabelOnlyWithoutHelp)
{
    struct Case {
        const char* name;
        std::string help;
        std::string tipBefore;
        std::string tipAfter;
    };
    const std::vector<Case> cases {
        { "no help", "", "Catalog", "Saved" },
        { "help", "Choose a saved catalog", "Choose a saved catalog", "Choose a saved catalog" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto button = MenuButton::make("Catalog", std::nullopt, std::nullopt, c.help, std::nullopt, {});
        EXPECT_EQ(button->toolTip(), c.tipBefore);
        button->setLabel("Saved");
        EXPECT_EQ(button->label(), "Saved");
        EXPECT_EQ(button->accessibility().label, "Saved");
        EXPECT_EQ(button->toolTip(), c.tipAfter);
    }
}

TEST_F(KitMenuButtonTest, OnlyAChangedLabelOrBoundRedraws)
{
    PillFaceButton face("Branch", std::nullopt, "chevron.down", false, true, 13, 12, 7);
    const auto version = [&] { return face.content().contentVersion(); };

    std::uint64_t before = version();
    face.setLabel("Branch");
    face.setMaxLabelWidth(std::nullopt);
    EXPECT_EQ(version(), before);

    face.setLabel("Stash");
    EXPECT_GT(version(), before);
    EXPECT_EQ(face.label(), "Stash");

    before = version();
    face.setMaxLabelWidth(40);
    EXPECT_GT(version(), before);
    before = version();
    face.setMaxLabelWidth(40);
    EXPECT_EQ(version(), before);
    face.setMaxLabelWidth(41);
    EXPECT_GT(version(), before);
}

// A caller's face: a label-sized view with a subview of its own.
struct Face {
    std::shared_ptr<View> view = std::make_shared<View>(Rect(0, 0, 90, 22));
    std::shared_ptr<View> inner = std::make_shared<View>(Rect(10, 4, 20, 14));
    Face() { view->addSubview(inner); }
};

TEST_F(KitMenuButtonTest, AMenuControlDrawsNothingAndDimsItsFaceWhenDisabled)
{
    Face face;
    const auto control = MenuControl::make("Project", std::nullopt, "", face.view, nullptr, {});
    EXPECT_EQ(control->toolTip(), "Project");
    EXPECT_EQ(control->accessibility().identifier, "");
    for (const Appearance& appearance : { Appearance::aqua(), Appearance::darkAqua() }) {
        control->setAppearance(appearance);
        control->setHovering(true);
        EXPECT_EQ(control->fill().backgroundColor()->resolved(appearance).alpha, 0);
        EXPECT_EQ(control->stroke().borderColor().resolved(appearance).alpha, 0);
        control->setHovering(false);
    }
    EXPECT_DOUBLE_EQ(face.view->alphaValue(), 1);
    control->setEnabled(false);
    EXPECT_DOUBLE_EQ(face.view->alphaValue(), 0.35);
    control->setEnabled(true);
    EXPECT_DOUBLE_EQ(face.view->alphaValue(), 1);
}

} // namespace
} // namespace quix::app
