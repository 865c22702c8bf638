#include "QuixKit/ActionBinding.h"

#include "QuixKit/ButtonBase.h"
#include "QuixKit/Controls.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::ActionBinding;
using QuixKit::MenuEntry;
using QuixKit::MenuItem;
using QuixKit::MenuNote;
using QuixKit::MenuSeparator;
using QuixKit::Submenu;

TEST(KitActionBinding, TokensGoStaleAtEveryChange)
{
    struct Case {
        const char* name;
        std::function<void(ActionBinding&)> before; // before the token is taken
        std::function<void(ActionBinding&)> after;  // after it
        bool current;
    };
    const Case cases[] = {
        { "no entry yet", [](ActionBinding&) {}, [](ActionBinding&) {}, false },
        { "entry unchanged", [](ActionBinding& b) { b.rebind("a"); }, [](ActionBinding&) {}, true },
        { "rebind to the same entry", [](ActionBinding& b) { b.rebind("a"); },
            [](ActionBinding& b) { b.rebind("a"); }, false },
        { "rebind to another entry", [](ActionBinding& b) { b.rebind("a"); },
            [](ActionBinding& b) { b.rebind("b"); }, false },
        { "reset", [](ActionBinding& b) { b.rebind("a"); }, [](ActionBinding& b) { b.reset(); }, false },
        { "reset, then back to the same entry", [](ActionBinding& b) { b.rebind("a"); },
            [](ActionBinding& b) {
                b.reset();
                b.rebind("a");
            },
            false },
        { "reset before the token", [](ActionBinding& b) { b.reset(); }, [](ActionBinding&) {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto binding = ActionBinding::make();
        c.before(*binding);
        const ActionBinding::Token token = binding->token();
        c.after(*binding);
        EXPECT_EQ(token.isCurrent(), c.current);
        int runs = 0;
        token.run([&] { ++runs; });
        token.run(5, [&](int value) { runs += value; });
        const std::optional<std::string> produced = token.value([] { return std::string("made"); });
        EXPECT_EQ(runs, c.current ? 6 : 0);
        EXPECT_EQ(produced, c.current ? std::optional<std::string>("made") : std::nullopt);
    }
}

TEST(KitActionBinding, GenerationAdvancesByOneAndWraps)
{
    const auto binding = ActionBinding::make();
    EXPECT_EQ(binding->generation(), 0U);
    EXPECT_FALSE(binding->entryID().has_value());
    binding->rebind("chat-1");
    EXPECT_EQ(binding->generation(), 1U);
    EXPECT_EQ(binding->entryID(), "chat-1");
    binding->reset();
    EXPECT_EQ(binding->generation(), 2U);
    EXPECT_FALSE(binding->entryID().has_value());

    const ActionBinding::Token token = [&] {
        binding->rebind("chat-2");
        return binding->token();
    }();
    EXPECT_EQ(token.generation, 3U);
    EXPECT_EQ(token.entryID, "chat-2");
    EXPECT_EQ(token.owner.lock(), binding);

    // A generation at its maximum wraps to 0 and still tells tokens apart.
    ActionBinding::Token atMaximum = binding->token();
    for (std::uint64_t i = 0; i < 3; ++i)
        binding->reset();
    binding->rebind("chat-2");
    EXPECT_EQ(binding->generation(), 7U);
    atMaximum.generation = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(atMaximum.isCurrent());
}

TEST(KitActionBinding, TokenOfAReleasedBindingIsStale)
{
    auto binding = ActionBinding::make();
    binding->rebind("chat");
    const ActionBinding::Token token = binding->token();
    EXPECT_TRUE(token.isCurrent());
    binding.reset();
    EXPECT_FALSE(token.isCurrent());
    bool ran = false;
    token.run([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(token.value([&] {
        ran = true;
        return 1;
    }));
    EXPECT_FALSE(ran);
}

// Item `name` that appends its name to `log` when performed.
MenuEntry loggingItem(const std::string& name, std::vector<std::string>& log)
{
    MenuItem item;
    item.title = name;
    item.perform = [&log, name] { log.push_back(name); };
    return MenuEntry { item };
}

void performAll(const std::vector<MenuEntry>& entries)
{
    for (const MenuEntry& entry : entries) {
        if (const auto* item = std::get_if<MenuItem>(&entry.value))
            item->perform();
        else if (const auto* submenu = std::get_if<Submenu>(&entry.value))
            performAll(submenu->entries);
    }
}

TEST(KitActionBinding, GuardingAMenuGuardsItemsAtEveryLevel)
{
    std::vector<std::string> log;
    MenuItem top;
    top.title = "Rename";
    top.systemImage = "pencil";
    top.enabled = false;
    top.destructive = true;
    top.checked = true;
    top.identifier = "rename";
    top.help = "Renames the chat";
    top.perform = [&log] { log.push_back("Rename"); };
    const Submenu level3 { "Three", std::nullopt, std::nullopt, std::nullopt, { loggingItem("deep", log) } };
    const Submenu level2 { "Two", std::nullopt, std::nullopt, std::nullopt,
        { loggingItem("middle", log), MenuEntry { level3 } } };
    const Submenu level1 { "One", "folder", "more", "More actions",
        { MenuEntry { MenuNote { "A note" } }, MenuEntry { level2 }, MenuEntry { MenuSeparator {} } } };
    const std::vector<MenuEntry> menu { MenuEntry { top }, MenuEntry { MenuSeparator {} }, MenuEntry { level1 },
        MenuEntry { MenuNote { "Last" } } };

    const auto binding = ActionBinding::make();
    binding->rebind("chat");
    const std::vector<MenuEntry> guarded = binding->token().guarding(menu);

    // The shape, texts and flags come back unchanged and in place.
    ASSERT_EQ(guarded.size(), 4U);
    const auto& item = std::get<MenuItem>(guarded[0].value);
    EXPECT_EQ(item.title, "Rename");
    EXPECT_EQ(item.systemImage, "pencil");
    EXPECT_FALSE(item.enabled);
    EXPECT_TRUE(item.destructive);
    EXPECT_TRUE(item.checked);
    EXPECT_EQ(item.identifier, "rename");
    EXPECT_EQ(item.help, "Renames the chat");
    EXPECT_TRUE(std::holds_alternative<MenuSeparator>(guarded[1].value));
    const auto& one = std::get<Submenu>(guarded[2].value);
    EXPECT_EQ(one.title, "One");
    EXPECT_EQ(one.systemImage, "folder");
    EXPECT_EQ(one.identifier, "more");
    EXPECT_EQ(one.help, "More actions");
    ASSERT_EQ(one.entries.size(), 3U);
    EXPECT_EQ(std::get<MenuNote>(one.entries[0].value).text, "A note");
    EXPECT_TRUE(std::holds_alternative<MenuSeparator>(one.entries[2].value));
    EXPECT_EQ(std::get<MenuNote>(guarded[3].value).text, "Last");

    performAll(guarded);
    EXPECT_EQ(log, (std::vector<std::string> { "Rename", "middle", "deep" }));

    log.clear();
    binding->rebind("other chat");
    performAll(guarded);
    EXPECT_TRUE(log.empty());
    // The original menu is not guarded.
    performAll(menu);
    EXPECT_EQ(log, (std::vector<std::string> { "Rename", "middle", "deep" }));
}

TEST(KitControls, ListsControlsDepthFirstViewBeforeSubviews)
{
    const auto root = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    EXPECT_TRUE(QuixKit::controls(*root).empty());

    const auto outer = std::make_shared<Button>(Rect { 0, 0, 50, 50 });
    const auto inner = std::make_shared<Button>(Rect { 0, 0, 10, 10 });
    const auto group = std::make_shared<View>(Rect { 0, 50, 50, 50 });
    const auto deep = std::make_shared<Button>(Rect { 0, 0, 10, 10 });
    const auto last = std::make_shared<Button>(Rect { 60, 0, 10, 10 });
    outer->addSubview(inner);
    group->addSubview(deep);
    root->addSubview(outer);
    root->addSubview(group);
    root->addSubview(last);

    EXPECT_EQ(QuixKit::controls(*root), (std::vector<Control*> { outer.get(), inner.get(), deep.get(), last.get() }));
    EXPECT_EQ(QuixKit::controls(*outer), (std::vector<Control*> { outer.get(), inner.get() }));
    View* const views[] = { group.get(), outer.get() };
    EXPECT_EQ(QuixKit::controlsInViews(views), (std::vector<Control*> { deep.get(), outer.get(), inner.get() }));
    EXPECT_TRUE(QuixKit::controlsInViews({}).empty());
}

TEST(KitActionBinding, AdoptButtonsBindsOnlyKitButtons)
{
    const auto row = std::make_shared<View>(Rect { 0, 0, 100, 30 });
    const auto kitButton = std::make_shared<QuixKit::ButtonBase>(Rect { 0, 0, 30, 30 });
    const auto checkbox = std::make_shared<Button>(Rect { 40, 0, 20, 20 });
    checkbox->setButtonType(Button::Type::Switch);
    row->addSubview(kitButton);
    row->addSubview(checkbox);

    const auto binding = ActionBinding::make();
    binding->adoptButtons(*row);
    EXPECT_EQ(kitButton->actionBinding.lock(), binding);
}

// A row's kit button with the row's binding, in a 100 × 100 content view.
class KitStalePressTest : public testing::Test {
protected:
    KitStalePressTest()
    {
        content->addSubview(button);
        button->onPress = [this] { ++presses; };
        button->layout();
        binding->rebind("chat-1");
        binding->adoptButtons(*content);
    }

    void mouse(EventType type) { router.send(Event::mouse(type, { 30, 20 })); }

    std::shared_ptr<View> content = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    std::shared_ptr<QuixKit::ButtonBase> button = std::make_shared<QuixKit::ButtonBase>(Rect { 10, 10, 40, 20 });
    std::shared_ptr<ActionBinding> binding = ActionBinding::make();
    EventRouter router { *content };
    int presses { 0 };
};

TEST_F(KitStalePressTest, PressRunsWhileTheRowShowsTheSameEntry)
{
    mouse(EventType::LeftMouseDown);
    EXPECT_TRUE(button->isTrackingMouse());
    ASSERT_TRUE(button->pressBinding.has_value());
    EXPECT_EQ(button->pressBinding->entryID, "chat-1");
    mouse(EventType::LeftMouseUp);
    EXPECT_EQ(presses, 1);
    // The token belongs to one press only.
    EXPECT_FALSE(button->pressBinding.has_value());
    EXPECT_FALSE(button->isTrackingMouse());
}

TEST_F(KitStalePressTest, PressIsDroppedWhenTheRowMovedOnDuringIt)
{
    const std::function<void()> changes[] = {
        [&] { binding->rebind("chat-2"); },
        [&] { binding->rebind("chat-1"); },
        [&] { binding->reset(); },
        [&] { binding.reset(); },
    };
    for (const auto& change : changes) {
        if (!binding) {
            binding = ActionBinding::make();
            binding->rebind("chat-1");
            binding->adoptButtons(*content);
        }
        mouse(EventType::LeftMouseDown);
        change();
        mouse(EventType::LeftMouseUp);
        EXPECT_EQ(presses, 0);
        EXPECT_FALSE(button->pressBinding.has_value());
    }
    // The next press takes a fresh token and runs.
    binding = ActionBinding::make();
    binding->rebind("chat-3");
    binding->adoptButtons(*content);
    mouse(EventType::LeftMouseDown);
    mouse(EventType::LeftMouseUp);
    EXPECT_EQ(presses, 1);
}

TEST_F(KitStalePressTest, WithoutABindingEveryPressRuns)
{
    button->actionBinding.reset();
    mouse(EventType::LeftMouseDown);
    EXPECT_FALSE(button->pressBinding.has_value());
    binding->rebind("chat-2");
    mouse(EventType::LeftMouseUp);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(button->accessibility().press());
    EXPECT_EQ(presses, 2);
}

TEST_F(KitStalePressTest, AHeldTokenIsKeptAndTestedByClicks)
{
    // A token already held (a press that began earlier) is not replaced, and
    // a click that completes after its entry changed is dropped.
    button->pressBinding = binding->token();
    binding->rebind("chat-2");
    button->performClick();
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(button->pressBinding.has_value());
    EXPECT_EQ(button->pressBinding->entryID, "chat-1");
    button->pressBinding.reset();
    button->performClick();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button->pressBinding.has_value());
}

TEST_F(KitStalePressTest, APressThatReleasesTheButtonEndsSafely)
{
    button->onPress = [this] {
        ++presses;
        content->subviews()[0]->removeFromSuperview();
        button.reset();
    };
    mouse(EventType::LeftMouseDown);
    mouse(EventType::LeftMouseUp);
    EXPECT_EQ(presses, 1);
}

} // namespace
} // namespace quix::app
