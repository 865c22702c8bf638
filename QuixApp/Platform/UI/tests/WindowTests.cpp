#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Window.h"

#include "Platform/Foundation/UserDefaults.h"
#include "QuixTestSupport/TempDir.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quix::app {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

class WindowTest : public ::testing::Test, private OffscreenPlatform {
protected:
    static void settle() { QCoreApplication::processEvents(); }

    int argc { 1 };
    char name[16] = "WindowTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
};

struct RecordingDelegate : WindowDelegate {
    bool allowClose { true };
    std::vector<std::string> events;
    bool windowShouldClose(Window&) override
    {
        events.push_back("shouldClose");
        return allowClose;
    }
    void windowWillClose(Window&) override { events.push_back("willClose"); }
    void windowDidBecomeKey(Window&) override { events.push_back("becameKey"); }
    void windowDidResignKey(Window&) override { events.push_back("resignedKey"); }
};

TEST_F(WindowTest, FramesAreInYUpScreenCoordinates)
{
    const auto visible = mainScreenVisibleFrame();
    ASSERT_TRUE(visible);
    Window window(Rect(100, 200, 640, 480), Window::Titled | Window::Resizable);
    EXPECT_EQ(window.frame(), Rect(100, 200, 640, 480));
    window.setFrame(Rect(10, 20, 300, 200));
    EXPECT_EQ(window.frame(), Rect(10, 20, 300, 200));
    // The minimum size keeps the top edge where it was.
    window.setContentMinSize({ 400, 300 });
    window.setFrame(Rect(10, 20, 300, 200));
    EXPECT_EQ(window.frame(), Rect(10, -80, 400, 300));
    window.center();
    EXPECT_DOUBLE_EQ(window.frame().midX(), visible->midX());
    EXPECT_GE(window.frame().minY(), visible->minY());
}

TEST_F(WindowTest, KeyAndVisibleAfterOrderingFront)
{
    RecordingDelegate delegate;
    Window window(Rect(0, 0, 320, 240), Window::Titled | Window::Closable);
    window.setDelegate(&delegate);
    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isKeyWindow());
    EXPECT_TRUE(window.isMainWindow());
    EXPECT_EQ(Window::keyWindow(), &window);

    Panel panel(Rect(0, 0, 100, 100), Window::Titled);
    panel.makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(panel.isKeyWindow());
    EXPECT_FALSE(panel.isMainWindow());
    EXPECT_FALSE(window.isKeyWindow());
    EXPECT_EQ(delegate.events, (std::vector<std::string> { "becameKey", "resignedKey" }));
}

TEST_F(WindowTest, PerformCloseAsksTheDelegateAndHides)
{
    RecordingDelegate delegate;
    Window window(Rect(0, 0, 320, 240), Window::Titled | Window::Closable);
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront();
    settle();
    delegate.events.clear();

    delegate.allowClose = false;
    window.performClose();
    settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(delegate.events, (std::vector<std::string> { "shouldClose" }));

    delegate.allowClose = true;
    window.performClose();
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(delegate.events, (std::vector<std::string> { "shouldClose", "shouldClose", "willClose", "resignedKey" }));

    // The same window comes back.
    window.makeKeyAndOrderFront();
    settle();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowTest, FrameAutosaveStoresAndRestores)
{
    quix::test::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.json");
    {
        Window window(Rect(0, 0, 320, 240), Window::Titled);
        EXPECT_FALSE(window.setFrameAutosaveName("main", defaults));
        window.setFrame(Rect(50, 60, 500, 400));
        settle();
    }
    EXPECT_EQ(defaults.string("Window Frame main"), "{{50, 60}, {500, 400}}");
    Window again(Rect(0, 0, 320, 240), Window::Titled);
    EXPECT_TRUE(again.setFrameAutosaveName("main", defaults));
    EXPECT_EQ(again.frame(), Rect(50, 60, 500, 400));

    defaults.set("Window Frame broken", JSON("{{1, 2}, {0, 400}}"));
    Window third(Rect(0, 0, 320, 240), Window::Titled);
    EXPECT_FALSE(third.setFrameAutosaveName("broken", defaults));
    EXPECT_EQ(third.frame(), Rect(0, 0, 320, 240));
}

TEST_F(WindowTest, DrawsItsContentYUp)
{
    Window window(Rect(0, 0, 40, 20), Window::Titled);
    window.setDrawHandler([](GraphicsContext& context, Rect) {
        context.setFillColor(Color::fromHex(0x0000FF));
        context.fillRect(Rect(0, 0, 40, 20));
        context.setFillColor(Color::fromHex(0xFF0000));
        context.fillRect(Rect(0, 0, 10, 10)); // bottom-left corner
    });
    const Image image = window.renderToImage(2.0);
    EXPECT_EQ(image.pixelsWide(), 80);
    EXPECT_EQ(image.pixelAtPoint({ 5, 5 }, Image::Orientation::Unflipped), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(image.pixelAtPoint({ 5, 15 }, Image::Orientation::Unflipped), (Pixel { 0, 0, 255, 255 }));
}

} // namespace
} // namespace quix::app

