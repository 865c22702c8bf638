#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::app {
namespace {

// Logs what its tracking area and the mouse tell it.
class HoverView : public View {
public:
    HoverView(std::string name, const Rect& frame, std::vector<std::string>* log)
        : View(frame)
        , name_(std::move(name))
        , log_(log)
    {
    }
    void mouseEntered(const Event& event) override
    {
        log_->push_back(name_ + " entered" + (event.trackingArea() ? "" : " without area"));
    }
    void mouseExited(const Event&) override { log_->push_back(name_ + " exited"); }
    void mouseMoved(const Event&) override { log_->push_back(name_ + " moved"); }
    void mouseDown(const Event&) override { log_->push_back(name_ + " down"); }
    void mouseDragged(const Event&) override { log_->push_back(name_ + " dragged"); }
    void mouseUp(const Event&) override { log_->push_back(name_ + " up"); }
    void scrollWheel(const Event&) override { log_->push_back(name_ + " scroll"); }
    void keyDown(const Event& event) override { log_->push_back(name_ + " key " + event.characters()); }
    bool acceptsFirstResponder() const override { return true; }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

class EventRouterTest : public testing::Test {
protected:
    EventRouterTest()
    {
        content->addSubview(left);
        content->addSubview(right);
    }

    void move(Point p) { router.send(Event::mouse(EventType::MouseMoved, p)); }
    std::vector<std::string> take() { return std::exchange(log, {}); }

    std::vector<std::string> log;
    std::shared_ptr<View> content = std::make_shared<View>(Rect { 0, 0, 200, 100 });
    std::shared_ptr<HoverView> left = std::make_shared<HoverView>("left", Rect { 0, 0, 100, 100 }, &log);
    std::shared_ptr<HoverView> right = std::make_shared<HoverView>("right", Rect { 100, 0, 100, 100 }, &log);
    EventRouter router { *content };
};

TEST_F(EventRouterTest, TrackingAreasEnterAndExitWithExitsFirst)
{
    // 0x241: entered-and-exited, active in the active app, in the visible rect.
    left->addTrackingArea(std::make_shared<TrackingArea>(Rect {}, 0x241, left.get()));
    right->addTrackingArea(std::make_shared<TrackingArea>(Rect { 10, 10, 20, 20 },
        TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::mouseMoved
            | TrackingAreaOptions::activeAlways,
        right.get()));

    move({ 50, 50 });
    EXPECT_EQ(take(), std::vector<std::string> { "left entered" });
    move({ 60, 50 });
    EXPECT_TRUE(take().empty());
    move({ 115, 15 });
    EXPECT_EQ(take(), (std::vector<std::string> { "left exited", "right entered" }));
    move({ 116, 15 });
    EXPECT_EQ(take(), std::vector<std::string> { "right moved" });
    move({ 130, 15 });   // the maximum edge is outside
    EXPECT_EQ(take(), std::vector<std::string> { "right exited" });

    // Inactive application: only activeAlways areas track.
    router.setActivity({ .applicationIsActive = false, .windowIsKey = false });
    move({ 50, 50 });
    move({ 115, 15 });
    EXPECT_EQ(take(), std::vector<std::string> { "right entered" });
    router.pointerLeftWindow();
    EXPECT_EQ(take(), std::vector<std::string> { "right exited" });
}

TEST_F(EventRouterTest, AreasFollowTheirViewAndPauseDuringDrags)
{
    auto area = std::make_shared<TrackingArea>(Rect {}, 0x241, left.get());
    left->addTrackingArea(area);
    move({ 50, 50 });
    take();
    // The view moves away under a still pointer.
    left->setFrameOrigin({ 0, 60 });
    router.refreshTrackingAreas();
    EXPECT_EQ(take(), std::vector<std::string> { "left exited" });

    // While a button is down, areas without enabledDuringMouseDrag wait;
    // the drags go to the view that got the down.
    router.send(Event::mouse(EventType::LeftMouseDown, { 150, 50 }));
    router.send(Event::mouse(EventType::LeftMouseDragged, { 50, 70 }));
    router.send(Event::mouse(EventType::LeftMouseUp, { 50, 70 }));
    EXPECT_EQ(take(), (std::vector<std::string> { "right down", "right dragged", "left entered", "right up" }));

    // A hidden view's area is left without an exit and enters again when shown.
    left->setHidden(true);
    move({ 50, 71 });
    left->setHidden(false);
    move({ 50, 72 });
    EXPECT_EQ(take(), std::vector<std::string> { "left entered" });
    left->removeTrackingArea(area.get());
    move({ 150, 50 });
    EXPECT_TRUE(take().empty());
}

TEST_F(EventRouterTest, KeysGoToTheFirstResponderAndWheelsToTheViewUnderThePointer)
{
    FirstResponderSlot slot;
    router.setFirstResponderSlot(&slot);
    router.send(Event::key(EventType::KeyDown, 0, "a", "a"));
    ASSERT_TRUE(slot.makeFirstResponder(right.get()));
    router.send(Event::key(EventType::KeyDown, 0, "a", "a"));
    router.send(Event::scrollWheel({ 10, 10 }, 0, 3, false));
    EXPECT_EQ(take(), (std::vector<std::string> { "right key a", "left scroll" }));
}

} // namespace
} // namespace quix::app
