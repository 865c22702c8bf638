#include "Platform/UI/Window.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/DragAndDrop.h"
#include "Platform/UI/FocusRing.h"
#include "Platform/UI/ToolTips.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"
#include "Platform/UI/QtEventTranslation.h"
#include "Platform/UI/RectString.h"
#include "Platform/UI/TextInput.h"
#include "Platform/UI/Responder.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewSurface.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QApplication>
#include <QBackingStore>
#include <QDropEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace quix::app {

namespace {

std::vector<Window*>& allWindows()
{
    static std::vector<Window*> windows;
    return windows;
}

double primaryScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

QRect toQt(const Rect& rect)
{
    const double top = primaryScreenHeight() - rect.maxY();
    return QRect(static_cast<int>(std::lround(rect.minX())), static_cast<int>(std::lround(top)),
        static_cast<int>(std::lround(rect.width())), static_cast<int>(std::lround(rect.height())));
}

// How close to an edge, in points, a press resizes a resizable window.
constexpr double resizeBorder = 5;

std::string autosaveKey(const std::string& name)
{
    return "Window Frame " + name;
}

} // namespace

Rect screenRectFromQt(int x, int y, int width, int height)
{
    return Rect(x, primaryScreenHeight() - (y + height), width, height);
}

std::optional<Rect> mainScreenVisibleFrame()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect area = screen->availableGeometry();
    return screenRectFromQt(area.x(), area.y(), area.width(), area.height());
}

// The Qt side of a window: a QWindow with a backing store, drawing our
// content and handing its input to the owner. (Inside it, a bare `Window`
// names QSurface's enumerator, hence the qualified spelling.)
class PlatformWindow final : public QWindow {
public:
    explicit PlatformWindow(app::Window& owner)
        : owner_(owner)
        , backingStore_(this)
    {
        setSurfaceType(QSurface::RasterSurface);
    }

