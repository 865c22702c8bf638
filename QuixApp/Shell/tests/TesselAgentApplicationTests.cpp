#include "Shell/ConversationWindow.h"
#include "Shell/KitGallery.h"
#include "Shell/ApplicationMenus.h"
#include "Shell/TesselAgentApplication.h"
#include "Shell/WindowChrome.h"
#include "Shell/WindowPresentationController.h"

#include "Shell/tests/FakeShellHost.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/RectString.h"
#include "QuixTestSupport/TempDir.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;

namespace quix::app::shell {
namespace {

struct OffscreenPlatform {
    explicit OffscreenPlatform(bool testing)
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (testing)
            ::setenv("QUIX_APP_TESTING", "1", 1);
        else
            ::unsetenv("QUIX_APP_TESTING");
    }
};

struct DelegateTest : ::testing::Test, private OffscreenPlatform {
    explicit DelegateTest(bool testing = true)
        : OffscreenPlatform(testing)
    {
        host->clock = &clock;
        updates.configure = [this](bool automatic, bool start) {
            configures.push_back(std::string(automatic ? "auto" : "manual") + (start ? "+start" : ""));
        };
        delegate = std::make_unique<TesselAgentApplication>(application, host, defaults, clock, pool, updates);
        application.setDelegate(delegate.get());
    }
    ~DelegateTest() override { application.setDelegate(nullptr); }

    int transcriptRefreshes() const
    {
        return static_cast<int>(std::count(host->calls.begin(), host->calls.end(), "applyTranscriptView"));
    }

    int argc { 1 };
    char name[16] = "ShellTests";
    char* argv[2] = { name, nullptr };
    VirtualClock clock;
    Application application { argc, argv, clock };
    WorkerPool pool { 1, 4 };
    quix::test::TempDir dir;
    UserDefaults defaults { dir.path() / "defaults.json" };
    std::shared_ptr<test::FakeShellHost> host { std::make_shared<test::FakeShellHost>() };
    std::vector<std::string> configures;
    TesselAgentApplication::Updates updates;
    std::unique_ptr<TesselAgentApplication> delegate;
};

TEST_F(DelegateTest, ConfigurationChangesReachTheUpdaterAndTheTranscript)
{
    host->configurationLoaded_ = false;
    delegate->applyConfiguration();
    EXPECT_EQ(configures, (std::vector<std::string> { "auto" }));
    EXPECT_EQ(transcriptRefreshes(), 0);

    // The configuration loads: the updater starts, the transcript view applies.
    host->configurationLoaded_ = true;
    host->publishChange();
    application.mainQueue().runUntilIdle();
    EXPECT_EQ(configures, (std::vector<std::string> { "auto", "auto+start" }));
    EXPECT_EQ(transcriptRefreshes(), 1);

    // A change that touches none of the three values does nothing.
    host->setPage(WorkspacePage::Report);
    application.mainQueue().runUntilIdle();
    EXPECT_EQ(configures.size(), 2u);
    EXPECT_EQ(transcriptRefreshes(), 1);

    // Only the transcript view: refreshed, the updater left alone.
    host->configuration_.transcriptView = "normal";
    host->publishChange();
    application.mainQueue().runUntilIdle();
    EXPECT_EQ(configures.size(), 2u);
    EXPECT_EQ(transcriptRefreshes(), 2);

    // Only the automatic checks: the updater, not the transcript.
    host->configuration_.automaticUpdateChecks = false;
    host->publishChange();
    application.mainQueue().runUntilIdle();
    EXPECT_EQ(configures.back(), "manual+start");
    EXPECT_EQ(transcriptRefreshes(), 2);
}

TEST_F(DelegateTest, ATestRunLaunchesNoWindowsButCleansUpOnce)
{
    delegate->applicationDidFinishLaunching();
    delegate->applicationDidFinishLaunching();
    application.mainQueue().runUntilIdle();
    EXPECT_EQ(delegate->workspaceWindow(), nullptr);
    EXPECT_EQ(delegate->menus(), nullptr);
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "removeStaleHistoryIndexes"), 1);
}

