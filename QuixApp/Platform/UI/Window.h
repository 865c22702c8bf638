#pragma once

// A window: one desktop window drawn entirely by us.
//
// The window has no title bar from the desktop. Titled windows get a
// full-size content area; the application draws its own title-bar strip with
// close, minimise and zoom in its left inset, and moves and resizes the window
// through the desktop (startSystemMove, startSystemResize), so the window
// manager still snaps and tiles it. Frames are in screen coordinates with y
// growing upwards from the bottom of the primary screen, as the rest of the
// toolkit measures.
//
// Closing goes through the delegate: performClose asks windowShouldClose,
// and only then closes. A closed window is hidden, not destroyed; showing it
// again brings back the same window. A window counts as visible when the
// desktop shows it and it is not minimised (X11 reports no occlusion).
//
// Key equivalents typed in a window go first to the application's dispatcher
// (monitors, then the main menu).

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/KeyEquivalent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QWindow;

namespace quix::app {

class DropTracker;
class Event;
class EventRouter;
class FirstResponderSlot;
class GraphicsContext;
class Image;
struct InputMethodEvent;
class TextInputClient;
class Responder;
class Timer;
class ToolTipController;
class View;
class ViewSurface;
class UserDefaults;
class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window& window)
    {
        static_cast<void>(window);
        return true;
    }
    virtual void windowWillClose(Window& window) { static_cast<void>(window); }
    virtual void windowDidBecomeKey(Window& window) { static_cast<void>(window); }
    virtual void windowDidResignKey(Window& window) { static_cast<void>(window); }
    virtual void windowDidMiniaturize(Window& window) { static_cast<void>(window); }
    virtual void windowDidDeminiaturize(Window& window) { static_cast<void>(window); }
    virtual void windowDidResize(Window& window) { static_cast<void>(window); }
    virtual void windowDidMove(Window& window) { static_cast<void>(window); }
};

class Window {
public:
    // Posted on the default notification center, about the window. X11
    // reports no occlusion: the occlusion notice goes out when the window is
    // shown or hidden.
    static constexpr const char* didBecomeKeyNotification = "WindowDidBecomeKey";
    static constexpr const char* didResignKeyNotification = "WindowDidResignKey";
    static constexpr const char* willCloseNotification = "WindowWillClose";
    static constexpr const char* didMiniaturizeNotification = "WindowDidMiniaturize";
    static constexpr const char* didDeminiaturizeNotification = "WindowDidDeminiaturize";
    static constexpr const char* didChangeOcclusionStateNotification = "WindowDidChangeOcclusionState";
    static constexpr const char* didResizeNotification = "WindowDidResize";

    enum StyleMask : unsigned {
        Borderless = 0,
        Titled = 1 << 0,
        Closable = 1 << 1,
        Miniaturizable = 1 << 2,
        Resizable = 1 << 3,
        FullSizeContentView = 1 << 15,
    };

    // A hidden window whose content area is `contentRect` (screen
    // coordinates). Needs a running QGuiApplication.
    Window(Rect contentRect, unsigned styleMask);
    virtual ~Window();

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // A transient pop-up: above everything, closed by a click outside it.
    void setTransientPopUp(bool popUp);

    [[nodiscard]] unsigned styleMask() const { return styleMask_; }
    void setStyleMask(unsigned mask) { styleMask_ = mask; }
    [[nodiscard]] const std::string& title() const { return title_; }
    void setTitle(std::string title);
    [[nodiscard]] const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    [[nodiscard]] WindowDelegate* delegate() const { return delegate_; }
    void setDelegate(WindowDelegate* delegate) { delegate_ = delegate; }

    // Panels never become the main window.
    [[nodiscard]] virtual bool canBecomeMainWindow() const { return true; }
    [[nodiscard]] virtual bool canBecomeKeyWindow() const { return true; }

    // The frame on screen (the whole window: there is no desktop frame).
    [[nodiscard]] Rect frame() const;
    void setFrame(Rect frame);
    [[nodiscard]] Size contentMinSize() const { return contentMinSize_; }
    void setContentMinSize(Size size);
    // Centres the window on its screen's visible frame, a little above the
    // middle.
    void center();
    [[nodiscard]] double backingScaleFactor() const;
    // The visible frame of the screen the window is on (y up).
    [[nodiscard]] std::optional<Rect> screenVisibleFrame() const;

    // The frame is stored in `defaults` under the name whenever it changes,
    // and read back now when a stored frame exists. Answers whether a stored
    // frame was applied.
    bool setFrameAutosaveName(const std::string& name, UserDefaults& defaults);
    [[nodiscard]] const std::string& frameAutosaveName() const { return autosaveName_; }