    void renderNow()
    {
        if (!isExposed())
            return;
        const QRect area(QPoint(0, 0), size());
        backingStore_.resize(size());
        backingStore_.beginPaint(area);
        {
            QPainter painter(backingStore_.paintDevice());
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(area, Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            try {
                owner_.compose(painter, devicePixelRatio());
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Window drawing failed: %s\n", error.what());
            }
        }
        backingStore_.endPaint();
        backingStore_.flush(area);
    }

    bool pressedForResize(const QPointF& position, unsigned& edges) const
    {
        if (!(owner_.styleMask() & app::Window::Resizable))
            return false;
        edges = 0;
        if (position.x() < resizeBorder)
            edges |= 1;
        if (position.x() >= width() - resizeBorder)
            edges |= 2;
        if (position.y() >= height() - resizeBorder)
            edges |= 4;
        if (position.y() < resizeBorder)
            edges |= 8;
        return edges != 0;
    }

protected:
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::UpdateRequest:
            renderNow();
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
            dragMoved(static_cast<QDragMoveEvent&>(*event));
            return true;
        case QEvent::DragLeave:
            dragLeft();
            return true;
        case QEvent::Drop:
            dropped(static_cast<QDropEvent&>(*event));
            return true;
        case QEvent::Enter:
            owner_.pointerReturned();
            return QWindow::event(event);
        case QEvent::Leave:
            if (owner_.toolTips_)
                owner_.toolTips_->pointerLeftWindow();
            return QWindow::event(event);
        case QEvent::Close:
            // The desktop's close (a shortcut of the window manager) asks the
            // delegate like our own close button does.
            event->ignore();
            owner_.performClose();
            return true;
        case QEvent::InputMethod:
            inputMethod(static_cast<QInputMethodEvent&>(*event));
            return true;
        case QEvent::InputMethodQuery:
            inputMethodQuery(static_cast<QInputMethodQueryEvent&>(*event));
            return true;
        default:
            return QWindow::event(event);
        }
    }

    void exposeEvent(QExposeEvent*) override
    {
        if (isExposed())
            renderNow();
        // Shown or hidden by the desktop: what stands for occlusion here.
        NotificationCenter::defaultCenter().post(app::Window::didChangeOcclusionStateNotification, &owner_);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWindow::resizeEvent(event);
        owner_.contentSizeDidChange();
        owner_.frameDidChange(false, true);
        requestUpdate();
    }

    void moveEvent(QMoveEvent* event) override
    {
        QWindow::moveEvent(event);
        owner_.frameDidChange(true, false);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        owner_.pointerReturned();
        press(event, 1);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { press(event, 2); }
    void mouseReleaseEvent(QMouseEvent* event) override { deliver(*event, lastClickCount_); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        owner_.pointerReturned();
        deliver(*event, lastClickCount_);
    }
    void wheelEvent(QWheelEvent* event) override { deliver(*event); }
    void keyReleaseEvent(QKeyEvent* event) override { deliver(*event); }

    void keyPressEvent(QKeyEvent* event) override
    {
        Application* application = Application::current();
        if (application) {
            const auto translated = eventFromQt(*event, height());
            if (translated && application->runEventMonitors(*translated, &owner_)) {
                event->accept();
                return;
            }
            if (application->dispatchKeyEquivalent(keyPressFromQt(*event))) {
                event->accept();
                return;
            }
        }
        deliver(*event, 0, true);
    }

private:
    void inputMethod(QInputMethodEvent& qtEvent)
    {
        InputMethodEvent event;
        event.preeditString = qtEvent.preeditString().toStdString();
        for (const QInputMethodEvent::Attribute& attribute : qtEvent.attributes()) {
            if (attribute.type == QInputMethodEvent::Cursor)
                event.preeditCursor = attribute.length > 0 ? attribute.start : -1;
        }
        event.commitString = qtEvent.commitString().toStdString();
        event.replacementStart = qtEvent.replacementStart();
        event.replacementLength = qtEvent.replacementLength();
        qtEvent.accept();
        try {
            owner_.sendInputMethodEvent(event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Window input method handling failed: %s\n", error.what());
        }
    }

    void inputMethodQuery(QInputMethodQueryEvent& query)
    {
        const TextInputClient* client = owner_.textInputClient();
        const std::optional<TextInputClient::State> state
            = client ? std::optional(client->inputMethodState()) : std::nullopt;
        const Qt::InputMethodQueries asked = query.queries();
        if (asked & Qt::ImEnabled)
            query.setValue(Qt::ImEnabled, state && state->enabled);
        if (state) {
            const Rect& caret = state->caretRectInWindow;
            if (asked & Qt::ImCursorRectangle)
                query.setValue(Qt::ImCursorRectangle, QRectF(caret.minX(), height() - caret.maxY(), caret.width(), caret.height()));
            if (asked & Qt::ImSurroundingText)
                query.setValue(Qt::ImSurroundingText, QString::fromStdU16String(state->surroundingText));
            if (asked & Qt::ImCursorPosition)
                query.setValue(Qt::ImCursorPosition, state->cursorPosition);
            if (asked & Qt::ImAnchorPosition)
                query.setValue(Qt::ImAnchorPosition, state->anchorPosition);
            if (asked & Qt::ImHints)
                query.setValue(Qt::ImHints,
                    static_cast<int>(state->sensitive
                            ? Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                | Qt::ImhNoAutoUppercase
                            : Qt::ImhNone));
        }
        query.accept();
    }

    // A drag from anywhere over the window: our views decide what it may
    // do. The content is read once, as it enters.
    void dragMoved(QDragMoveEvent& event)
    {
        DropTracker* tracker = owner_.dropTracker();
        if (!tracker) {
            event.ignore();
            return;
        }
        const Point location { event.position().x(), height() - event.position().y() };
        if (event.type() == QEvent::DragEnter || !drag_)
            drag_.emplace(DragPasteboard::fromMimeData(*event.mimeData()), location,
                operationsFromQt(event.possibleActions()), currentDraggingSourceView());
        drag_->setDraggingLocation(location);
        std::uint64_t operation = DragOperation::none;
        try {
            operation = tracker->update(*drag_);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Window drag handling failed: %s\n", error.what());
        }
        const Qt::DropAction action = actionFromOperation(operation & drag_->draggingSourceOperationMask());
        if (action == Qt::IgnoreAction) {
            event.ignore();
            return;
        }
        event.setDropAction(action);
        event.accept();
    }

    void dragLeft()
    {
        if (drag_ && owner_.dropTracker())
            owner_.dropTracker()->exit(*drag_);
        drag_.reset();
    }

    void dropped(QDropEvent& event)
    {
        DropTracker* tracker = owner_.dropTracker();
        if (!tracker || !drag_) {
            drag_.reset();
            event.ignore();
            return;
        }
        drag_->setDraggingLocation({ event.position().x(), height() - event.position().y() });
        const std::uint64_t mask = drag_->draggingSourceOperationMask();
        bool performed = false;
        try {
            // The operation answered for the last move is the one done.
            const std::uint64_t operation = tracker->currentOperation() & mask;
            performed = tracker->drop(*drag_);
            if (performed)
                event.setDropAction(actionFromOperation(operation));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Window drop handling failed: %s\n", error.what());
        }
        drag_.reset();
        if (performed)
            event.accept();
        else
            event.ignore();
    }

    static std::uint64_t operationsFromQt(Qt::DropActions actions)
    {
        std::uint64_t mask = DragOperation::none;
        if (actions & Qt::CopyAction)
            mask |= DragOperation::copy | DragOperation::generic;
        if (actions & Qt::MoveAction)
            mask |= DragOperation::move;
        if (actions & Qt::LinkAction)
            mask |= DragOperation::link;
        return mask;
    }

    static Qt::DropAction actionFromOperation(std::uint64_t operation)
    {
        if (operation & (DragOperation::copy | DragOperation::generic))
            return Qt::CopyAction;
        if (operation & DragOperation::move)
            return Qt::MoveAction;
        if (operation & DragOperation::link)
            return Qt::LinkAction;
        return Qt::IgnoreAction;
    }

    // Our event for the Qt one, past the application's monitors, to the
    // window; exceptions stop here.
    void deliver(const QEvent& qtEvent, int clickCount = 0, bool monitored = false)
    {
        const auto event = eventFromQt(qtEvent, height(), clickCount);
        if (!event)
            return;
        try {
            Application* application = Application::current();
            if (!monitored && application && application->runEventMonitors(*event, &owner_))
                return;
            owner_.sendEvent(*event);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Window event handling failed: %s\n", error.what());
        }
    }

    void press(QMouseEvent* event, int clickCount)
    {
        lastClickCount_ = clickCount;
        unsigned edges = 0;
        if (event->button() == Qt::LeftButton && clickCount == 1 && !owner_.attachedSheet()
            && pressedForResize(event->position(), edges) && owner_.startSystemResize(edges)) {
            event->accept();
            return;
        }
        const Point location { event->position().x(), height() - event->position().y() };
        try {
            if (event->button() == Qt::LeftButton && !owner_.attachedSheet() && owner_.onMouseDown
                && owner_.onMouseDown(location, clickCount)) {
                event->accept();
                return;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Window mouse handling failed: %s\n", error.what());
        }
        deliver(*event, clickCount);
    }

    int lastClickCount_ { 1 };
    std::optional<DraggingInfo> drag_;
    app::Window& owner_;
    QBackingStore backingStore_;
};

struct Window::Native {
    std::unique_ptr<PlatformWindow> window;
    std::vector<QMetaObject::Connection> connections;
};

Window::Window(Rect contentRect, unsigned styleMask)
    : native_(std::make_unique<Native>())
    , styleMask_(styleMask)
    , firstResponder_(std::make_unique<FirstResponderSlot>())
{
    installAccessibilityBridge();
    native_->window = std::make_unique<PlatformWindow>(*this);
    QWindow& w = *native_->window;
    // Our own title bar: the desktop draws no frame around the window.
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    w.setFlags(flags);
    w.setGeometry(toQt(contentRect));
    native_->connections.push_back(
        QObject::connect(&w, &QWindow::activeChanged, [this] { keyStatusDidChange(native_->window->isActive()); }));
    native_->connections.push_back(QObject::connect(&w, &QWindow::windowStateChanged, [this](Qt::WindowState state) {
        miniaturizedDidChange(state == Qt::WindowMinimized);
    }));
    allWindows().push_back(this);
}

Window::~Window()
{
    if (sheetParent_)
        sheetParent_->attachedSheet_ = nullptr;
    if (attachedSheet_)
        attachedSheet_->sheetParent_ = nullptr;
    setContentView(nullptr);
    liveResizeIdle_.reset();
    for (const auto& connection : native_->connections)
        QObject::disconnect(connection);
    std::erase(allWindows(), this);
    native_->window.reset();
}

void Window::setTransientPopUp(bool popUp)
{
    Qt::WindowFlags flags = (popUp ? Qt::Popup : Qt::Window) | Qt::FramelessWindowHint;
    native_->window->setFlags(flags);
}

void Window::setTitle(std::string title)
{
    title_ = std::move(title);
    native_->window->setTitle(QString::fromStdString(title_));
}

Rect Window::frame() const
{
    const QRect g = native_->window->geometry();
    return screenRectFromQt(g.x(), g.y(), g.width(), g.height());
}

void Window::setFrame(Rect frame)
{
    const double width = std::max(frame.width(), contentMinSize_.width);
    const double height = std::max(frame.height(), contentMinSize_.height);
    // Growing keeps the top-left corner where it was, as a y-up frame
    // whose origin is its bottom edge would otherwise move the top.
    frame = Rect(frame.minX(), frame.maxY() - height, width, height);
    native_->window->setGeometry(toQt(frame));
    // A hidden window hears of no move or resize: store the frame and size
    // the content here too.
    saveFrame();
    contentSizeDidChange();
}

void Window::saveFrame() const
{
    if (autosaveDefaults_ && !autosaveName_.empty())
        autosaveDefaults_->set(autosaveKey(autosaveName_), JSON(stringFromRect(frame())));
}

void Window::setContentMinSize(Size size)
{
    contentMinSize_ = size;
    native_->window->setMinimumSize(QSize(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))));
}