struct LaunchTest : DelegateTest {
    LaunchTest()
        : DelegateTest(false)
    {
    }
};

TEST_F(LaunchTest, LaunchShowsTheWorkspaceWindowAndInstallsTheMenu)
{
    delegate->applicationDidFinishLaunching();
    application.mainQueue().runUntilIdle();
    ConversationWindow* window = delegate->workspaceWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Tessel Agent");
    EXPECT_EQ(window->identifier(), "main");
    EXPECT_EQ(window->frame().size, (Size { 1240, 800 }));
    EXPECT_TRUE(window->styleMask() & Window::FullSizeContentView);
    EXPECT_TRUE(window->isKeyWindow());
    ASSERT_NE(application.mainMenu(), nullptr);
    EXPECT_EQ(application.mainMenu(), delegate->menus()->mainMenu());

    // Closing only hides; reopening brings back the same window.
    window->performClose();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(delegate->workspaceWindow(), window);
    EXPECT_TRUE(window->isKeyWindow());

    // Ctrl+Q through the key dispatcher runs the quit sequence.
    EXPECT_TRUE(application.dispatchKeyEquivalent({ U'q', KeyModifiers::Command }));
    application.mainQueue().runUntilIdle();
    EXPECT_TRUE(application.hasTerminated());
    EXPECT_TRUE(host->isShutDown());
}

TEST_F(LaunchTest, SettingsWindowIsMadeOnceAndReused)
{
    delegate->showSettings();
    Window* settings = delegate->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->title(), "Settings");
    EXPECT_EQ(settings->frame().size, (Size { 880, 808 }));
    EXPECT_FALSE(settings->styleMask() & Window::Resizable);
    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), settings);
}

#ifndef NDEBUG
TEST_F(LaunchTest, TheDebugMenuOpensOneKitGalleryWindow)
{
    delegate->applicationDidFinishLaunching();
    application.mainQueue().runUntilIdle();
    MenuItem* item = delegate->menus()->item(MenuCommand::ShowKitGallery);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title(), "Kit Gallery");
    EXPECT_EQ(delegate->kitGalleryWindow(), nullptr);
    delegate->menus()->run(*item);
    Window* gallery = delegate->kitGalleryWindow();
    ASSERT_NE(gallery, nullptr);
    EXPECT_EQ(gallery->title(), "Kit Gallery");
    EXPECT_NE(dynamic_cast<KitGalleryView*>(gallery->contentView()), nullptr);
    EXPECT_TRUE(gallery->isKeyWindow());
    delegate->menus()->run(*item);
    EXPECT_EQ(delegate->kitGalleryWindow(), gallery);
}
#endif

TEST(AsyncDrawing, RegisteredFromTheEnvironment)
{
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        bool expected;
    };
    const Case cases[] = {
        { "neither set", nullptr, nullptr, false },
        { "first on", "1", nullptr, true },
        { "first decides", "0", "1", false },
        { "second without the first", nullptr, "1", true },
        { "anything but 1 is off", "true", nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quix::test::TempDir dir;
        UserDefaults defaults(dir.path() / "defaults.json");
        c.first ? ::setenv("QUIX_APP_ASYNC_DRAWING", c.first, 1) : ::unsetenv("QUIX_APP_ASYNC_DRAWING");
        c.second ? ::setenv("TEST_RUNNER_QUIX_APP_ASYNC_DRAWING", c.second, 1)
                 : ::unsetenv("TEST_RUNNER_QUIX_APP_ASYNC_DRAWING");
        configureAsyncDrawing(defaults);
        EXPECT_EQ(defaults.object("NSViewCanUseGPUAcceleration"), JSON(c.expected));
    }
    ::unsetenv("QUIX_APP_ASYNC_DRAWING");
    ::unsetenv("TEST_RUNNER_QUIX_APP_ASYNC_DRAWING");
}

