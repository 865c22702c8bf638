#include "QuixKit/EnabledState.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include <memory>

namespace quix::app {
namespace {

// Counts how often its state is set.
class CountingControl : public Control {
public:
    using Control::Control;
    void setEnabled(bool enabled) override
    {
        ++sets;
        Control::setEnabled(enabled);
    }
    int sets { 0 };
};

class DecidingControl : public CountingControl, public OwnEnabled {
public:
    [[nodiscard]] bool ownEnabled() const override { return decides; }
    bool decides { false };
};

struct Form {
    Form()
    {
        root->addSubview(save);
        root->addSubview(group);
        group->addSubview(test);
        group->addSubview(menu);
        root->addSubview(folders);
        folders->addSubview(folderButton);
    }
    std::shared_ptr<View> root = std::make_shared<View>();
    std::shared_ptr<CountingControl> save = std::make_shared<CountingControl>();
    std::shared_ptr<View> group = std::make_shared<View>();
    std::shared_ptr<CountingControl> test = std::make_shared<CountingControl>();
    std::shared_ptr<DecidingControl> menu = std::make_shared<DecidingControl>();
    std::shared_ptr<View> folders = std::make_shared<View>();
    std::shared_ptr<CountingControl> folderButton = std::make_shared<CountingControl>();
};

TEST(EnabledState, OffAndOnAgainRestoresEachControlsOwnState)
{
    Form form;
    EnabledState state;
    state.setOwn(*form.save, false);
    form.save->setEnabled(false);
    form.menu->setEnabled(false);

    state.apply(*form.root, false);
    EXPECT_FALSE(form.save->isEnabled());
    EXPECT_FALSE(form.test->isEnabled());
    EXPECT_FALSE(form.menu->isEnabled());
    EXPECT_FALSE(form.folderButton->isEnabled());

    state.apply(*form.root, true);
    EXPECT_FALSE(form.save->isEnabled());      // its own state
    EXPECT_TRUE(form.test->isEnabled());       // nothing recorded: enabled
    EXPECT_FALSE(form.menu->isEnabled());      // decides for itself
    EXPECT_TRUE(form.folderButton->isEnabled());

    form.menu->decides = true;
    state.apply(*form.root, true);
    EXPECT_TRUE(form.menu->isEnabled());
    // A recorded state wins over what the control decides.
    state.setOwn(*form.menu, false);
    state.apply(*form.root, true);
    EXPECT_FALSE(form.menu->isEnabled());
}

TEST(EnabledState, ControlsAlreadyInTheirStateAreNotTouched)
{
    Form form;
    EnabledState state;
    form.menu->decides = true;
    state.apply(*form.root, true);
    EXPECT_EQ(form.save->sets, 0);
    EXPECT_EQ(form.test->sets, 0);
    EXPECT_EQ(form.menu->sets, 0);
    state.apply(*form.root, false);
    state.apply(*form.root, false);
    EXPECT_EQ(form.save->sets, 1);
    EXPECT_EQ(form.test->sets, 1);
}

TEST(EnabledState, AnExceptedSubtreeKeepsItsStatesBothWays)
{
    Form form;
    EnabledState state;
    state.apply(*form.root, false, form.folders.get());
    EXPECT_TRUE(form.folderButton->isEnabled());
    EXPECT_FALSE(form.save->isEnabled());

    form.folderButton->setEnabled(false);
    state.apply(*form.root, true, form.folders.get());
    EXPECT_FALSE(form.folderButton->isEnabled());
    EXPECT_TRUE(form.save->isEnabled());

    // The root itself is a control of the tree when it is one.
    auto lone = std::make_shared<CountingControl>();
    state.apply(*lone, false);
    EXPECT_FALSE(lone->isEnabled());
}

// Text fields need the application's fonts.
class ApplyAccessibilityIdentifier : public testing::Test {
protected:
    VirtualClock clock { VirtualClock::TimePoint { std::chrono::seconds(1000) } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
};

TEST_F(ApplyAccessibilityIdentifier, TagsTheViewAndItsDirectTextFieldsOnly)
{
    auto note = std::make_shared<View>();
    auto field = std::make_shared<TextField>();
    auto other = std::make_shared<View>();
    auto deeper = std::make_shared<TextField>();
    note->addSubview(field);
    note->addSubview(other);
    other->addSubview(deeper);
    applyAccessibilityIdentifier(*note, "settings-webhook-test-result");
    EXPECT_EQ(note->accessibility().identifier, "settings-webhook-test-result");
    EXPECT_EQ(field->accessibility().identifier, "settings-webhook-test-result");
    EXPECT_EQ(other->accessibility().identifier, "");
    EXPECT_EQ(deeper->accessibility().identifier, "");
}

} // namespace
} // namespace quix::app