std::optional<Rect> Window::screenVisibleFrame() const
{
    const QScreen* screen = native_->window->screen();
    if (!screen)
        return mainScreenVisibleFrame();
    const QRect area = screen->availableGeometry();
    return screenRectFromQt(area.x(), area.y(), area.width(), area.height());
}

void Window::center()
{
    const auto visible = screenVisibleFrame();
    if (!visible)
        return;
    const Rect current = frame();
    const double x = visible->midX() - current.width() / 2;
    // A little above the middle: a third of the free room above, two below.
    const double freeRoom = std::max(0.0, visible->height() - current.height());
    const double y = visible->minY() + freeRoom * 2 / 3;
    setFrame(Rect(x, y, current.width(), current.height()));
}

double Window::backingScaleFactor() const
{
    return native_->window->devicePixelRatio();
}

bool Window::setFrameAutosaveName(const std::string& name, UserDefaults& defaults)
{
    autosaveName_ = name;
    autosaveDefaults_ = &defaults;
    if (name.empty())
        return false;
    const auto stored = defaults.string(autosaveKey(name));
    if (!stored)
        return false;
    const auto rect = rectFromString(*stored);
    if (!rect || rect->width() <= 0 || rect->height() <= 0)
        return false;
    setFrame(*rect);
    return true;
}

