#include "Platform/UI/DragAndDrop.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"

#include <QBuffer>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QWindow>

#include <gtest/gtest.h>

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

class DragTest : public ::testing::Test, private OffscreenPlatform {
protected:
    int argc { 1 };
    char name[16] = "DragTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
};

// A destination that logs each step and accepts with `operation`.
class Destination : public View {
public:
    Destination(std::string name, Rect frame, std::vector<std::string>& log, std::uint64_t operation)
        : View(frame)
        , name_(std::move(name))
        , log_(log)
        , operation_(operation)
    {
    }

    std::uint64_t draggingEntered(const DraggingInfo&) override
    {
        log_.push_back(name_ + " entered");
        return operation_;
    }
    std::uint64_t draggingUpdated(const DraggingInfo& info) override
    {
        log_.push_back(name_ + " updated");
        return View::draggingUpdated(info);
    }
    void draggingExited(const DraggingInfo&) override { log_.push_back(name_ + " exited"); }
    bool prepareForDragOperation(const DraggingInfo&) override
    {
        log_.push_back(name_ + " prepare");
        return true;
    }
    bool performDragOperation(const DraggingInfo& info) override
    {
        std::string files;
        for (const auto& path : info.draggingPasteboard().filePaths())
            files += " " + path;
        log_.push_back(name_ + " perform" + files);
        return true;
    }
    void concludeDragOperation(const DraggingInfo&) override { log_.push_back(name_ + " conclude"); }

private:
    std::string name_;
    std::vector<std::string>& log_;
    std::uint64_t operation_;
};

DragPasteboard fileDrag()
{
    DragPasteboard pasteboard;
    pasteboard.setFilePaths({ "/home/user/notes.md", "/tmp/a b.png" });
    return pasteboard;
}

TEST_F(DragTest, ContentRoundTripsThroughTheDesktopsForm)
{
    DragPasteboard pasteboard = fileDrag();
    pasteboard.setString("hello");
    pasteboard.setData("com.quix.session-row", std::string("row\0id", 6));
    const auto mime = pasteboard.toMimeData();
    ASSERT_TRUE(mime->hasUrls());
    const DragPasteboard back = DragPasteboard::fromMimeData(*mime);
    EXPECT_EQ(back.filePaths(), pasteboard.filePaths());
    EXPECT_EQ(back.string(), "hello");
    EXPECT_EQ(back.data("com.quix.session-row"), std::string("row\0id", 6));
    EXPECT_TRUE(back.hasAnyType({ std::string(PasteboardType::fileURL) }));
    EXPECT_FALSE(back.hasAnyType({ std::string(PasteboardType::png) }));
}

TEST_F(DragTest, ImagesOfferedInAnyFormArriveAsPng)
{
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QMimeData mime;
    mime.setImageData(image);
    const DragPasteboard pasteboard = DragPasteboard::fromMimeData(mime);
    const auto png = pasteboard.data(PasteboardType::png);
    ASSERT_TRUE(png);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray(png->data(), static_cast<qsizetype>(png->size())), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(7, 5));
    // Remote URLs are not files.
    QMimeData remote;
    remote.setUrls({ QUrl("https://example.invalid/x.png") });
    EXPECT_TRUE(DragPasteboard::fromMimeData(remote).filePaths().empty());
}

class DropTrackerTest : public DragTest {
protected:
    void SetUp() override
    {
        content = std::make_shared<View>(Rect(0, 0, 400, 300));
        files = std::make_shared<Destination>("files", Rect(0, 0, 200, 300), log, DragOperation::copy);
        files->registerForDraggedTypes({ std::string(PasteboardType::fileURL) });
        inner = std::make_shared<View>(Rect(50, 50, 50, 50));
        files->addSubview(inner);
        text = std::make_shared<Destination>("text", Rect(200, 0, 200, 150), log, DragOperation::copy);
        text->registerForDraggedTypes({ std::string(PasteboardType::string) });
        refusing = std::make_shared<Destination>("refusing", Rect(200, 150, 200, 150), log, DragOperation::none);
        refusing->registerForDraggedTypes({ std::string(PasteboardType::fileURL) });
        content->addSubview(files);
        content->addSubview(text);
        content->addSubview(refusing);
    }

    std::vector<std::string> log;
    std::shared_ptr<View> content;
    std::shared_ptr<Destination> files;
    std::shared_ptr<View> inner;
    std::shared_ptr<Destination> text;
    std::shared_ptr<Destination> refusing;
};

TEST_F(DropTrackerTest, TheRegisteredViewUnderThePointerTakesTheDrag)
{
    DropTracker tracker(*content);
    DraggingInfo info(fileDrag(), { 300, 50 }, DragOperation::every);
    // Over a view registered for other types only.
    EXPECT_EQ(tracker.update(info), DragOperation::none);
    EXPECT_EQ(tracker.currentDestination(), nullptr);
    // Over an unregistered subview of a registered view: its ancestor takes it.
    info.setDraggingLocation({ 60, 60 });
    EXPECT_EQ(tracker.update(info), DragOperation::copy);
    EXPECT_EQ(tracker.currentDestination(), files.get());
    info.setDraggingLocation({ 150, 200 });
    EXPECT_EQ(tracker.update(info), DragOperation::copy);
    info.setDraggingLocation({ 300, 50 });
    tracker.update(info);
    info.setDraggingLocation({ 10, 10 });
    tracker.update(info);
    EXPECT_TRUE(tracker.drop(info));
    const std::vector<std::string> expected { "files entered", "files updated", "files exited", "files entered",
        "files prepare", "files perform /home/user/notes.md /tmp/a b.png", "files conclude" };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(tracker.currentDestination(), nullptr);
}