TEST(WindowChrome, HitsButtonsMenuAndDragArea)
{
    const Size size { 1240, 800 };
    struct Case {
        const char* name;
        Point point;
        ChromeHit expected;
    };
    const Case cases[] = {
        { "close", { 20, 782 }, ChromeHit::Close },
        { "close, 3 points beyond its circle", { 20 - 8.5, 782 }, ChromeHit::Close },
        { "minimise", { 40, 782 }, ChromeHit::Minimize },
        { "zoom", { 60, 782 }, ChromeHit::Zoom },
        { "between the buttons and the sidebar's edge", { 200, 782 }, ChromeHit::DragArea },
        { "the menu button", { 1222, 782 }, ChromeHit::Menu },
        { "below the strip", { 200, 763 }, ChromeHit::None },
        { "outside", { -1, 790 }, ChromeHit::None },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chromeHitTest(size, c.point), c.expected);
    }
    // Everything drawn in the strip leaves the buttons their inset.
    EXPECT_LE(chromeButtonFrame(size, ChromeHit::Zoom).maxX(), 78);
}

TEST(WindowPresentationController, RestoreFrameOutlivesTheController)
{
    quix::test::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.json");
    defaults.set(WindowPresentationController::restoreFrameKey, JSON("{{0, 0}, {0, 100}}"));
    EXPECT_EQ(WindowPresentationController(&defaults).restoreFrame(), std::nullopt);
    defaults.set(WindowPresentationController::restoreFrameKey, JSON("not a frame"));
    EXPECT_EQ(WindowPresentationController(&defaults).restoreFrame(), std::nullopt);
    defaults.set(WindowPresentationController::restoreFrameKey, JSON("{{10, 20}, {1000, 700}}"));
    EXPECT_EQ(WindowPresentationController(&defaults).restoreFrame(), Rect(10, 20, 1000, 700));
}

TEST_F(LaunchTest, ZoomRemembersTheFrameInUserDefaults)
{
    delegate->showWorkspaceWindow();
    ConversationWindow& window = *delegate->workspaceWindow();
    // The offscreen screen is smaller than the default window: start from a
    // frame that fits it.
    window.setContentMinSize({ 100, 100 });
    window.setFrame(Rect(100, 100, 400, 300));
    const Rect before = window.frame();
    const auto visible = window.screenVisibleFrame();
    ASSERT_TRUE(visible);
    window.presentation().toggleZoom(window);
    EXPECT_EQ(window.frame(), *visible);
    EXPECT_EQ(defaults.string(WindowPresentationController::restoreFrameKey), stringFromRect(before));
    window.presentation().toggleZoom(window);
    EXPECT_EQ(window.frame(), before);
    EXPECT_EQ(defaults.string(WindowPresentationController::restoreFrameKey), std::nullopt);
}

} // namespace
} // namespace quix::app::shell

namespace quix::app::shell {
namespace {

// The key routing of the workspace window, with stand-in windows.
struct KeyRoutingTest : ::testing::Test {
    KeyRoutingTest()
    {
        controller.attach(workspace);
        controller.focusedSessionID = "c1";
        controller.stepVersion = [this](std::optional<std::string> chat, int step) {
            log.push_back("step:" + chat.value_or("-") + ":" + std::to_string(step));
            return stepHandles;
        };
        controller.closeTab = [this] {
            log.push_back("closeTab");
            return true;
        };
        controller.hasAttachedSheet = [this](Window*) { return sheet; };
        controller.firstResponderIsTextInput = [this](Window*) { return textInput; };
        controller.firstResponderInTabContent = [this](Window*) { return inTabContent; };
        controller.focusComposer = [this](Window*) { log.push_back("focusComposer"); };
    }

    KeyDown key(char32_t k, KeyModifiers modifiers, std::uint16_t code, std::string characters) const
    {
        return KeyDown { workspace, { k, modifiers }, code, std::move(characters), false };
    }