void Window::frameDidChange(bool moved, bool resized)
{
    saveFrame();
    // Each step of a live resize puts its end off again.
    if (resized && inLiveResize_)
        if (MainQueue* queue = MainQueue::current())
            liveResizeIdle_ = std::make_unique<Timer>(*queue, liveResizeIdleInterval, Timer::Repeats::No, [this] { endLiveResize(); });
    if (resized)
        NotificationCenter::defaultCenter().post(didResizeNotification, this);
    if (!delegate_)
        return;
    if (moved)
        delegate_->windowDidMove(*this);
    if (resized)
        delegate_->windowDidResize(*this);
}

void Window::keyStatusDidChange(bool key)
{
    if (isKey_ == key)
        return;
    isKey_ = key;
    // The focus ring shows in the key window only.
    setNeedsDisplay();
    if (delegate_) {
        if (key)
            delegate_->windowDidBecomeKey(*this);
        else
            delegate_->windowDidResignKey(*this);
    }
    if (key)
        becomeKeyWindow();
    NotificationCenter::defaultCenter().post(key ? didBecomeKeyNotification : didResignKeyNotification, this);
}

void Window::miniaturizedDidChange(bool miniaturized)
{
    if (delegate_) {
        if (miniaturized)
            delegate_->windowDidMiniaturize(*this);
        else
            delegate_->windowDidDeminiaturize(*this);
    }
    NotificationCenter::defaultCenter().post(
        miniaturized ? didMiniaturizeNotification : didDeminiaturizeNotification, this);
}