TEST_F(DropTrackerTest, ARefusedDragIsNotDropped)
{
    DropTracker tracker(*content);
    DraggingInfo info(fileDrag(), { 300, 200 }, DragOperation::every);
    EXPECT_EQ(tracker.update(info), DragOperation::none);
    EXPECT_FALSE(tracker.drop(info));
    // A destination whose operation the source does not allow refuses too.
    DraggingInfo linkOnly(fileDrag(), { 10, 10 }, DragOperation::link);
    tracker.update(linkOnly);
    EXPECT_FALSE(tracker.drop(linkOnly));
    const std::vector<std::string> expected { "refusing entered", "refusing exited", "files entered", "files exited" };
    EXPECT_EQ(log, expected);
}

TEST_F(DropTrackerTest, LeavingTheWindowExitsTheDestination)
{
    DropTracker tracker(*content);
    DraggingInfo info(fileDrag(), { 10, 10 }, DragOperation::every);
    tracker.update(info);
    tracker.exit(info);
    tracker.exit(info);
    const std::vector<std::string> expected { "files entered", "files exited" };
    EXPECT_EQ(log, expected);
}

TEST_F(DropTrackerTest, TheWindowDeliversTheDesktopsDragToItsViews)
{
    Window window(Rect(100, 100, 400, 300), Window::Titled);
    window.setContentView(content);
    QMimeData mime;
    mime.setUrls({ QUrl::fromLocalFile("/home/user/notes.md") });
    // Qt's positions run down from the top: (20, 280) is 20 points up.
    QDragEnterEvent enter(QPoint(20, 280), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.qtWindow(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(20, 280), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.qtWindow(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    const std::vector<std::string> expected { "files entered", "files prepare", "files perform /home/user/notes.md",
        "files conclude" };
    EXPECT_EQ(log, expected);
    window.setContentView(nullptr);
}

TEST_F(DropTrackerTest, TheWindowRefusesWhatNoViewTakes)
{
    Window window(Rect(100, 100, 400, 300), Window::Titled);
    window.setContentView(content);
    QMimeData mime;
    mime.setText("plain words");
    // Over the file view, which does not read text.
    QDragEnterEvent enter(QPoint(20, 280), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.qtWindow(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 280), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.qtWindow(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(log.empty());
    window.setContentView(nullptr);
}

// The drag source's side, with the desktop's loop played by the runner.
class DragSourceTest : public DragTest {
protected:
    void TearDown() override { setDragRunner(nullptr); }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
};

struct RecordingSource : DraggingSource {
    std::uint64_t mask { DragOperation::copy };
    std::vector<std::uint64_t> ended;
    std::uint64_t sourceOperationMask() const override { return mask; }
    void draggingSessionEnded(std::uint64_t operation) override { ended.push_back(operation); }
};

TEST_F(DragSourceTest, MainQueueWorkWaitsUntilTheDragsLoopReturns)
{
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    std::vector<std::string> events;
    setDragRunner([&](const DragPasteboard& pasteboard, const Image&, std::uint64_t mask) {
        EXPECT_EQ(mask, DragOperation::copy);
        EXPECT_EQ(pasteboard.string(), "dragged");
        EXPECT_EQ(currentDraggingSourceView(), view.get());
        queue.async([&] { events.push_back("queued work"); });
        // The desktop's nested loop turns while the drag goes on.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        events.push_back("drag loop returned");
        return DragOperation::copy;
    });
    DragPasteboard pasteboard;
    pasteboard.setString("dragged");
    RecordingSource source;
    EXPECT_EQ(beginDraggingSession(*view, pasteboard, Image(), source), DragOperation::copy);
    QCoreApplication::processEvents();
    const std::vector<std::string> expected { "drag loop returned", "queued work" };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(source.ended, std::vector<std::uint64_t> { DragOperation::copy });
    EXPECT_EQ(currentDraggingSourceView(), nullptr);
}

TEST_F(DragSourceTest, OnlyOperationsTheSourceAllowsCountAndDragsDoNotNest)
{
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    RecordingSource source;
    RecordingSource nestedSource;
    std::uint64_t nested = DragOperation::copy;
    setDragRunner([&](const DragPasteboard&, const Image&, std::uint64_t) {
        nested = beginDraggingSession(*view, DragPasteboard(), Image(), nestedSource);
        return DragOperation::move;
    });
    EXPECT_EQ(beginDraggingSession(*view, DragPasteboard(), Image(), source), DragOperation::none);
    EXPECT_EQ(nested, DragOperation::none);
    EXPECT_TRUE(nestedSource.ended.empty());
    EXPECT_EQ(source.ended, std::vector<std::uint64_t> { DragOperation::none });
}

} // namespace
} // namespace quix::app
