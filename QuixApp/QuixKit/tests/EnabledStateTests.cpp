#include "QuixKit/EnabledState.h"

#include "QuixKit/TextLine.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::EnabledState;

// A control that counts how often its enabled state is set.
class CountingControl : public Control {
public:
    CountingControl()
        : Control(Rect {})
    {
    }
    void setEnabled(bool enabled) override
    {
        ++sets;
        Control::setEnabled(enabled);
    }
    int sets { 0 };
};

// A control that decides its own state.
class Deciding : public CountingControl, public QuixKit::OwnEnabled {
public:
    [[nodiscard]] bool ownEnabled() const override { return decided; }
    bool decided { false };
};

// A form: two buttons, a self-deciding menu and a folder list of one
// control, in a root view.
struct Form {
    Form()
    {
        root->addSubview(save);
        root->addSubview(test);
        root->addSubview(menu);
        root->addSubview(folders);
        folders->addSubview(folder);
    }
    std::shared_ptr<View> root = std::make_shared<View>(Rect {});
    std::shared_ptr<CountingControl> save = std::make_shared<CountingControl>();
    std::shared_ptr<CountingControl> test = std::make_shared<CountingControl>();
    std::shared_ptr<Deciding> menu = std::make_shared<Deciding>();
    std::shared_ptr<View> folders = std::make_shared<View>(Rect {});
    std::shared_ptr<CountingControl> folder = std::make_shared<CountingControl>();
};

TEST(KitEnabledState, AFormComesBackWithEachControlsOwnState)
{
    Form form;
    EnabledState state;
    EXPECT_TRUE(state.formEnabled);
    state.setOwn(*form.test, false);
    form.test->setEnabled(false);

    state.apply(*form.root, false);
    EXPECT_FALSE(form.save->isEnabled());
    EXPECT_FALSE(form.test->isEnabled());
    EXPECT_FALSE(form.menu->isEnabled());
    EXPECT_FALSE(form.folder->isEnabled());

    state.apply(*form.root, true);
    EXPECT_TRUE(form.save->isEnabled()) << "nothing recorded: enabled";
    EXPECT_FALSE(form.test->isEnabled()) << "recorded off";
    EXPECT_FALSE(form.menu->isEnabled()) << "decides itself: off";
    EXPECT_TRUE(form.folder->isEnabled());

    form.menu->decided = true;
    state.apply(*form.root, true);
    EXPECT_TRUE(form.menu->isEnabled());
    // A recorded state wins over the control's own answer.
    state.setOwn(*form.menu, false);
    state.apply(*form.root, true);
    EXPECT_FALSE(form.menu->isEnabled());
    ASSERT_NE(state.own(*form.menu), nullptr);
    EXPECT_FALSE(*state.own(*form.menu));
    EXPECT_EQ(state.own(*form.save), nullptr);
}

TEST(KitEnabledState, ControlsAlreadyInTheirTargetStateAreNotTouched)
{
    Form form;
    EnabledState state;
    form.menu->decided = true;
    state.apply(*form.root, true);
    EXPECT_EQ(form.save->sets, 0);
    EXPECT_EQ(form.menu->sets, 0);
    state.apply(*form.root, false);
    state.apply(*form.root, false);
    EXPECT_EQ(form.save->sets, 1);
}

TEST(KitEnabledState, AnExceptedSubtreeKeepsItsStateBothWays)
{
    Form form;
    EnabledState state;
    form.folder->setEnabled(false);
    state.apply(*form.root, true, form.folders.get());
    EXPECT_FALSE(form.folder->isEnabled());
    form.folder->setEnabled(true);
    state.apply(*form.root, false, form.folders.get());
    EXPECT_TRUE(form.folder->isEnabled());
    EXPECT_FALSE(form.save->isEnabled());
    // The excepted view itself, when a control, is skipped too.
    state.apply(*form.root, false, form.folder.get());
    EXPECT_TRUE(form.folder->isEnabled());
}

TEST(KitEnabledState, IdentifiersTagTheViewAndItsDirectTextFields)
{
    ensureTextApplication();
    View note(Rect {});
    const auto field = std::make_shared<TextField>();
    const auto holder = std::make_shared<View>(Rect {});
    const auto deeper = std::make_shared<TextField>();
    note.addSubview(field);
    note.addSubview(holder);
    holder->addSubview(deeper);
    QuixKit::applyAccessibilityIdentifier(note, "settings-webhook-test-result");
    EXPECT_EQ(note.accessibilityIfSet()->identifier, "settings-webhook-test-result");
    EXPECT_EQ(field->accessibilityIfSet()->identifier, "settings-webhook-test-result");
    EXPECT_TRUE(holder->accessibilityIfSet() == nullptr || holder->accessibilityIfSet()->identifier.empty());
    EXPECT_TRUE(deeper->accessibilityIfSet() == nullptr || deeper->accessibilityIfSet()->identifier.empty());
}

TEST(KitEnabledState, TextLabelsBecomeValues)
{
    View root(Rect {});
    const auto labelled = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "Gateway", Font::systemFont(13), Color::black() });
    labelled->accessibility().label = "Gateway";
    const auto unlabelled = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "Key", Font::systemFont(13), Color::black() });
    const auto inner = std::make_shared<QuixKit::TextLine>(QuixKit::Line { "Inner", Font::systemFont(13), Color::black() });
    inner->accessibility().label = "Inner";
    unlabelled->addSubview(inner);
    const auto plain = std::make_shared<View>(Rect {});
    plain->accessibility().label = "Plain";
    root.addSubview(labelled);
    root.addSubview(unlabelled);
    root.addSubview(plain);

    QuixKit::moveTextLabelsToValues(root);
    EXPECT_EQ(labelled->accessibilityIfSet()->value, "Gateway");
    EXPECT_TRUE(labelled->accessibilityIfSet()->label.empty());
    EXPECT_TRUE(unlabelled->accessibilityIfSet()->label.empty()) << "an empty label is left alone";
    EXPECT_EQ(unlabelled->accessibilityIfSet()->value, "Key");
    EXPECT_EQ(inner->accessibilityIfSet()->value, "Inner") << "subviews are visited anyway";
    EXPECT_EQ(plain->accessibilityIfSet()->label, "Plain") << "only kit text moves";
}

} // namespace
} // namespace quix::app
