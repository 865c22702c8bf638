#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

// Records the notices with what inLiveResize said at each.
class RecordingView : public View {
public:
    RecordingView(std::string name, std::vector<std::string>& log)
        : View(Rect(0, 0, 50, 50))
        , name_(std::move(name))
        , log_(log)
    {
    }
    void viewWillStartLiveResize() override { log_.push_back(name_ + " will start " + (inLiveResize() ? "in" : "out")); }
    void viewDidEndLiveResize() override { log_.push_back(name_ + " did end " + (inLiveResize() ? "in" : "out")); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

class LiveResizeTest : public ::testing::Test, private OffscreenPlatform {
protected:
    void SetUp() override
    {
        content = std::make_shared<RecordingView>("content", log);
        child = std::make_shared<RecordingView>("child", log);
        content->addSubview(child);
        window.setContentView(content);
    }

    int argc { 1 };
    char name[16] = "LiveResizeTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    std::vector<std::string> log;
    std::shared_ptr<RecordingView> content;
    std::shared_ptr<RecordingView> child;
    Window window { Rect(100, 100, 400, 300), Window::Titled | Window::Resizable };
};

TEST_F(LiveResizeTest, TheTreeHearsTheStartAndTheEndTopDown)
{
    EXPECT_FALSE(child->inLiveResize());
    window.beginLiveResize();
    EXPECT_TRUE(window.inLiveResize());
    EXPECT_TRUE(child->inLiveResize());
    window.endLiveResize();
    EXPECT_FALSE(child->inLiveResize());
    const std::vector<std::string> expected { "content will start in", "child will start in", "content did end out",
        "child did end out" };
    EXPECT_EQ(log, expected);
}

TEST_F(LiveResizeTest, EndsOnceTheSizeHasRestedAndEachResizePutsTheEndOff)
{
    window.beginLiveResize();
    clock.advance(Window::liveResizeIdleInterval - 100ms);
    queue.runUntilIdle();
    window.setFrame(Rect(100, 100, 420, 300));
    QCoreApplication::sendPostedEvents();
    // The resize event of a hidden window does not come from the desktop:
    // the window's own resize notice is what a drag's step sends.
    QResizeEvent resize(QSize(420, 300), QSize(400, 300));
    QCoreApplication::sendEvent(window.qtWindow(), &resize);
    clock.advance(200ms);
    queue.runUntilIdle();
    EXPECT_TRUE(window.inLiveResize());
    clock.advance(Window::liveResizeIdleInterval);
    queue.runUntilIdle();
    EXPECT_FALSE(window.inLiveResize());
    EXPECT_EQ(log.back(), "child did end out");
}

TEST_F(LiveResizeTest, ThePointerComingBackEndsIt)
{
    window.beginLiveResize();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(110, 110));
    QCoreApplication::sendEvent(window.qtWindow(), &enter);
    EXPECT_FALSE(window.inLiveResize());
    // Ended once, not again when the idle timer would have come.
    clock.advance(Window::liveResizeIdleInterval);
    queue.runUntilIdle();
    EXPECT_EQ(std::count(log.begin(), log.end(), "child did end out"), 1);
}

TEST_F(LiveResizeTest, AResizeStartedOutsideALiveResizeChangesNothing)
{
    QResizeEvent resize(QSize(420, 300), QSize(400, 300));
    QCoreApplication::sendEvent(window.qtWindow(), &resize);
    EXPECT_FALSE(window.inLiveResize());
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace quix::app