    Window* const workspace = reinterpret_cast<Window*>(0x1000);
    WindowPresentationController controller { nullptr };
    std::vector<std::string> log;
    bool stepHandles { true };
    bool sheet { false };
    bool textInput { false };
    bool inTabContent { false };
};

TEST_F(KeyRoutingTest, OptionArrowsStepVersionsOutsideTextAndTabs)
{
    EXPECT_TRUE(controller.routeKeyDown(key(FunctionKey::leftArrow, KeyModifiers::Option, 123, "")));
    EXPECT_TRUE(controller.routeKeyDown(key(FunctionKey::rightArrow, KeyModifiers::Option, 124, "")));
    EXPECT_EQ(log, (std::vector<std::string> { "step:c1:-1", "step:c1:1" }));
    log.clear();
    textInput = true;
    EXPECT_FALSE(controller.routeKeyDown(key(FunctionKey::leftArrow, KeyModifiers::Option, 123, "")));
    textInput = false;
    inTabContent = true;
    EXPECT_FALSE(controller.routeKeyDown(key(FunctionKey::leftArrow, KeyModifiers::Option, 123, "")));
    inTabContent = false;
    EXPECT_FALSE(controller.routeKeyDown(key(FunctionKey::leftArrow, KeyModifiers::Option | KeyModifiers::Shift, 123, "")));
    EXPECT_TRUE(log.empty());
    // Without a hook the key passes on.
    controller.stepVersion = nullptr;
    EXPECT_FALSE(controller.routeKeyDown(key(FunctionKey::leftArrow, KeyModifiers::Option, 123, "")));
}

TEST_F(KeyRoutingTest, CommandWClosesATabUnlessASheetIsUp)
{
    EXPECT_TRUE(controller.routeKeyDown(key(U'w', KeyModifiers::Command, 13, "w")));
    EXPECT_EQ(log, (std::vector<std::string> { "closeTab" }));
    EXPECT_FALSE(controller.routeKeyDown(key(U'w', KeyModifiers::Command | KeyModifiers::Shift, 13, "W")));
    sheet = true;
    EXPECT_FALSE(controller.routeKeyDown(key(U'w', KeyModifiers::Command, 13, "w")));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(KeyRoutingTest, TypingMovesTheFocusButPassesTheKeyOn)
{
    EXPECT_FALSE(controller.routeKeyDown(key(U'a', {}, 0, "a")));
    EXPECT_EQ(log, (std::vector<std::string> { "focusComposer" }));
    EXPECT_FALSE(controller.routeKeyDown(key(U' ', {}, 49, " ")));
    EXPECT_FALSE(controller.routeKeyDown(key(U'a', KeyModifiers::Command, 0, "a")));
    EXPECT_EQ(log.size(), 1u);
    // Keys of another window are not the workspace's.
    KeyDown other = key(U'a', {}, 0, "a");
    other.window = reinterpret_cast<Window*>(0x2000);
    EXPECT_FALSE(controller.routeKeyDown(other));
    EXPECT_EQ(log.size(), 1u);
    controller.detach();
    EXPECT_FALSE(controller.routeKeyDown(key(U'a', {}, 0, "a")));
    EXPECT_EQ(log.size(), 1u);
}

} // namespace
} // namespace quix::app::shell

#include "Shell/WindowChromeView.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Image.h"

namespace quix::app::shell {
namespace {

TEST_F(LaunchTest, ChromeDrawsThePaletteAndItsButtonsWork)
{
    delegate->showWorkspaceWindow();
    ConversationWindow& window = *delegate->workspaceWindow();
    window.setAppearance(Appearance::aqua());
    window.setContentMinSize({ 100, 100 });
    window.setFrame(Rect(50, 50, 700, 500));
    const Image image = window.renderToImage(2.0);
    const Pixel sidebar = pixelFromComponents(QuixKit::windowBackground().resolved(Appearance::aqua()));
    const Pixel canvas = pixelFromComponents(QuixKit::surface().resolved(Appearance::aqua()));
    // In the strip and below it: the sidebar up to 300 points, the canvas after the hairline.
    for (const double y : { 480.0, 200.0 }) {
        SCOPED_TRACE(y);
        EXPECT_EQ(image.pixelAtPoint({ 150, y }, Image::Orientation::Unflipped), sidebar);
        EXPECT_NE(image.pixelAtPoint({ 300.5, y }, Image::Orientation::Unflipped), canvas);
        EXPECT_EQ(image.pixelAtPoint({ 450, y }, Image::Orientation::Unflipped), canvas);
    }

    // A double click on empty chrome zooms; another one restores.
    const Rect before = window.frame();
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 200, 482 }, {}, 2));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 200, 482 }, {}, 2));
    EXPECT_EQ(window.frame(), *window.screenVisibleFrame());
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 200, window.frame().height() - 18 }, {}, 2));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 200, window.frame().height() - 18 }, {}, 2));
    EXPECT_EQ(window.frame(), before);

    // The close button closes (nothing runs, so the guard lets it).
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 20, 482 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 20, 482 }));
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace quix::app::shell