void Window::makeKeyAndOrderFront()
{
    QWindow& w = *native_->window;
    if (isMiniaturized())
        w.showNormal();
    else
        w.show();
    w.raise();
    if (canBecomeKeyWindow())
        w.requestActivate();
    // Desktops without a focus manager (offscreen, bare X servers) never
    // report the activation: a window we made key counts as key.
    if (canBecomeKeyWindow() && !isKey_ && QGuiApplication::platformName() != "xcb") {
        for (Window* other : allWindows())
            if (other != this)
                other->keyStatusDidChange(false);
        keyStatusDidChange(true);
    }
    // Keep the frontmost window first in the list.
    auto& windows = allWindows();
    std::erase(windows, this);
    windows.insert(windows.begin(), this);
}

void Window::orderFront()
{
    native_->window->show();
    native_->window->raise();
}

void Window::orderOut()
{
    native_->window->hide();
    keyStatusDidChange(false);
    NotificationCenter::defaultCenter().post(didChangeOcclusionStateNotification, this);
}

void Window::performClose()
{
    if (delegate_ && !delegate_->windowShouldClose(*this))
        return;
    close();
}

void Window::close()
{
    if (delegate_)
        delegate_->windowWillClose(*this);
    NotificationCenter::defaultCenter().post(willCloseNotification, this);
    orderOut();
}

void Window::miniaturize()
{
    native_->window->showMinimized();
}

void Window::deminiaturize()
{
    if (isMiniaturized())
        native_->window->showNormal();
}

void Window::zoom()
{
    if (isZoomed())
        native_->window->showNormal();
    else
        native_->window->showMaximized();
}

bool Window::isVisible() const
{
    return native_->window->isVisible() && native_->window->isExposed() && !isMiniaturized();
}

bool Window::isMiniaturized() const
{
    return native_->window->windowStates() & Qt::WindowMinimized;
}

bool Window::isZoomed() const
{
    return native_->window->windowStates() & Qt::WindowMaximized;
}

bool Window::isKeyWindow() const
{
    return isKey_;
}

bool Window::isMainWindow() const
{
    return isKey_ && canBecomeMainWindow();
}

bool Window::startSystemMove()
{
    return native_->window->startSystemMove();
}

bool Window::startSystemResize(unsigned edges)
{
    const bool started = startQtSystemResize(edges);
    if (started)
        beginLiveResize();
    return started;
}

bool Window::startQtSystemResize(unsigned edges)
{
    Qt::Edges qtEdges;
    if (edges & 1)
        qtEdges |= Qt::LeftEdge;
    if (edges & 2)
        qtEdges |= Qt::RightEdge;
    if (edges & 4)
        qtEdges |= Qt::BottomEdge;
    if (edges & 8)
        qtEdges |= Qt::TopEdge;
    return native_->window->startSystemResize(qtEdges);
}

Appearance Window::effectiveAppearance() const
{
    return appearance_.value_or(Appearance::system());
}

void Window::setAppearance(std::optional<Appearance> appearance)
{
    appearance_ = appearance;
    if (contentView_)
        contentView_->setWindowAppearance(appearance_);
    setNeedsDisplay();
}

void Window::setDrawHandler(DrawHandler handler)
{
    drawHandler_ = std::move(handler);
    setNeedsDisplay();
}

void Window::setNeedsDisplay()
{
    if (sheetParent_) {
        sheetParent_->setNeedsDisplay();
        return;
    }
    native_->window->requestUpdate();
}

