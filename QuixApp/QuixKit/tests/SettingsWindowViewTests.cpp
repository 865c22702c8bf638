#include "QuixKit/SettingsWindowView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

class FakeSettingsController : public ConnectionSettingsControlling {
public:
    [[nodiscard]] bool isSaving() const override { return saving; }
    [[nodiscard]] bool isDeciding() const override { return deciding; }
    [[nodiscard]] bool hasUnsavedSections() const override { return unsaved; }
    void confirmClose(std::function<void(bool)> reply) override
    {
        ++asked;
        pending = std::move(reply);
    }

    bool saving { false };
    bool deciding { false };
    bool unsaved { false };
    int asked { 0 };
    std::function<void(bool)> pending;
};

class RecordingDelegate : public WindowDelegate {
public:
    bool windowShouldClose(Window&) override
    {
        ++asked;
        return allows;
    }
    void windowDidResize(Window&) override { ++resizes; }

    bool allows { true };
    int asked { 0 };
    int resizes { 0 };
};

class SettingsWindowTest : public testing::Test {
protected:
    SettingsWindowTest()
    {
        window.setDelegate(&previous);
        view = std::make_shared<SettingsWindowView>(
            controller,
            [this](std::function<void()> dismiss) {
                ++formsMade;
                dismissForm = std::move(dismiss);
                return std::make_shared<View>();
            },
            [this](Window&) { ++chromes; });
    }
    ~SettingsWindowTest() override
    {
        window.setContentView(nullptr);
        MainQueue::shared().runUntilIdle();
    }

    void show()
    {
        window.setContentView(view);
        window.makeKeyAndOrderFront();
        QCoreApplication::processEvents();
        MainQueue::shared().runUntilIdle();
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window window { Rect(100, 100, 880, 808), Window::Titled | Window::Closable };
    RecordingDelegate previous;
    std::shared_ptr<FakeSettingsController> controller = std::make_shared<FakeSettingsController>();
    std::shared_ptr<SettingsWindowView> view;
    int formsMade { 0 };
    int chromes { 0 };
    std::function<void()> dismissForm;
};

TEST_F(SettingsWindowTest, HoldsTheFormBelowTheTitleBand)
{
    EXPECT_EQ(view->frame(), Rect(0, 0, 880, 808));
    EXPECT_EQ(view->intrinsicContentSize(), (Size { 880, 808 }));
    EXPECT_TRUE(view->isFlipped());
    ASSERT_NE(view->form(), nullptr);
    EXPECT_EQ(formsMade, 1);
    EXPECT_EQ(view->form()->frame(), Rect(0, 28, 880, 780));
    EXPECT_EQ(view->form()->autoresizingMask(), AutoresizingMask::width | AutoresizingMask::height);

    view->setFrameSize({ 600, 20 });
    view->layout();
    EXPECT_EQ(view->form()->frame(), Rect(0, 28, 600, 0));
}

TEST_F(SettingsWindowTest, TakesTheWindowBackgroundOfItsAppearance)
{
    struct Case {
        Appearance appearance;
        std::uint32_t rgb;
    };
    const Case cases[] = { { Appearance::aqua(), 0xF6F1EA }, { Appearance::darkAqua(), 0x1E1B18 } };
    for (const Case& c : cases) {
        view->setAppearance(c.appearance);
        view->updateLayer();
        ASSERT_TRUE(view->layer()->backgroundColor().has_value());
        const ColorComponents shown = view->layer()->backgroundColor()->resolved(Appearance::aqua());
        EXPECT_NEAR(shown.red, ((c.rgb >> 16) & 0xFF) / 255.0, 1e-6);
        EXPECT_NEAR(shown.green, ((c.rgb >> 8) & 0xFF) / 255.0, 1e-6);
        EXPECT_NEAR(shown.blue, (c.rgb & 0xFF) / 255.0, 1e-6);
    }
}

TEST_F(SettingsWindowTest, EachOpeningStartsFromAFreshForm)
{
    show();
    EXPECT_GE(chromes, 2);
    const View* first = view->form().get();
    ASSERT_NE(first, nullptr);

    window.performClose();
    MainQueue::shared().runUntilIdle();
    EXPECT_FALSE(view->isOpen());
    EXPECT_EQ(view->form(), nullptr);

    window.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    MainQueue::shared().runUntilIdle();
    EXPECT_TRUE(view->isOpen());
    ASSERT_NE(view->form(), nullptr);
    EXPECT_EQ(formsMade, 2);
    EXPECT_EQ(view->form()->superview(), view.get());
}

TEST_F(SettingsWindowTest, TheGuardStandsInFrontOfThePreviousDelegate)
{
    show();
    EXPECT_EQ(window.delegate(), &view->guardian());
    EXPECT_EQ(view->guardian().previous(), &previous);
    // What the guard does not handle reaches the delegate it replaced.
    const int resizes = previous.resizes;
    view->guardian().windowDidResize(window);
    EXPECT_EQ(previous.resizes, resizes + 1);

    // Nothing unsaved: the previous delegate decides.
    previous.allows = false;
    window.performClose();
    EXPECT_EQ(previous.asked, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(controller->asked, 0);

    // Leaving the window keeps the guard in place; the guard's end gives
    // the window its delegate back.
    window.setContentView(nullptr);
    EXPECT_EQ(window.delegate(), &view->guardian());
    view.reset();
    EXPECT_EQ(window.delegate(), &previous);
}

TEST_F(SettingsWindowTest, UnsavedSettingsAskBeforeTheWindowCloses)
{
    struct Case {
        const char* name;
        bool saving;
        bool deciding;
        bool unsaved;
    };
    const Case cases[] = {
        { "unsaved sections", false, false, true },
        { "a save under way", true, false, false },
        { "a decision waiting", false, true, false },
    };
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->saving = c.saving;
        controller->deciding = c.deciding;
        controller->unsaved = c.unsaved;
        controller->asked = 0;
        window.performClose();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(controller->asked, 0);
        MainQueue::shared().runUntilIdle();
        EXPECT_EQ(controller->asked, 1);
        // The user keeps editing: the window stays.
        auto reply = std::move(controller->pending);
        reply(false);
        EXPECT_TRUE(window.isVisible());
    }

    // The user agrees: the window closes, past the previous delegate's say.
    window.performClose();
    MainQueue::shared().runUntilIdle();
    auto reply = std::move(controller->pending);
    const int askedBefore = previous.asked;
    reply(true);
    EXPECT_EQ(previous.asked, askedBefore + 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(SettingsWindowTest, TheFormsDismissActionClosesTheWindow)
{
    show();
    ASSERT_TRUE(dismissForm);
    dismissForm();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace quix::app
