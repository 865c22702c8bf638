#include "Platform/UI/DragAndDrop.h"

#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"

#include "Platform/Foundation/MainQueue.h"

#include <QBuffer>
#include <QDrag>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include <algorithm>

namespace quix::app {

namespace {

QByteArray toBytes(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

Qt::DropActions toQt(std::uint64_t mask)
{
    Qt::DropActions actions;
    if (mask & (DragOperation::copy | DragOperation::generic))
        actions |= Qt::CopyAction;
    if (mask & DragOperation::move)
        actions |= Qt::MoveAction;
    if (mask & DragOperation::link)
        actions |= Qt::LinkAction;
    return actions;
}

std::uint64_t fromQt(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return DragOperation::copy;
    case Qt::MoveAction:
    case Qt::TargetMoveAction:
        return DragOperation::move;
    case Qt::LinkAction:
        return DragOperation::link;
    default:
        return DragOperation::none;
    }
}

std::uint64_t runWithQDrag(const DragPasteboard& pasteboard, const Image& image, std::uint64_t mask)
{
    auto* drag = new QDrag(QGuiApplication::instance());
    drag->setMimeData(pasteboard.toMimeData().release());
    if (!image.qImage().isNull()) {
        QPixmap pixmap = QPixmap::fromImage(image.qImage());
        pixmap.setDevicePixelRatio(image.scale());
        drag->setPixmap(pixmap);
    }
    const Qt::DropAction action = drag->exec(toQt(mask));
    drag->deleteLater();
    return fromQt(action);
}

DragRunner& dragRunner()
{
    static DragRunner runner = runWithQDrag;
    return runner;
}

bool& dragUnderWay()
{
    static bool underWay = false;
    return underWay;
}

std::weak_ptr<View>& draggingSourceView()
{
    static std::weak_ptr<View> view;
    return view;
}

} // namespace

void DragPasteboard::setData(std::string type, std::string bytes)
{
    for (auto& [existing, value] : representations_)
        if (existing == type) {
            value = std::move(bytes);
            return;
        }
    representations_.emplace_back(std::move(type), std::move(bytes));
}

void DragPasteboard::setString(const std::string& text)
{
    setData(std::string(PasteboardType::string), text);
}

void DragPasteboard::setFilePaths(std::vector<std::string> paths)
{
    filePaths_ = std::move(paths);
}

std::vector<std::string> DragPasteboard::types() const
{
    std::vector<std::string> result;
    for (const auto& [type, bytes] : representations_)
        result.push_back(type);
    if (!filePaths_.empty() && std::find(result.begin(), result.end(), PasteboardType::fileURL) == result.end())
        result.emplace_back(PasteboardType::fileURL);
    return result;
}

std::optional<std::string> DragPasteboard::data(std::string_view type) const
{
    for (const auto& [existing, bytes] : representations_)
        if (existing == type)
            return bytes;
    return std::nullopt;
}

std::optional<std::string> DragPasteboard::string() const
{
    return data(PasteboardType::string);
}

bool DragPasteboard::hasAnyType(const std::vector<std::string>& wanted) const
{
    const auto present = types();
    return std::any_of(wanted.begin(), wanted.end(),
        [&](const std::string& type) { return std::find(present.begin(), present.end(), type) != present.end(); });
}

std::unique_ptr<QMimeData> DragPasteboard::toMimeData() const
{
    auto mime = std::make_unique<QMimeData>();
    for (const auto& [type, bytes] : representations_)
        mime->setData(QString::fromStdString(Pasteboard::mimeTypeFor(type)), toBytes(bytes));
    if (!filePaths_.empty()) {
        QList<QUrl> urls;
        for (const auto& path : filePaths_)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        mime->setUrls(urls);
    }
    return mime;
}

DragPasteboard DragPasteboard::fromMimeData(const QMimeData& mime)
{
    DragPasteboard pasteboard;
    for (const QString& format : mime.formats()) {
        if (format == QLatin1String("text/uri-list"))
            continue;
        const auto type = Pasteboard::typeIdentifierFor(format.toStdString());
        if (!type)
            continue;
        const QByteArray bytes = mime.data(format);
        pasteboard.setData(*type, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    // Images offered only in a form the table does not name (image/bmp,
    // application/x-qt-image) still arrive, as PNG.
    if (mime.hasImage() && !pasteboard.data(PasteboardType::png)) {
        const QImage image = qvariant_cast<QImage>(mime.imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            pasteboard.setData(std::string(PasteboardType::png), std::string(png.constData(), static_cast<std::size_t>(png.size())));
    }
    std::vector<std::string> paths;
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    pasteboard.setFilePaths(std::move(paths));
    return pasteboard;
}

View* currentDraggingSourceView()
{
    return draggingSourceView().lock().get();
}

void setDragRunner(DragRunner runner)
{
    dragRunner() = runner ? std::move(runner) : DragRunner(runWithQDrag);
}

std::uint64_t beginDraggingSession(View& view, const DragPasteboard& pasteboard, const Image& image,
    DraggingSource& source)
{
    if (dragUnderWay())
        return DragOperation::none;
    const std::uint64_t mask = source.sourceOperationMask();
    std::uint64_t operation = DragOperation::none;
    {
        dragUnderWay() = true;
        draggingSourceView() = view.weak_from_this();
        struct Clear {
            ~Clear()
            {
                dragUnderWay() = false;
                draggingSourceView().reset();
            }
        } clear;
        std::optional<MainQueue::Hold> hold;
        if (MainQueue* queue = MainQueue::current())
            hold.emplace(*queue);
        operation = dragRunner()(pasteboard, image, mask) & mask;
    }
    source.draggingSessionEnded(operation);
    return operation;
}

DropTracker::DropTracker(View& contentView)
    : contentView_(contentView)
{
}

std::shared_ptr<View> DropTracker::destinationAt(const DraggingInfo& info) const
{
    const Point location = info.draggingLocation();
    View* superview = contentView_.superview();
    const Point inSuperview = superview ? superview->convert(location, nullptr) : location;
    for (View* view = contentView_.hitTest(inSuperview); view; view = view->superview())
        if (!view->registeredDraggedTypes().empty() && info.draggingPasteboard().hasAnyType(view->registeredDraggedTypes()))
            return view->weak_from_this().lock();
    return nullptr;
}

std::uint64_t DropTracker::update(const DraggingInfo& info)
{
    const std::shared_ptr<View> destination = destinationAt(info);
    const std::shared_ptr<View> current = current_.lock();
    if (destination != current) {
        if (current)
            current->draggingExited(info);
        current_ = destination;
        if (!destination) {
            lastOperation_ = DragOperation::none;
            return lastOperation_;
        }
        destination->enteredOperation_ = destination->draggingEntered(info);
        lastOperation_ = destination->enteredOperation_;
        return lastOperation_;
    }
    if (!destination)
        return DragOperation::none;
    lastOperation_ = destination->draggingUpdated(info);
    return lastOperation_;
}

void DropTracker::exit(const DraggingInfo& info)
{
    const std::shared_ptr<View> current = current_.lock();
    current_.reset();
    lastOperation_ = DragOperation::none;
    if (current)
        current->draggingExited(info);
}

bool DropTracker::drop(const DraggingInfo& info)
{
    const std::shared_ptr<View> current = current_.lock();
    const std::uint64_t operation = lastOperation_;
    current_.reset();
    lastOperation_ = DragOperation::none;
    if (!current)
        return false;
    // A destination that accepted nothing hears the drag leave, as when it
    // is released outside any destination.
    if ((operation & info.draggingSourceOperationMask()) == DragOperation::none) {
        current->draggingExited(info);
        return false;
    }
    if (!current->prepareForDragOperation(info) || !current->performDragOperation(info))
        return false;
    current->concludeDragOperation(info);
    return true;
}

} // namespace quix::app
