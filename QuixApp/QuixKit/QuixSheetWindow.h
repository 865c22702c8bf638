#pragma once

// One sheet: a content view shown in a window attached to a parent window as
// a document-modal sheet.
//
// The sheet's window is sized exactly to its content, which the user cannot
// resize. The sheet ends when its owner dismisses it or when the parent
// window closes; either way it ends once: the content is told to reset and
// let go (after "QuixSheetWindowWillRelease" is posted with the window),
// then, on a later turn of the main queue, the window and its host go back
// to the owner for the next sheet (or the window is closed), and `onEnded`
// hears whether the end was asked for.
//
// Work queued for later holds the sheet weakly, except the final release,
// which keeps it alive until it has run.
//
// Main thread only.

#include "QuixKit/QuixSheetContentHost.h"

#include "Platform/Foundation/Cancellable.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app {

class Window;

class QuixSheetWindow : public std::enable_shared_from_this<QuixSheetWindow> {
public:
    static constexpr const char* willReleaseNotification = "QuixSheetWindowWillRelease";

    // What a finished sheet leaves for the next one.
    struct Reusable {
        std::shared_ptr<Window> window;
        std::shared_ptr<QuixSheetContentHost> host;
    };

    // A sheet ready to begin, not yet on screen. `requestDismiss` is handed
    // to the content.
    [[nodiscard]] static std::shared_ptr<QuixSheetWindow> make(std::optional<Reusable> reusing,
        std::shared_ptr<View> content, const QuixSheetWindowInherited& inherited, std::function<void()> requestDismiss);
    ~QuixSheetWindow();

    QuixSheetWindow(const QuixSheetWindow&) = delete;
    QuixSheetWindow& operator=(const QuixSheetWindow&) = delete;

    // Called once, after the sheet is gone, with whether its end was asked
    // for (false when the parent window closed it).
    std::function<void(bool requested)> onEnded;
    // Takes the window and host for reuse; without it the window is closed.
    std::function<void(Reusable)> recycle;

    [[nodiscard]] Window* window() const { return window_.get(); }
    [[nodiscard]] QuixSheetContentHost* host() const { return host_.get(); }
    [[nodiscard]] Window* parent() const { return parent_; }
    [[nodiscard]] bool isEnding() const { return ending_; }

    // Begins the sheet on `parent` and ends it when the parent closes.
    // Does nothing once the sheet was released.
    void observeParentClose(Window& parent);
    // Ends the sheet; later calls do nothing. With `waitForEnd`, an attached
    // sheet is released once its parent has ended it; otherwise at once.
    void dismiss(bool waitForEnd, bool requested);

private:
    QuixSheetWindow() = default;
    void fitToContent();
    void waitUntilHidden(int attempt);
    void finish();
    void finalize();

    std::shared_ptr<Window> window_;
    std::shared_ptr<QuixSheetContentHost> host_;
    Window* parent_ { nullptr };
    bool ending_ { false };
    bool requested_ { false };
    std::optional<Cancellable> parentObserver_;
    bool emptying_ { false };
};

} // namespace quix::app
