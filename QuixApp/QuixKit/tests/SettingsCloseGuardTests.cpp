// The guard works on real windows: these tests share the text application
// (see TextDrawingTests.cpp).
#include "QuixKit/SettingsCloseGuard.h"

#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::SettingsCloseGuard;

// The settings model, as the guard sees it: the test says what is unsaved
// and answers the confirmation when it likes.
class FakeSettings : public QuixKit::SettingsCloseController {
public:
    [[nodiscard]] bool isSaving() const override { return saving; }
    [[nodiscard]] bool isDeciding() const override { return pending.has_value(); }
    [[nodiscard]] std::vector<std::string> unsavedSections() const override { return unsaved; }
    void confirmClose(std::function<void(bool)> answer) override
    {
        ++asked;
        // A save under way or a pending question answers no at once.
        if (saving || pending) {
            answer(false);
            return;
        }
        pending = std::move(answer);
    }
    // The user's choice: true for "Save All" that saved or "Discard
    // Changes", false for "Keep Editing".
    void answer(bool mayClose)
    {
        auto done = std::move(*pending);
        pending.reset();
        done(mayClose);
    }

    bool saving { false };
    std::vector<std::string> unsaved;
    std::optional<std::function<void(bool)>> pending;
    int asked { 0 };
};

// A delegate the window had before the guard came.
struct Earlier : WindowDelegate {
    bool windowShouldClose(Window&) override
    {
        ++closesAsked;
        return allows;
    }
    void windowDidResize(Window&) override { ++resizes; }
    bool allows { true };
    int closesAsked { 0 };
    int resizes { 0 };
};

// Lets the desktop (offscreen here) show or hide the window.
void settle()
{
    QCoreApplication::processEvents();
}

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitSettingsCloseGuardTest : public testing::Test, private TextApplication {
protected:
    KitSettingsCloseGuardTest()
    {
        window.setDelegate(&earlier);
        guard->attach(&window);
        window.makeKeyAndOrderFront();
        settle();
    }

    Window window { Rect(0, 0, 880, 808), Window::Titled | Window::Closable };
    Earlier earlier;
    std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
    std::shared_ptr<SettingsCloseGuard> guard = std::make_shared<SettingsCloseGuard>(settings);
};

TEST_F(KitSettingsCloseGuardTest, NothingUnsavedClosesAtOnce)
{
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.delegate(), guard.get());
    EXPECT_EQ(guard->previous(), &earlier);
    window.performClose();
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(settings->asked, 0);
    EXPECT_EQ(earlier.closesAsked, 1);
}

TEST_F(KitSettingsCloseGuardTest, UnsavedChangesAskFirst)
{
    struct Case {
        const char* name;
        bool answer;
        bool closes;
    };
    const Case cases[] = {
        { "discard changes", true, true },
        { "keep editing", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.makeKeyAndOrderFront();
        settle();
        settings->unsaved = { "Connection" };
        window.performClose();
        settle();
        EXPECT_TRUE(window.isVisible()) << "the window stays while the question is open";
        ASSERT_TRUE(settings->pending.has_value());
        settings->answer(c.answer);
        settle();
        EXPECT_EQ(window.isVisible(), !c.closes);
    }
}

TEST_F(KitSettingsCloseGuardTest, ASecondCloseWhileAskingIsRefusedWithoutASecondQuestion)
{
    settings->unsaved = { "Connection" };
    window.performClose();
    settle();
    window.performClose();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(settings->asked, 2);
    settings->answer(true);
    settle();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(KitSettingsCloseGuardTest, ASaveUnderWayKeepsTheWindow)
{
    settings->saving = true;
    window.performClose();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(settings->asked, 1);
    EXPECT_FALSE(settings->pending.has_value());
}

TEST_F(KitSettingsCloseGuardTest, AnAnswerForAHiddenWindowIsNotActedOn)
{
    settings->unsaved = { "Profile" };
    window.performClose();
    settle();
    window.orderOut();
    settle();
    settings->answer(true);
    settle();
    EXPECT_EQ(earlier.closesAsked, 0);
    // The approval was not kept: the next close asks again.
    window.makeKeyAndOrderFront();
    settle();
    window.performClose();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(settings->asked, 2);
}

TEST_F(KitSettingsCloseGuardTest, TheEarlierDelegateStillHearsAndDecides)
{
    const int before = earlier.resizes;
    guard->windowDidResize(window);
    EXPECT_EQ(earlier.resizes, before + 1);
    earlier.allows = false;
    window.performClose();
    settle();
    EXPECT_TRUE(window.isVisible());
    // A confirmed close still asks the earlier delegate.
    settings->unsaved = { "Connection" };
    window.performClose();
    settle();
    settings->answer(true);
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(earlier.closesAsked, 2);
}

TEST_F(KitSettingsCloseGuardTest, AttachingTwiceChangesNothingAndDetachingGivesTheDelegateBack)
{
    guard->attach(&window);
    EXPECT_EQ(guard->previous(), &earlier);
    guard->attach(nullptr);
    EXPECT_EQ(guard->window(), &window);

    Window other { Rect(0, 0, 100, 100), Window::Titled };
    guard->attach(&other);
    EXPECT_EQ(window.delegate(), &earlier);
    EXPECT_EQ(other.delegate(), guard.get());
    EXPECT_EQ(guard->previous(), nullptr);
    guard->detach();
    EXPECT_EQ(other.delegate(), nullptr);
    EXPECT_EQ(guard->window(), nullptr);
}

TEST_F(KitSettingsCloseGuardTest, AnAnswerAfterTheGuardIsGoneDoesNothing)
{
    settings->unsaved = { "Connection" };
    window.performClose();
    settle();
    guard.reset();
    EXPECT_EQ(window.delegate(), &earlier);
    settings->answer(true);
    settle();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
} // namespace quix::app
