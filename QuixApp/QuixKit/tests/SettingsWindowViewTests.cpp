// The settings root view lives in a real window: these tests share the text
// application (see TextDrawingTests.cpp).
#include "QuixKit/SettingsWindowView.h"

#include "Concurrency/Clock.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::SettingsWindowView;

// The settings model as the close guard sees it.
class Settings : public QuixKit::SettingsCloseController {
public:
    [[nodiscard]] bool isSaving() const override { return false; }
    [[nodiscard]] bool isDeciding() const override { return false; }
    [[nodiscard]] std::vector<std::string> unsavedSections() const override { return unsaved; }
    void confirmClose(std::function<void(bool)> answer) override
    {
        ++asked;
        answers.push_back(std::move(answer));
    }
    std::vector<std::string> unsaved;
    std::vector<std::function<void(bool)>> answers;
    int asked { 0 };
};

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

class KitSettingsWindowTest : public testing::Test, private TextApplication {
protected:
    KitSettingsWindowTest()
    {
        root = SettingsWindowView::make(
            settings,
            [this](std::function<void()> dismiss) {
                ++formsMade;
                this->dismiss = std::move(dismiss);
                return std::make_shared<View>(Rect {});
            },
            [this](Window&) { ++chromeApplied; });
    }

    // Lets the desktop (offscreen here) show or hide the window, then runs
    // the main queue's turns.
    void settle()
    {
        QCoreApplication::processEvents();
        queue.runUntilIdle();
    }
    void show()
    {
        window.setContentView(root);
        window.makeKeyAndOrderFront();
        settle();
    }

    VirtualClock clock;
    MainQueue queue { clock };
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    int formsMade { 0 };
    int chromeApplied { 0 };
    std::function<void()> dismiss;
    std::shared_ptr<SettingsWindowView> root;
    Window window { Rect(0, 0, 880, 808), Window::Titled | Window::Closable | Window::Miniaturizable };
};

TEST_F(KitSettingsWindowTest, HoldsTheFormBelowTheTitleBand)
{
    EXPECT_EQ(root->frame(), Rect(0, 0, 880, 808));
    EXPECT_EQ(root->intrinsicContentSize(), Size(880, 808));
    EXPECT_TRUE(root->isFlipped());
    EXPECT_TRUE(root->isOpen());
    ASSERT_NE(root->form(), nullptr);
    EXPECT_EQ(root->form()->frame(), Rect(0, 28, 880, 780));
    EXPECT_EQ(formsMade, 1);
    root->setFrameSize({ 600, 20 });
    root->layout();
    EXPECT_EQ(root->form()->frame(), Rect(0, 28, 600, 0));

    root->setAppearance(Appearance::darkAqua());
    root->updateLayer();
    EXPECT_EQ(root->layer()->backgroundColor()->resolved(Appearance::aqua()),
        Color::fromHex(0x1E1B18).resolved(Appearance::aqua()));
}

TEST_F(KitSettingsWindowTest, ClosingDropsTheFormAndShowingAgainBuildsANewOne)
{
    show();
    EXPECT_EQ(window.delegate(), &root->guardian());
    EXPECT_GE(chromeApplied, 2) << "at once and after the window settled";
    window.performClose();
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(root->isOpen());
    EXPECT_EQ(root->form(), nullptr);

    const int chromeBefore = chromeApplied;
    window.makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(root->isOpen());
    ASSERT_NE(root->form(), nullptr);
    EXPECT_EQ(formsMade, 2);
    EXPECT_GT(chromeApplied, chromeBefore);
}

TEST_F(KitSettingsWindowTest, TheFormsDismissGoesThroughTheGuard)
{
    show();
    settings->unsaved = { "Connection" };
    dismiss();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(settings->asked, 1);
    ASSERT_EQ(settings->answers.size(), 1U);
    settings->answers.front()(true);
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(root->form(), nullptr);
}

TEST_F(KitSettingsWindowTest, QueuedWorkFindsNothingOnceTheViewIsGone)
{
    show();
    window.performClose();
    window.setContentView(nullptr);
    root.reset();
    settle();
    SUCCEED();
}

} // namespace
} // namespace quix::app
