#include "QuixKit/QuixSheetWindow.h"
#include "QuixKit/QuixSheetWindowCoordinator.h"

#include "QuixKit/InheritsEnabled.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

// Content that records what its host tells it.
class RecordingContent : public View, public QuixSheetWindowContent, public InheritsEnabled {
public:
    explicit RecordingContent(std::string name, Size intrinsic = { 320, 200 })
        : View(Rect(0, 0, 10, 10))
        , name(std::move(name))
        , intrinsic_(intrinsic)
    {
    }

    void applyInherited(const QuixSheetWindowInherited& inherited) override { applied.push_back(inherited); }
    void setDismissAction(std::function<void()> action) override { dismissAction = std::move(action); }
    void resetForRelease() override { ++resets; }
    [[nodiscard]] bool inheritedEnabled() const override { return enabled_; }
    void setInheritedEnabled(bool enabled) override
    {
        enabled_ = enabled;
        enabledWhenInWindow.push_back(window() != nullptr);
    }
    [[nodiscard]] Size intrinsicContentSize() const override { return intrinsic_; }

    std::string name;
    std::vector<QuixSheetWindowInherited> applied;
    std::function<void()> dismissAction;
    int resets { 0 };
    std::vector<bool> enabledWhenInWindow;

private:
    Size intrinsic_;
    bool enabled_ { true };
};

// Fitting height above its current height, no intrinsic height.
class FittingContent : public View {
public:
    using View::View;
    [[nodiscard]] Size intrinsicContentSize() const override { return { 420, noIntrinsicMetric }; }
    [[nodiscard]] Size fittingSize() const override { return { 0, 300 }; }
};

class SheetWindowTest : public testing::Test {
protected:
    SheetWindowTest() { parent.makeKeyAndOrderFront(); }