void Window::setContentView(std::shared_ptr<View> view)
{
    if (contentView_) {
        toolTips_.reset();
        dropTracker_.reset();
        router_.reset();
        surface_.reset();
        firstResponder_->forget(firstResponder_->firstResponder());
        contentView_->setWindowOfTree(nullptr);
    }
    contentView_ = std::move(view);
    if (!contentView_) {
        setNeedsDisplay();
        return;
    }
    const Size size = frame().size;
    contentView_->setFrame(Rect(0, 0, size.width, size.height));
    contentView_->setWindowAppearance(appearance_);
    contentView_->setBackingScaleFactorOfTree(backingScaleFactor());
    contentView_->setWindowOfTree(this);
    surface_ = std::make_unique<ViewSurface>(*contentView_, backingScaleFactor());
    surface_->setDamageObserver([this] { setNeedsDisplay(); });
    router_ = std::make_unique<EventRouter>(*contentView_);
    router_->setFirstResponderSlot(firstResponder_.get());
    dropTracker_ = std::make_unique<DropTracker>(*contentView_);
    toolTips_ = std::make_unique<ToolTipController>(*contentView_, [this](const std::string& text, Point location) {
        // The desktop's tip needs the widget application; without it (a
        // test, a bare GUI application) the controller's record is all.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        if (text.empty()) {
            QToolTip::hideText();
            return;
        }
        const QWindow& w = *native_->window;
        const QPoint global = w.mapToGlobal(QPoint(static_cast<int>(std::lround(location.x)),
            static_cast<int>(std::lround(w.height() - location.y))));
        QToolTip::showText(global, QString::fromStdString(text));
    });
    setNeedsDisplay();
}

void Window::contentSizeDidChange()
{
    if (!contentView_)
        return;
    const Size size = frame().size;
    if (contentView_->frame() == Rect(0, 0, size.width, size.height))
        return;
    contentView_->setFrame(Rect(0, 0, size.width, size.height));
    if (surface_)
        surface_->setNeedsDisplay();
}

Responder* Window::firstResponder() const
{
    if (Responder* responder = firstResponder_->firstResponder())
        return responder;
    return contentView_.get();
}

bool Window::makeFirstResponder(Responder* responder)
{
    Responder* previous = firstResponder_->firstResponder();
    if (!firstResponder_->makeFirstResponder(responder, contentView_.get()))
        return false;
    // The input method asks again whether the focus takes text, and where.
    if (QGuiApplication::focusWindow() == native_->window.get())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    Responder* current = firstResponder_->firstResponder();
    if (current != previous) {
        // The ring moves with the focus.
        setNeedsDisplay();
        if (auto* view = dynamic_cast<View*>(current); view && view->window() == this)
            postAccessibilityNotification(*view, AccessibilityNotification::FocusedUIElementChanged);
    }
    return true;
}

TextInputClient* Window::textInputClient() const
{
    if (attachedSheet_)
        return attachedSheet_->textInputClient();
    return dynamic_cast<TextInputClient*>(firstResponder());
}

void Window::sendInputMethodEvent(const InputMethodEvent& event)
{
    if (TextInputClient* client = textInputClient())
        client->handleInputMethodEvent(event);
}

void Window::beginLiveResize()
{
    if (inLiveResize_)
        return;
    inLiveResize_ = true;
    if (toolTips_)
        toolTips_->dismiss();
    if (contentView_)
        contentView_->sendLiveResizeNoticeToTree(true);
    if (MainQueue* queue = MainQueue::current())
        liveResizeIdle_ = std::make_unique<Timer>(*queue, liveResizeIdleInterval, Timer::Repeats::No, [this] { endLiveResize(); });
}

void Window::endLiveResize()
{
    if (!inLiveResize_)
        return;
    inLiveResize_ = false;
    liveResizeIdle_.reset();
    if (contentView_)
        contentView_->sendLiveResizeNoticeToTree(false);
}

void Window::pointerReturned()
{
    endLiveResize();
}

std::optional<std::string> Window::shownToolTip() const
{
    return toolTips_ ? toolTips_->shownToolTip() : std::nullopt;
}

QWindow* Window::qtWindow() const
{
    return native_->window.get();
}

void Window::sendEvent(const Event& event)
{
    struct CurrentEvent {
        std::unique_ptr<Event>& slot;
        std::unique_ptr<Event> previous;
        CurrentEvent(std::unique_ptr<Event>& slot, const Event& event)
            : slot(slot)
            , previous(std::move(slot))
        {
            slot = std::make_unique<Event>(event);
        }
        ~CurrentEvent() { slot = std::move(previous); }
    } current(currentEvent_, event);

    if (attachedSheet_) {
        const bool keyboard = event.type() == EventType::KeyDown || event.type() == EventType::KeyUp
            || event.type() == EventType::FlagsChanged;
        const auto sheetFrame = attachedSheetFrame();
        if (keyboard) {
            attachedSheet_->sendEvent(event);
            return;
        }
        if (sheetFrame && sheetFrame->contains(event.locationInWindow())) {
            const Point p = event.locationInWindow();
            attachedSheet_->sendEvent(event.withLocation({ p.x - sheetFrame->minX(), p.y - sheetFrame->minY() }));
        }
        // The parent's own content takes no input while a sheet is up.
        return;
    }
    if (toolTips_) {
        switch (event.type()) {
        case EventType::MouseMoved:
            toolTips_->pointerMoved(event.locationInWindow());
            break;
        case EventType::LeftMouseDown:
        case EventType::RightMouseDown:
        case EventType::OtherMouseDown:
        case EventType::KeyDown:
        case EventType::ScrollWheel:
            toolTips_->dismiss();
            break;
        default:
            break;
        }
    }
    if (router_)
        router_->send(event);
}