#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"

namespace quix::app {
namespace {

// A view that fills itself and records what reaches it.
class Probe : public View {
public:
    Probe(Rect frame, Color fill, std::vector<std::string>* log, std::string name)
        : View(frame)
        , fill_(fill)
        , log_(log)
        , name_(std::move(name))
    {
    }
    void draw(const Rect&, GraphicsContext& context) override
    {
        context.setFillColor(fill_);
        context.fillRect(bounds());
    }
    void mouseDown(const Event& event) override
    {
        const Point p = convert(event.locationInWindow(), nullptr);
        log_->push_back(name_ + " down at " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    [[nodiscard]] bool acceptsFirstResponder() const override { return true; }
    void keyDown(const Event& event) override { log_->push_back(name_ + " key " + event.characters()); }

private:
    Color fill_;
    std::vector<std::string>* log_;
    std::string name_;
};

TEST_F(WindowTest, ContentViewDrawsAndGetsEvents)
{
    std::vector<std::string> log;
    Window window(Rect(0, 0, 200, 100), Window::Titled);
    auto root = std::make_shared<Probe>(Rect(), Color::fromHex(0x0000FF), &log, "root");
    auto child = std::make_shared<Probe>(Rect(10, 10, 50, 20), Color::fromHex(0xFF0000), &log, "child");
    root->addSubview(child);
    window.setContentView(root);
    EXPECT_EQ(root->frame(), Rect(0, 0, 200, 100));
    EXPECT_EQ(root->window(), &window);

    const Image image = window.renderToImage(2.0);
    EXPECT_EQ(image.pixelAtPoint({ 20, 20 }, Image::Orientation::Unflipped), (Pixel { 255, 0, 0, 255 }));
    EXPECT_EQ(image.pixelAtPoint({ 150, 80 }, Image::Orientation::Unflipped), (Pixel { 0, 0, 255, 255 }));

    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 15, 12 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 15, 12 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 150, 80 }));
    EXPECT_TRUE(window.makeFirstResponder(child.get()));
    EXPECT_EQ(window.firstResponder(), child.get());
    window.sendEvent(Event::key(EventType::KeyDown, 0, "a", "a"));
    EXPECT_EQ(log, (std::vector<std::string> { "child down at 5,2", "root down at 150,80", "child key a" }));
    EXPECT_EQ(window.currentEvent(), nullptr);

    // The content follows the window's size.
    window.setFrame(Rect(0, 0, 300, 150));
    QCoreApplication::processEvents();
    EXPECT_EQ(root->frame().size, (Size { 300, 150 }));
}

TEST_F(WindowTest, SheetsDrawOverTheDimmedParentAndTakeItsInput)
{
    std::vector<std::string> log;
    Window parent(Rect(0, 0, 200, 100), Window::Titled);
    parent.setContentView(std::make_shared<Probe>(Rect(), Color::fromHex(0xFFFFFF), &log, "parent"));
    Window sheet(Rect(0, 0, 100, 40), Window::Titled);
    sheet.setContentView(std::make_shared<Probe>(Rect(), Color::fromHex(0x00FF00), &log, "sheet"));
    std::vector<int> responses;
    parent.beginSheet(sheet, [&](int response) { responses.push_back(response); });
    EXPECT_EQ(parent.attachedSheet(), &sheet);
    EXPECT_TRUE(sheet.isSheet());
    EXPECT_EQ(parent.attachedSheetFrame(), Rect(50, 60, 100, 40));

    const Image image = parent.renderToImage(2.0);
    EXPECT_EQ(image.pixelAtPoint({ 100, 80 }, Image::Orientation::Unflipped), (Pixel { 0, 255, 0, 255 }));
    const Pixel dimmed = image.pixelAtPoint({ 20, 20 }, Image::Orientation::Unflipped);
    EXPECT_LT(dimmed.red, 255);
    EXPECT_EQ(dimmed.red, dimmed.blue);

    parent.sendEvent(Event::mouse(EventType::LeftMouseDown, { 20, 20 }));
    parent.sendEvent(Event::mouse(EventType::LeftMouseDown, { 60, 70 }));
    EXPECT_EQ(log, (std::vector<std::string> { "sheet down at 10,10" }));

    parent.endSheet(sheet, 1001);
    EXPECT_EQ(responses, (std::vector<int> { 1001 }));
    EXPECT_EQ(parent.attachedSheet(), nullptr);
    EXPECT_FALSE(sheet.isSheet());
    parent.sendEvent(Event::mouse(EventType::LeftMouseDown, { 20, 20 }));
    EXPECT_EQ(log.back(), "parent down at 20,20");
}

} // namespace
} // namespace quix::app