    // Told after the window became the key window.
    virtual void becomeKeyWindow() { }

    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    // Asks the delegate, then closes.
    void performClose();
    // Closes without asking: tells the delegate and hides the window.
    void close();
    void miniaturize();
    void deminiaturize();
    // Fills the screen, or returns from doing so.
    void zoom();

    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] bool isMiniaturized() const;
    [[nodiscard]] bool isZoomed() const;
    [[nodiscard]] bool isKeyWindow() const;
    [[nodiscard]] bool isMainWindow() const;

    // Hands moving or resizing over to the desktop for the press under way.
    // `edges` is a mask of the edges that move: 1 left, 2 right, 4 bottom,
    // 8 top. Answers whether the desktop took over.
    bool startSystemMove();
    bool startSystemResize(unsigned edges);

    // The appearance the window draws in; by default the desktop's.
    [[nodiscard]] Appearance effectiveAppearance() const;
    void setAppearance(std::optional<Appearance> appearance);

    // The view tree the window shows: its frame is the whole window, and it
    // follows the window's size. Null removes it.
    void setContentView(std::shared_ptr<View> view);
    [[nodiscard]] View* contentView() const { return contentView_.get(); }

    // The keyboard focus; the content view when nothing else has it.
    [[nodiscard]] Responder* firstResponder() const;
    // Moves the focus (null: to the content view); false when the old or
    // new responder refuses.
    virtual bool makeFirstResponder(Responder* responder);

    // Delivers an event as the desktop would: to an attached sheet when it
    // is inside it (others are swallowed while the sheet is up), else to the
    // views. The event is `currentEvent` meanwhile.
    void sendEvent(const Event& event);
    [[nodiscard]] const Event* currentEvent() const { return currentEvent_.get(); }
    // Input methods' text goes to the first responder when it takes it (a
    // sheet's first responder while a sheet is up).
    [[nodiscard]] TextInputClient* textInputClient() const;
    void sendInputMethodEvent(const InputMethodEvent& event);

    // Sheets are drawn inside their parent, over its dimmed content, at the
    // top edge and centred; they take the parent's events while up. The
    // completion gets the response given to endSheet.
    void beginSheet(Window& sheet, std::function<void(int response)> completion);
    void endSheet(Window& sheet, int response);
    [[nodiscard]] Window* attachedSheet() const { return attachedSheet_; }
    [[nodiscard]] Window* sheetParent() const { return sheetParent_; }
    [[nodiscard]] bool isSheet() const { return sheetParent_ != nullptr; }
    // Where the attached sheet lies, in this window's coordinates.
    [[nodiscard]] std::optional<Rect> attachedSheetFrame() const;

    // What the window draws under its views, in its own coordinates (points,
    // y up, origin at the bottom-left corner), each time part of it needs
    // drawing.
    using DrawHandler = std::function<void(GraphicsContext& context, Rect dirty)>;
    void setDrawHandler(DrawHandler handler);
    // Marks the whole window for drawing at the next frame.
    void setNeedsDisplay();
    // Draws the window now into an image of its size at its scale (or
    // `scale`): what the screen would show.
    [[nodiscard]] Image renderToImage(std::optional<double> scale = std::nullopt) const;

    // Mouse presses the window did not handle itself, in window coordinates
    // with the click count; answers whether they were taken.
    std::function<bool(Point location, int clickCount)> onMouseDown;

    // Live resize: from a system resize of the window's edge until the
    // pointer comes back to the window or the size has rested for
    // liveResizeIdleInterval on the main queue's clock. The view tree hears
    // viewWillStartLiveResize and viewDidEndLiveResize.
    static constexpr std::chrono::milliseconds liveResizeIdleInterval { 500 };
    [[nodiscard]] bool inLiveResize() const { return inLiveResize_; }
    void beginLiveResize();
    void endLiveResize();

    // The tool tip showing over the window now, if any.
    [[nodiscard]] std::optional<std::string> shownToolTip() const;

    // The drops over the window's views; null without a content view.
    [[nodiscard]] DropTracker* dropTracker() const { return dropTracker_.get(); }

    // The Qt window behind this one, for the platform layer's bridges.
    [[nodiscard]] QWindow* qtWindow() const;

    // The windows of the application, frontmost first as far as known.
    [[nodiscard]] static std::vector<Window*> windows();
    [[nodiscard]] static Window* keyWindow();
    [[nodiscard]] static Window* mainWindow();

private:
    friend class PlatformWindow;
    struct Native;

    void frameDidChange(bool moved, bool resized);
    void saveFrame() const;
    void keyStatusDidChange(bool key);
    void miniaturizedDidChange(bool miniaturized);
    void draw(GraphicsContext& context, Rect dirty) const;
    // Paints the window's layers (handler, views, sheet) onto `painter`
    // whose user space is the window's points, y down.
    void compose(QPainter& painter, double scale) const;
    void contentSizeDidChange();
    void pointerReturned();
    bool startQtSystemResize(unsigned edges);

    std::unique_ptr<Native> native_;
    unsigned styleMask_ { 0 };
    std::string title_;
    std::string identifier_;
    WindowDelegate* delegate_ { nullptr };
    Size contentMinSize_;
    std::string autosaveName_;
    UserDefaults* autosaveDefaults_ { nullptr };
    std::optional<Appearance> appearance_;
    DrawHandler drawHandler_;
    bool isKey_ { false };
    std::shared_ptr<View> contentView_;
    std::unique_ptr<FirstResponderSlot> firstResponder_;
    std::unique_ptr<ViewSurface> surface_;
    std::unique_ptr<EventRouter> router_;
    std::unique_ptr<Event> currentEvent_;
    Window* attachedSheet_ { nullptr };
    Window* sheetParent_ { nullptr };
    std::function<void(int)> sheetCompletion_;
    std::unique_ptr<DropTracker> dropTracker_;
    std::unique_ptr<ToolTipController> toolTips_;
    bool inLiveResize_ { false };
    std::unique_ptr<Timer> liveResizeIdle_;
};

// A window that never becomes the main window: inspectors, the update
// progress, the status item's panel.
class Panel : public Window {
public:
    using Window::Window;
    [[nodiscard]] bool canBecomeMainWindow() const override { return false; }
};

// Screen coordinates: Qt's run down from the top of the primary screen,
// ours up from its bottom.
[[nodiscard]] Rect screenRectFromQt(int x, int y, int width, int height);
[[nodiscard]] std::optional<Rect> mainScreenVisibleFrame();

} // namespace quix::app
