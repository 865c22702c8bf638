#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app {
namespace {

constexpr auto command = KeyModifiers::Command;

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct RecordingDelegate : ApplicationDelegate {
    std::vector<std::string> events;
    TerminateReply reply { TerminateReply::Now };
    std::function<void()> onLaunch;

    void applicationDidFinishLaunching() override
    {
        events.push_back("launched");
        if (onLaunch)
            onLaunch();
    }
    TerminateReply applicationShouldTerminate() override
    {
        events.push_back("shouldTerminate");
        return reply;
    }
    void applicationWillTerminate() override { events.push_back("willTerminate"); }
};

class ApplicationTest : public ::testing::Test, private OffscreenPlatform {
protected:
    ApplicationTest() { application.setDelegate(&delegate); }

    int argc { 1 };
    char name[16] = "ApplicationTest";
    char* argv[2] = { name, nullptr };
    VirtualClock clock;
    Application application { argc, argv, clock };
    RecordingDelegate delegate;
};

TEST_F(ApplicationTest, RunsUntilTheDelegateLetsItQuit)
{
    delegate.onLaunch = [&] { application.terminate(); };
    EXPECT_EQ(application.run(), 0);
    EXPECT_EQ(delegate.events, (std::vector<std::string> { "launched", "shouldTerminate", "willTerminate" }));
    EXPECT_TRUE(application.hasTerminated());
}

TEST_F(ApplicationTest, CancelKeepsRunningAndLaterWaitsForTheReply)
{
    delegate.reply = ApplicationDelegate::TerminateReply::Cancel;
    application.terminate();
    EXPECT_FALSE(application.hasTerminated());
    EXPECT_FALSE(application.isTerminationPending());

    delegate.reply = ApplicationDelegate::TerminateReply::Later;
    application.terminate();
    EXPECT_TRUE(application.isTerminationPending());
    EXPECT_FALSE(application.hasTerminated());
    application.replyToApplicationShouldTerminate(false);
    EXPECT_FALSE(application.isTerminationPending());
    EXPECT_FALSE(application.hasTerminated());

    application.terminate();
    application.replyToApplicationShouldTerminate(true);
    EXPECT_TRUE(application.hasTerminated());
    // A stray reply after the end changes nothing.
    application.replyToApplicationShouldTerminate(true);
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "willTerminate"), 1);
}

TEST_F(ApplicationTest, KeyPressesMeetMonitorsThenTheMainMenu)
{
    Menu menu;
    std::vector<std::string> ran;
    menu.addItem(std::make_unique<MenuItem>("Quit", [&](MenuItem&) { ran.push_back("quit"); }, KeyEquivalent { U'q', command }));
    menu.addItem(std::make_unique<MenuItem>("Close", [&](MenuItem&) { ran.push_back("close"); }, KeyEquivalent { U'w', command }));
    application.setMainMenu(&menu);

    EXPECT_TRUE(application.dispatchKeyEquivalent({ U'q', command }));
    EXPECT_EQ(ran, (std::vector<std::string> { "quit" }));

    {
        // A monitor that swallows Ctrl+Q and turns Ctrl+Shift+W into Ctrl+W.
        auto token = application.addLocalMonitorForKeyDown([&](const KeyPress& press) -> std::optional<KeyPress> {
            if (press.key == U'q')
                return std::nullopt;
            if (press.key == U'w')
                return KeyPress { U'w', command };
            return press;
        });
        EXPECT_TRUE(application.dispatchKeyEquivalent({ U'q', command }));
        EXPECT_TRUE(application.dispatchKeyEquivalent({ U'w', command | KeyModifiers::Shift }));
        EXPECT_FALSE(application.dispatchKeyEquivalent({ U'x', command }));
        EXPECT_EQ(ran, (std::vector<std::string> { "quit", "close" }));
    }
    // The monitor left with its token.
    EXPECT_TRUE(application.dispatchKeyEquivalent({ U'q', command }));
    EXPECT_EQ(ran.back(), "quit");
}

} // namespace
} // namespace quix::app

#include "Platform/UI/Event.h"

namespace quix::app {
namespace {

TEST_F(ApplicationTest, EventMonitorsSeeEventsWithTheirWindowNewestFirst)
{
    std::vector<std::string> seen;
    Window* const window = reinterpret_cast<Window*>(0x1000);
    auto older = application.addLocalEventMonitor([&](const Event&, Window* w) {
        seen.push_back(w == window ? "older" : "older?");
        return false;
    });
    {
        auto newer = application.addLocalEventMonitor([&](const Event& event, Window*) {
            seen.push_back("newer");
            return event.characters() == "x";
        });
        EXPECT_FALSE(application.runEventMonitors(Event::key(EventType::KeyDown, 0, "a", "a"), window));
        EXPECT_TRUE(application.runEventMonitors(Event::key(EventType::KeyDown, 7, "x", "x"), window));
    }
    EXPECT_FALSE(application.runEventMonitors(Event::key(EventType::KeyDown, 7, "x", "x"), window));
    EXPECT_EQ(seen, (std::vector<std::string> { "newer", "older", "newer", "older" }));
}

} // namespace
} // namespace quix::app
