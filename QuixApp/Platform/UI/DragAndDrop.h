#pragma once

// Drag and drop between views, and with other applications.
//
// What a drag carries is a DragPasteboard: items of (type identifier, bytes)
// as the general pasteboard names them, so a drop reads the same types a
// paste would. Drops from other applications bring file URLs and image
// data; file promises do not exist on this desktop.
//
// A drag starts from a view with beginDraggingSession. The desktop's drag
// runs a nested event loop inside the call (QDrag::exec); while it runs,
// the main queue holds its work, so no main-actor coroutine resumes in the
// middle of the caller. The source hears how the drag ended after the loop
// returned and the held work ran.
//
// A view takes drops once registered for the types it reads
// (View::registerForDraggedTypes); the window's DropTracker finds the
// deepest registered view under the pointer and sends it entered, updated,
// exited and the prepare/perform/conclude steps of a drop.

#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QMimeData;

namespace quix::app {

class Event;
class View;

// The toolkit's drag operation bits.
struct DragOperation {
    static constexpr std::uint64_t none = 0;
    static constexpr std::uint64_t copy = 1;
    static constexpr std::uint64_t link = 2;
    static constexpr std::uint64_t generic = 4;
    static constexpr std::uint64_t move = 16;
    static constexpr std::uint64_t every = copy | link | generic | move;
};

// The content of one drag: representations by type identifier, file paths
// travelling as file URLs.
class DragPasteboard {
public:
    DragPasteboard() = default;

    void setData(std::string type, std::string bytes);
    void setString(const std::string& text);
    // Absolute paths; each becomes a file URL.
    void setFilePaths(std::vector<std::string> paths);

    [[nodiscard]] std::vector<std::string> types() const;
    [[nodiscard]] std::optional<std::string> data(std::string_view type) const;
    [[nodiscard]] std::optional<std::string> string() const;
    [[nodiscard]] const std::vector<std::string>& filePaths() const { return filePaths_; }
    // True when any of `types` is here.
    [[nodiscard]] bool hasAnyType(const std::vector<std::string>& types) const;

    // The MIME form the desktop carries, and back. Reading keeps the types
    // the general pasteboard's table knows, local file URLs and images.
    [[nodiscard]] std::unique_ptr<QMimeData> toMimeData() const;
    [[nodiscard]] static DragPasteboard fromMimeData(const QMimeData& mime);

private:
    std::vector<std::pair<std::string, std::string>> representations_;
    std::vector<std::string> filePaths_;
};

// What a destination is told of the drag over it.
class DraggingInfo {
public:
    DraggingInfo(DragPasteboard pasteboard, Point locationInWindow, std::uint64_t sourceOperationMask,
        View* source = nullptr)
        : pasteboard_(std::move(pasteboard))
        , location_(locationInWindow)
        , sourceMask_(sourceOperationMask)
        , source_(source)
    {
    }

    [[nodiscard]] const DragPasteboard& draggingPasteboard() const { return pasteboard_; }
    [[nodiscard]] Point draggingLocation() const { return location_; }
    void setDraggingLocation(Point locationInWindow) { location_ = locationInWindow; }
    [[nodiscard]] std::uint64_t draggingSourceOperationMask() const { return sourceMask_; }
    // The view the drag started from when it is one of ours.
    [[nodiscard]] View* draggingSource() const { return source_; }

private:
    DragPasteboard pasteboard_;
    Point location_;
    std::uint64_t sourceMask_;
    View* source_;
};

// Told how a drag it started went.
class DraggingSource {
public:
    virtual ~DraggingSource() = default;
    // The operations the source allows; copy by default.
    [[nodiscard]] virtual std::uint64_t sourceOperationMask() const { return DragOperation::copy; }
    // The drag is over: the operation the destination performed, none
    // when it was refused or cancelled.
    virtual void draggingSessionEnded(std::uint64_t operation) { static_cast<void>(operation); }
};

// Runs the desktop's drag; by default QDrag::exec. Tests replace it to play
// the nested loop without a desktop. Answers the operation performed.
using DragRunner = std::function<std::uint64_t(const DragPasteboard& pasteboard, const Image& image,
    std::uint64_t operationMask)>;
void setDragRunner(DragRunner runner);

// Starts a drag of `pasteboard` from `view`, shown as `image`. Returns
// once the drag is over, after `source` heard the outcome. A drag started
// during another one is refused (answers none).
std::uint64_t beginDraggingSession(View& view, const DragPasteboard& pasteboard, const Image& image,
    DraggingSource& source);

// The view whose drag is under way, while one of ours is.
[[nodiscard]] View* currentDraggingSourceView();

// Delivers a drag over one window's views: the deepest view under the
// pointer registered for one of the drag's types takes it.
class DropTracker {
public:
    explicit DropTracker(View& contentView);

    // The drag entered or moved: answers the operation the view under the
    // pointer accepts (none without one).
    std::uint64_t update(const DraggingInfo& info);
    // The drag left the window or was cancelled.
    void exit(const DraggingInfo& info);
    // The drop: prepare, perform and conclude on the current view. Answers
    // whether it was performed.
    bool drop(const DraggingInfo& info);

    [[nodiscard]] View* currentDestination() const { return current_.lock().get(); }
    // What the current destination answered last.
    [[nodiscard]] std::uint64_t currentOperation() const { return current_.expired() ? DragOperation::none : lastOperation_; }

private:
    [[nodiscard]] std::shared_ptr<View> destinationAt(const DraggingInfo& info) const;

    View& contentView_;
    std::weak_ptr<View> current_;
    std::uint64_t lastOperation_ { DragOperation::none };
};

} // namespace quix::app