    void runQueue() { MainQueue::shared().runUntilIdle(); }
    void advance(std::chrono::nanoseconds duration)
    {
        clock.advance(duration);
        runQueue();
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    Window parent { Rect(100, 100, 800, 600), Window::Titled };
};

TEST_F(SheetWindowTest, HostMeasuresByIntrinsicElseFittingOrCurrentLength)
{
    auto content = std::make_shared<FittingContent>(Rect(0, 0, 100, 120));
    auto sheet = QuixSheetWindow::make(std::nullopt, content, {}, [] {});
    ASSERT_NE(sheet->window(), nullptr);
    EXPECT_EQ(sheet->host()->measure(), (Size { 420, 300 }));
    EXPECT_EQ(sheet->window()->frame().size, (Size { 420, 300 }));
    EXPECT_EQ(sheet->window()->contentMinSize(), (Size { 420, 300 }));
    EXPECT_EQ(sheet->host()->frame().size, (Size { 420, 300 }));
    EXPECT_EQ(content->frame(), Rect(0, 0, 420, 300));
    EXPECT_TRUE(sheet->host()->isFlipped());
    EXPECT_EQ(sheet->window()->contentView(), sheet->host());

    QuixSheetContentHost empty;
    EXPECT_EQ(empty.measure(), (Size { 0, 0 }));
}

TEST_F(SheetWindowTest, HostPassesTheInheritedStateAndResetsOnRemoval)
{
    QuixSheetContentHost host;
    auto content = std::make_shared<RecordingContent>("a");
    auto leaf = std::make_shared<View>();
    content->addSubview(leaf);
    int dismissed = 0;
    host.setContent(content, { .reduceMotion = true, .enabled = false }, [&] { ++dismissed; });
    EXPECT_EQ(content->superview(), &host);
    EXPECT_TRUE(host.inheritedReduceMotion());
    EXPECT_TRUE(QuixKit::reducesMotion(*leaf));
    EXPECT_FALSE(content->inheritedEnabled());
    ASSERT_EQ(content->applied.size(), 1U);
    EXPECT_EQ(content->applied.back(), (QuixSheetWindowInherited { true, false }));
    ASSERT_TRUE(content->dismissAction);
    content->dismissAction();
    EXPECT_EQ(dismissed, 1);

    host.applyInherited({ .reduceMotion = false, .enabled = true });
    EXPECT_FALSE(host.inheritedReduceMotion());
    EXPECT_TRUE(content->inheritedEnabled());

    host.applyInherited({ .reduceMotion = true, .enabled = true });
    host.removeContent();
    EXPECT_EQ(content->resets, 1);
    EXPECT_EQ(content->superview(), nullptr);
    EXPECT_EQ(host.content(), nullptr);
    EXPECT_FALSE(host.inheritedReduceMotion());
}

TEST_F(SheetWindowTest, ADismissedSheetReleasesItsContentThenEndsOnce)
{
    auto content = std::make_shared<RecordingContent>("a");
    auto sheet = QuixSheetWindow::make(std::nullopt, content, {}, [] {});
    std::vector<bool> ended;
    std::optional<QuixSheetWindow::Reusable> recycled;
    sheet->onEnded = [&](bool requested) { ended.push_back(requested); };
    sheet->recycle = [&](QuixSheetWindow::Reusable reusable) { recycled = std::move(reusable); };
    Window* window = sheet->window();
    QuixSheetContentHost* host = sheet->host();
    int released = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(QuixSheetWindow::willReleaseNotification, window,
        [&](const Notification&) {
            // The content is still there when the notice goes out.
            EXPECT_EQ(host->content(), content);
            ++released;
        });

    sheet->observeParentClose(parent);
    EXPECT_EQ(parent.attachedSheet(), window);
    EXPECT_EQ(sheet->parent(), &parent);

    sheet->dismiss(true, true);
    sheet->dismiss(false, false);
    EXPECT_EQ(parent.attachedSheet(), nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(content->resets, 1);
    EXPECT_EQ(host->content(), nullptr);
    // The window and host go back on a later turn.
    EXPECT_TRUE(ended.empty());
    runQueue();
    EXPECT_EQ(ended, (std::vector<bool> { true }));
    ASSERT_TRUE(recycled.has_value());
    EXPECT_EQ(recycled->window.get(), window);
    EXPECT_EQ(recycled->host.get(), host);
    EXPECT_EQ(sheet->window(), nullptr);
    EXPECT_EQ(sheet->host(), nullptr);
    sheet->dismiss(true, true);
    runQueue();
    EXPECT_EQ(ended.size(), 1U);
}

TEST_F(SheetWindowTest, TheParentClosingEndsTheSheetUnasked)
{
    auto sheet = QuixSheetWindow::make(std::nullopt, std::make_shared<RecordingContent>("a"), {}, [] {});
    std::vector<bool> ended;
    sheet->onEnded = [&](bool requested) { ended.push_back(requested); };
    sheet->observeParentClose(parent);
    parent.close();
    runQueue();
    EXPECT_EQ(ended, (std::vector<bool> { false }));
}

class CoordinatorTest : public SheetWindowTest {
protected:
    void configure(std::optional<std::string> wanted, QuixSheetWindowInherited inherited = {})
    {
        coordinator.configure(
            std::move(wanted), inherited, [this](const std::string& id) { dismissed.push_back(id); },
            [this](const std::string& id) -> std::shared_ptr<View> {
                made.push_back(id);
                auto content = std::make_shared<RecordingContent>(id);
                contents.push_back(content);
                return content;
            });
    }

    QuixSheetWindowCoordinator<std::string> coordinator;
    std::vector<std::string> made;
    std::vector<std::string> dismissed;
    std::vector<std::shared_ptr<RecordingContent>> contents;
};

TEST_F(CoordinatorTest, ChangesWithinOneTurnGiveOneUpdate)
{
    coordinator.attach(&parent);
    configure("a");
    configure("b");
    configure("c");
    EXPECT_TRUE(made.empty());
    runQueue();
    EXPECT_EQ(made, (std::vector<std::string> { "c" }));
    EXPECT_EQ(coordinator.presentedIdentity(), "c");
    ASSERT_NE(coordinator.presentedSheet(), nullptr);
    EXPECT_EQ(parent.attachedSheet(), coordinator.presentedSheet()->window());
    coordinator.teardown();
    runQueue();
}

TEST_F(CoordinatorTest, AnotherWantedSheetFollowsInTheSameWindowAndHost)
{
    coordinator.attach(&parent);
    configure("a");
    runQueue();
    ASSERT_NE(coordinator.presentedSheet(), nullptr);
    Window* window = coordinator.presentedSheet()->window();
    QuixSheetContentHost* host = coordinator.presentedSheet()->host();

    configure("b");
    runQueue();
    EXPECT_EQ(made, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(contents.front()->resets, 1);
    ASSERT_NE(coordinator.presentedSheet(), nullptr);
    EXPECT_EQ(coordinator.presentedIdentity(), "b");
    EXPECT_EQ(coordinator.presentedSheet()->window(), window);
    EXPECT_EQ(coordinator.presentedSheet()->host(), host);
    EXPECT_EQ(parent.attachedSheet(), window);
    EXPECT_TRUE(dismissed.empty());
    coordinator.teardown();
    runQueue();
}

TEST_F(CoordinatorTest, TheSameWantedSheetFollowsNewInheritedState)
{
    coordinator.attach(&parent);
    configure("a", { .reduceMotion = false, .enabled = false });
    runQueue();
    ASSERT_EQ(contents.size(), 1U);
    // Told before it was shown.
    EXPECT_EQ(contents.front()->enabledWhenInWindow, (std::vector<bool> { false }));
    QuixSheetWindow* sheet = coordinator.presentedSheet();

    configure("a", { .reduceMotion = true, .enabled = true });
    runQueue();
    EXPECT_EQ(coordinator.presentedSheet(), sheet);
    EXPECT_EQ(made.size(), 1U);
    EXPECT_EQ(contents.front()->applied.back(), (QuixSheetWindowInherited { true, true }));
    EXPECT_TRUE(contents.front()->inheritedEnabled());
    EXPECT_TRUE(sheet->host()->inheritedReduceMotion());
    coordinator.teardown();
    runQueue();
}

TEST_F(CoordinatorTest, TheContentsDismissActionTellsTheOwner)
{
    coordinator.attach(&parent);
    configure("a");
    runQueue();
    ASSERT_TRUE(contents.front()->dismissAction);
    contents.front()->dismissAction();
    EXPECT_EQ(dismissed, (std::vector<std::string> { "a" }));
    coordinator.teardown();
    runQueue();
}

TEST_F(CoordinatorTest, ClosingTheParentMakesTheOwnerStopWanting)
{
    coordinator.attach(&parent);
    configure("a");
    runQueue();
    parent.close();
    runQueue();
    EXPECT_EQ(dismissed, (std::vector<std::string> { "a" }));
    EXPECT_FALSE(coordinator.wanted().has_value());
    EXPECT_EQ(coordinator.presentedSheet(), nullptr);
}

TEST_F(CoordinatorTest, ABusyParentIsAskedAgainUntilItIsFree)
{
    Window other { Rect(0, 0, 200, 100), Window::Titled };
    parent.beginSheet(other, nullptr);
    coordinator.attach(&parent);
    configure("a");
    runQueue();
    EXPECT_TRUE(made.empty());
    advance(250ms);
    EXPECT_TRUE(made.empty());
    parent.endSheet(other, 0);
    advance(100ms);
    EXPECT_EQ(made, (std::vector<std::string> { "a" }));
    ASSERT_NE(coordinator.presentedSheet(), nullptr);
    EXPECT_EQ(parent.attachedSheet(), coordinator.presentedSheet()->window());
    coordinator.teardown();
    runQueue();
}

TEST_F(CoordinatorTest, NothingIsShownWithoutParentWishOrContent)
{
    configure("a");
    runQueue();
    EXPECT_TRUE(made.empty());
    coordinator.attach(&parent);
    coordinator.configure("a", {}, [](const std::string&) {}, [](const std::string&) { return nullptr; });
    runQueue();
    EXPECT_EQ(coordinator.presentedSheet(), nullptr);
    configure(std::nullopt);
    runQueue();
    EXPECT_TRUE(made.empty());
}

TEST_F(CoordinatorTest, TeardownEndsTheSheetAtOnceAndKeepsNoWindow)
{
    coordinator.attach(&parent);
    configure("a");
    runQueue();
    ASSERT_NE(coordinator.presentedSheet(), nullptr);
    coordinator.teardown();
    EXPECT_EQ(parent.attachedSheet(), nullptr);
    EXPECT_EQ(coordinator.presentedSheet(), nullptr);
    EXPECT_EQ(contents.front()->resets, 1);
    runQueue();
    EXPECT_FALSE(coordinator.hasSpare());
    EXPECT_FALSE(coordinator.wanted().has_value());
}

TEST_F(CoordinatorTest, AnAnchorViewAttachesItsWindow)
{
    auto content = std::make_shared<View>(Rect(0, 0, 800, 600));
    parent.setContentView(content);
    auto anchor = std::make_shared<QuixSheetWindowAnchorView<std::string>>(Rect(0, 0, 1, 1));
    anchor->coordinator = &coordinator;
    EXPECT_EQ(anchor->hitTest({ 0.5, 0.5 }), nullptr);
    configure("a");
    content->addSubview(anchor);
    runQueue();
    EXPECT_EQ(made, (std::vector<std::string> { "a" }));
    coordinator.teardown();
    runQueue();
    anchor->removeFromSuperview();
    parent.setContentView(nullptr);
}

} // namespace
} // namespace quix::app