namespace quix::app::shell {
namespace {

// A focused view that takes the edit commands.
class Editable final : public View {
public:
    std::vector<std::string> performed;
    [[nodiscard]] bool acceptsFirstResponder() const override { return true; }
    bool performAction(std::string_view action, Responder*) override
    {
        performed.emplace_back(action);
        return true;
    }
    [[nodiscard]] bool respondsToAction(std::string_view) const override { return true; }
};

TEST_F(LaunchTest, EditCommandsReachTheFirstResponder)
{
    delegate->applicationDidFinishLaunching();
    application.mainQueue().runUntilIdle();
    ConversationWindow& window = *delegate->workspaceWindow();
    auto editable = std::make_shared<Editable>();
    window.contentView()->addSubview(editable);
    ASSERT_TRUE(window.makeFirstResponder(editable.get()));
    EXPECT_TRUE(application.dispatchKeyEquivalent({ U'c', KeyModifiers::Command }));
    EXPECT_TRUE(application.dispatchKeyEquivalent({ U'z', KeyModifiers::Command | KeyModifiers::Shift }));
    EXPECT_EQ(editable->performed, (std::vector<std::string> { "copy:", "redo:" }));
}

} // namespace
} // namespace quix::app::shell

namespace quix::app::shell {
namespace {

TEST_F(LaunchTest, FocusMovesAreClaimedForTheConversation)
{
    delegate->showWorkspaceWindow();
    ConversationWindow& window = *delegate->workspaceWindow();
    auto editable = std::make_shared<Editable>();
    window.contentView()->addSubview(editable);
    const auto before = std::count(host->calls.begin(), host->calls.end(), "claimConversationFocus");
    ASSERT_TRUE(window.makeFirstResponder(editable.get()));
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "claimConversationFocus"), before + 1);
}

} // namespace
} // namespace quix::app::shell

namespace quix::app::shell {
namespace {

TEST_F(LaunchTest, TheWorkspaceWindowsKeysReachTheWorkspace)
{
    delegate->showWorkspaceWindow();
    ConversationWindow& window = *delegate->workspaceWindow();
    window.presentation().focusedSessionID = "c1";
    EXPECT_TRUE(application.runEventMonitors(
        Event::key(EventType::KeyDown, 13, "w", "w", { ModifierFlags::command }), &window));
    EXPECT_TRUE(application.runEventMonitors(
        Event::key(EventType::KeyDown, KeyCode::rightArrow, "", "", { ModifierFlags::option }), &window));
    // Another window's keys are not the workspace window's.
    Window other(Rect(0, 0, 100, 100), Window::Titled);
    EXPECT_FALSE(application.runEventMonitors(
        Event::key(EventType::KeyDown, 13, "w", "w", { ModifierFlags::command }), &other));
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "closeActiveTab"), 1);
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "stepVersion:c1:1"), 1);
}

} // namespace
} // namespace quix::app::shell