std::optional<Rect> Window::attachedSheetFrame() const
{
    if (!attachedSheet_)
        return std::nullopt;
    const Size parent = frame().size;
    const Size sheet = attachedSheet_->frame().size;
    return Rect((parent.width - sheet.width) / 2, parent.height - sheet.height, sheet.width, sheet.height);
}

void Window::beginSheet(Window& sheet, std::function<void(int response)> completion)
{
    if (attachedSheet_ || &sheet == this)
        return;
    attachedSheet_ = &sheet;
    sheet.sheetParent_ = this;
    sheetCompletion_ = std::move(completion);
    setNeedsDisplay();
}

void Window::endSheet(Window& sheet, int response)
{
    if (attachedSheet_ != &sheet)
        return;
    attachedSheet_ = nullptr;
    sheet.sheetParent_ = nullptr;
    // The completion may begin another sheet: take it first.
    auto completion = std::move(sheetCompletion_);
    sheetCompletion_ = nullptr;
    setNeedsDisplay();
    if (completion)
        completion(response);
}

void Window::compose(QPainter& painter, double scale) const
{
    const QSize size = native_->window->size();
    const Size points { sheetParent_ ? frame().size.width : static_cast<double>(size.width()),
        sheetParent_ ? frame().size.height : static_cast<double>(size.height()) };
    painter.save();
    painter.translate(0, points.height);
    painter.scale(1, -1);
    {
        GraphicsContext context(painter, scale, GraphicsContext::Orientation::Unflipped);
        draw(context, Rect(0, 0, points.width, points.height));
    }
    painter.restore();
    if (surface_) {
        surface_->setScale(scale);
        surface_->display();
        painter.drawImage(QRectF(0, 0, points.width, points.height), surface_->frameBuffer());
    }
    if (auto* focused = dynamic_cast<const View*>(firstResponder_->firstResponder());
        focused && isKey_ && focused->window() == this) {
        painter.save();
        painter.translate(0, points.height);
        painter.scale(1, -1);
        {
            GraphicsContext context(painter, scale, GraphicsContext::Orientation::Unflipped);
            AppearanceScope appearance(effectiveAppearance());
            drawFocusRing(context, *focused);
        }
        painter.restore();
    }
    if (!attachedSheet_)
        return;
    // The sheet over the dimmed content.
    painter.fillRect(QRectF(0, 0, points.width, points.height), QColor(0, 0, 0, 56));
    const Rect sheetFrame = *attachedSheetFrame();
    painter.save();
    painter.translate(sheetFrame.minX(), points.height - sheetFrame.maxY());
    attachedSheet_->compose(painter, scale);
    painter.restore();
}

void Window::draw(GraphicsContext& context, Rect dirty) const
{
    if (!drawHandler_)
        return;
    AppearanceScope scope(effectiveAppearance());
    drawHandler_(context, dirty);
}

Image Window::renderToImage(std::optional<double> scale) const
{
    const double s = scale.value_or(backingScaleFactor());
    const QSize size = native_->window->size();
    QImage image(static_cast<int>(std::ceil(size.width() * s)), static_cast<int>(std::ceil(size.height() * s)),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(s, s);
        compose(painter, s);
    }
    return Image(image, s);
}

std::vector<Window*> Window::windows()
{
    return allWindows();
}

Window* Window::keyWindow()
{
    for (Window* window : allWindows())
        if (window->isKeyWindow())
            return window;
    return nullptr;
}

Window* Window::mainWindow()
{
    for (Window* window : allWindows())
        if (window->isMainWindow())
            return window;
    return nullptr;
}

} // namespace quix::app
